// Feeds arbitrary datagrams into the receiver's packet path (the function
// its listening thread calls for every datagram), then drains the queue and
// reads every argument through each typed getter.
//
// Run with -close_fd_mask=2: the receiver and the getters report on standard
// error, which would otherwise slow the fuzzer down.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <oscpack/ip/IpEndpointName.h>

#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A datagram never exceeds 64 KiB.
  if (size > 65536) {
    return 0;
  }
  static ofxOscReceiver receiver;
  const IpEndpointName peer(127, 0, 0, 1, 9000);
  receiver.ProcessPacket(reinterpret_cast<const char*>(data), static_cast<int>(size), peer);

  ofxOscMessage message;
  while (receiver.getNextMessage(&message)) {
    for (int i = 0; i < message.getNumArgs(); ++i) {
      message.getArgAsInt32(i);
      message.getArgAsFloat(i);
      message.getArgAsString(i);
    }
    message.clear();
  }
  return 0;
}
