// The floor of the flood benchmark:
//   bare_jack_client CLIENT_NAME SOURCE_PORT CAPACITY
// opens a JACK client with one MIDI input connected to SOURCE_PORT, prints
// "ready" and keeps what arrives; at each line "dump" on its standard input
// it prints the first three bytes of each event that arrived since the last
// one, in hex, one event a line, then "end". Ends with its standard input.
#include "BareJackClient.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_jack_client CLIENT_NAME SOURCE_PORT CAPACITY\n");
    return 2;
  }
  try {
    BareJackClient client(argv[1], argv[2], std::strtoul(argv[3], nullptr, 10));
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t printed = 0;
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      const std::vector<BareJackClient::Event> events = client.events();
      for (; printed < events.size(); ++printed) {
        const BareJackClient::Event& event = events[printed];
        std::printf("%02x%02x%02x\n", event.bytes[0], event.bytes[1], event.bytes[2]);
      }
      std::printf("end\n");
      std::fflush(stdout);
    }
    client.stop();
    if (client.beyondCapacity() != 0) {
      std::fprintf(stderr, "bare_jack_client: %llu events beyond its capacity\n",
                   static_cast<unsigned long long>(client.beyondCapacity()));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bare_jack_client: %s\n", error.what());
    return 1;
  }
  return 0;
}
