// The reference of the return-path benchmark:
//   reference_return DESTINATION_NAME PORT
// opens the first JACK MIDI destination whose name contains DESTINATION_NAME,
// listens for OSC on 127.0.0.1:PORT, prints "ready", and writes every
// "/midi/cc i i f" message it receives to that destination at once, until its
// standard input ends.
#include "ReferenceReturn.h"

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/ip/UdpSocket.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_return DESTINATION_NAME PORT\n");
    return 2;
  }
  try {
    ReferenceReturn reference;
    if (!reference.open(argv[1])) {
      std::fprintf(stderr, "reference_return: no MIDI destination named like %s\n", argv[1]);
      return 1;
    }
    UdpListeningReceiveSocket socket(IpEndpointName("127.0.0.1", std::atoi(argv[2])), &reference);
    std::printf("ready\n");
    std::fflush(stdout);
    // The end of standard input (the harness closing it, or dying) stops the
    // socket's loop on this thread.
    std::thread watcher([&socket] {
      while (std::getchar() != EOF) {
      }
      socket.AsynchronousBreak();
    });
    socket.Run();
    watcher.join();
  } catch (const RtMidiError& error) {
    std::fprintf(stderr, "reference_return: %s\n", error.getMessage().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reference_return: %s\n", error.what());
    return 1;
  }
  return 0;
}
