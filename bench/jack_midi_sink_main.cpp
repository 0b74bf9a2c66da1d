// The receiving end of the return-path benchmark:
//   jack_midi_sink [--cycles FILE] CLIENT_NAME INPUT_NAME [INPUT_NAME...]
// opens a JACK client with one MIDI input per INPUT_NAME, prints
// "ready <client name as JACK gave it> <JACK's time minus CLOCK_MONOTONIC_RAW
// in us> <JACK's time minus CLOCK_MONOTONIC in us>", then one line per MIDI event arriving: "<input index, from 0>
// <JACK's time of the event in us> <bytes in hex>", until its standard input
// ends. With --cycles, the time of every JACK cycle's callback of this
// client (JACK's clock, us) goes to FILE, one a line.
#include "JackMidiSink.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::FILE* cycles = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--cycles") == 0) {
    cycles = std::fopen(argv[2], "w");
    if (cycles == nullptr) {
      std::fprintf(stderr, "jack_midi_sink: cannot write %s\n", argv[2]);
      return 1;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: jack_midi_sink [--cycles FILE] CLIENT_NAME INPUT_NAME [INPUT_NAME...]\n");
    return 2;
  }
  try {
    JackMidiSink sink(argv[1], std::vector<std::string>(argv + 2, argv + argc), stdout, cycles);
    std::printf("ready %s %lld %lld\n", sink.clientName().c_str(),
                static_cast<long long>(sink.jackMinus(CLOCK_MONOTONIC_RAW)),
                static_cast<long long>(sink.jackMinus(CLOCK_MONOTONIC)));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    if (sink.overflows() != 0) {
      std::fprintf(stderr, "jack_midi_sink: %llu events did not fit\n",
                   static_cast<unsigned long long>(sink.overflows()));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "jack_midi_sink: %s\n", error.what());
    return 1;
  }
  return 0;
}
