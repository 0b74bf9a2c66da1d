#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/ip/PacketListener.h>

#include "ofxOscUdpReceiveSocket.h"

// One UDP socket bound to a local endpoint and the thread that runs its
// receive loop, handing every datagram, whole (up to 65,507 bytes, the most
// IPv4 carries), to a PacketListener: the receiving half of both
// ofxOscReceiver and ofxOscListeningSocket.
//
// Owns the socket (ofxOscUdpReceiveSocket), its buffer and the receiving
// thread. Threads: construction and destruction on the owning thread; the
// listener's ProcessPacket() and the lost handler run on the receiving
// thread only, one datagram at a time. `stopping_` and the socket's
// interrupt() are all that both threads touch.
class ofxOscReceiveLoop {
 public:
  // Told how many datagrams were lost unread since the last one: dropped by
  // the system while its receive queue was full.
  using LostHandler = std::function<void(std::uint32_t count)>;

  // Binds a socket to `endpoint` (a multicast group is joined) and starts
  // receiving on a new thread. Throws std::runtime_error when the socket
  // cannot be made or bound (its text ends with a line feed, such as
  // "unable to bind udp socket\n"), or std::system_error when no thread can
  // be started; nothing is then left open. `listener` must outlive this
  // object. `owner` names the owner in the one line on standard error that
  // says the loop ended on an error. `lost`, when set, hears of datagrams
  // lost before they could be read.
  ofxOscReceiveLoop(const IpEndpointName& endpoint, PacketListener* listener, const char* owner,
                    LostHandler lost = {});
  // Ends the receiving thread (a datagram under way is handled first) and
  // closes the socket.
  ~ofxOscReceiveLoop();
  ofxOscReceiveLoop(const ofxOscReceiveLoop&) = delete;
  ofxOscReceiveLoop& operator=(const ofxOscReceiveLoop&) = delete;

 private:
  // The receiving thread's body.
  void receive();

  const char* const owner_;
  PacketListener* const listener_;
  const LostHandler lost_;
  ofxOscUdpReceiveSocket socket_;
  std::vector<char> buffer_;  // the receiving thread's
  // Set by the owning thread before it interrupts the socket.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
