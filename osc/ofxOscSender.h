#pragma once

#include <memory>
#include <string>

#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include "ofxOscMessage.h"

// Sends ofxOscMessage objects as OSC 1.0 packets over UDP to one destination.
//
// Every packet is one datagram holding an OSC bundle with the time tag 1
// ("immediately") around exactly one message, at most 16384 bytes long.
//
// Owns its transmit socket, absent until a setup() succeeds. Holds no lock:
// setup(), swap() (main thread) and sendMessage() (the MIDI thread in the
// bridge) must not overlap on one sender; the caller keeps them apart, and
// swap() lets it do so without holding its lock through a name lookup.
class ofxOscSender {
 public:
  // Largest packet sendMessage() builds, in bytes.
  static constexpr std::size_t kMaxPacketSize = 16384;

  // No socket.
  ofxOscSender() = default;
  ofxOscSender(const ofxOscSender&) = delete;
  ofxOscSender& operator=(const ofxOscSender&) = delete;
  // Closes the socket, if any.
  ~ofxOscSender();

  // Releases any earlier socket, then connects a new UDP socket to `host`
  // (a name or dotted decimal IPv4 address; the first IPv4 address of a name
  // is taken) at `port`. A host that does not resolve is sent to as 0.0.0.0,
  // and one line naming it is printed on standard error.
  // Throws std::runtime_error when the socket cannot be created ("unable to
  // create udp socket\n") or connected ("unable to connect udp socket\n"),
  // and also, without any socket being created, when `port` lies outside
  // 1..65535. After a throw the sender has no socket.
  void setup(const std::string& host, int port);

  // Encodes `message` into a 16384-byte buffer on the stack and sends it in
  // one datagram; a send failure is not reported. Without a socket nothing
  // happens. Throws osc::OutOfBufferMemoryException ("out of buffer memory")
  // when the packet would not fit, and then sends nothing.
  // Allocates nothing on the heap for int32 and float arguments.
  void sendMessage(ofxOscMessage& message);

  // Exchanges destinations and sockets with `other`. Never throws, never
  // blocks, resolves no name: a caller whose sends run under a lock sets up
  // a fresh sender outside that lock (setup() may wait seconds for a name
  // lookup) and swaps it in under the lock, then lets the old destination
  // go with the fresh sender once the lock is released. Neither sender may
  // be in use by another thread meanwhile.
  void swap(ofxOscSender& other) noexcept;

  // Writes `message` as one complete OSC message into `stream`: its address,
  // then each argument by its type (int32 "i", float "f", string "s"; a
  // string ends at its first zero character).
  void appendMessage(ofxOscMessage& message, osc::OutboundPacketStream& stream);

 private:
  // Connected to the destination of the last successful setup(); null before.
  std::unique_ptr<UdpTransmitSocket> socket_;
};
