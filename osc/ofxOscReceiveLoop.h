#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/ip/PacketListener.h>
#include <oscpack/ip/UdpSocket.h>

// One UDP socket bound to a local endpoint and the thread that runs its
// receive loop, handing every datagram to a PacketListener: the receiving
// half of both ofxOscReceiver and ofxOscListeningSocket.
//
// Owns the socket and the receiving thread. Threads: construction and
// destruction on the owning thread; the listener's ProcessPacket() runs on
// the receiving thread only, one datagram at a time (oscpack's loop reads
// into a buffer of 4,098 bytes: a longer datagram arrives cut short).
// `stopping_` and `hasEnded_` are the only state both threads touch.
class ofxOscReceiveLoop {
 public:
  // Binds a socket to `endpoint` and starts receiving on a new thread.
  // Throws oscpack's std::runtime_error when the socket cannot be made or
  // bound (its text ends with a line feed, such as "unable to bind udp
  // socket\n"), or std::system_error when no thread can be started; nothing
  // is then left open. `listener` must outlive this object. `owner` names
  // the owner in the one line on standard error that says the loop ended
  // on an error.
  ofxOscReceiveLoop(const IpEndpointName& endpoint, PacketListener* listener, const char* owner);
  // Ends the receiving thread (a datagram under way is handled first) and
  // closes the socket.
  ~ofxOscReceiveLoop();
  ofxOscReceiveLoop(const ofxOscReceiveLoop&) = delete;
  ofxOscReceiveLoop& operator=(const ofxOscReceiveLoop&) = delete;

 private:
  // The receiving thread's body.
  void receive();

  const char* const owner_;
  std::unique_ptr<UdpListeningReceiveSocket> socket_;
  // Set by the owning thread to ask the receiving thread to end.
  std::atomic<bool> stopping_{false};
  // Set by the receiving thread once its loop is over for good.
  std::atomic<bool> hasEnded_{false};
  std::thread thread_;
};
