// The reference bridge of the JACK and ALSA benchmarks:
//   reference_bridge [--alsa] SOURCE_NAME HOST PORT
// opens the first MIDI source whose name contains SOURCE_NAME (on JACK, or
// with --alsa on the ALSA sequencer), prints "ready", and sends one "/midi"
// datagram to HOST:PORT per MIDI message until its standard input ends.
#include "ReferenceBridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
  RtMidi::Api api = RtMidi::UNIX_JACK;
  if (argc > 1 && std::strcmp(argv[1], "--alsa") == 0) {
    api = RtMidi::LINUX_ALSA;
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: reference_bridge [--alsa] SOURCE_NAME HOST PORT\n");
    return 2;
  }
  try {
    ReferenceBridge bridge(argv[2], std::atoi(argv[3]), api);
    if (!bridge.open(argv[1])) {
      std::fprintf(stderr, "reference_bridge: no MIDI source named like %s\n", argv[1]);
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  } catch (const RtMidiError& error) {
    std::fprintf(stderr, "reference_bridge: %s\n", error.getMessage().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reference_bridge: %s\n", error.what());
    return 1;
  }
  return 0;
}
