// A MIDI source of the flood benchmark:
//   jack_cycle_source CLIENT_NAME PORT_NAME PER_CYCLE
// opens a JACK client with one MIDI output, prints "ready", then reads
// commands on its standard input, one a line, until it ends:
//   "one B0 B1 B2"  writes that message (bytes in decimal) in the next cycle
//                   and prints "sent";
//   "flood N"       writes the note-ons standing for 0 to N - 1, PER_CYCLE
//                   of them every cycle, and prints "done SECONDS".
#include "JackCycleSource.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: jack_cycle_source CLIENT_NAME PORT_NAME PER_CYCLE\n");
    return 2;
  }
  try {
    JackCycleSource source(argv[1], argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[128];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      unsigned b0, b1, b2, count;
      if (std::sscanf(line, "one %u %u %u", &b0, &b1, &b2) == 3) {
        const unsigned char bytes[3] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1),
                                        static_cast<unsigned char>(b2)};
        source.one(bytes);
        std::printf("sent\n");
      } else if (std::sscanf(line, "flood %u", &count) == 1) {
        std::printf("done %.3f\n", source.flood(count));
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "jack_cycle_source: %s\n", error.what());
    return 1;
  }
  return 0;
}
