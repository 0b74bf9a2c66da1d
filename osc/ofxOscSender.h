#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "ofxOscMessage.h"
#include "ofxOscUdpSocket.h"

// Sends ofxOscMessage objects as OSC 1.0 packets over UDP to one destination.
//
// Every packet is one datagram holding an OSC bundle with the time tag 1
// ("immediately") around exactly one message, at most 16384 bytes long.
// oscpack encodes the packets; host names are looked up by the C library
// (ofxOscHostLookup), and the datagrams go out through a socket of the
// sender's own, which tells when a send fails.
//
// Sends that fail are counted and reported on standard error, never one line
// per message: at most one line a second, "ofxOscSender: %u messages to %s
// could not be sent: %s\n" ("message" for one) with the destination as
// address:port and the reason of the latest failure, and what is left when
// the destination changes or the sender goes. A send refused only because an
// earlier datagram met a closed port (the peer was not listening then) is
// made again at once, so no message is lost when the peer (re)starts.
//
// Owns its transmit socket, absent until a setup() succeeds, and the count
// of failed sends. Holds no lock: setup(), swap() (main thread) and
// sendMessage() (the MIDI thread in the bridge) must not overlap on one
// sender; the caller keeps them apart, and swap() lets it do so without
// holding its lock through a name lookup (or the second setup(), without
// any lookup, after ofxOscHostLookup made it elsewhere).
class ofxOscSender {
 public:
  // Largest packet sendMessage() builds, in bytes.
  static constexpr std::size_t kMaxPacketSize = 16384;

  // No socket.
  ofxOscSender() = default;
  ofxOscSender(const ofxOscSender&) = delete;
  ofxOscSender& operator=(const ofxOscSender&) = delete;
  // Reports failed sends not reported yet, then closes the socket, if any.
  ~ofxOscSender();

  // Reports the earlier destination's failed sends not reported yet and
  // releases its socket, then connects a new UDP socket to `host`
  // (a name or dotted decimal IPv4 address; the first IPv4 address of a name
  // is taken, see ofxOscHostLookup::lookUp()) at `port`. A host that does not
  // resolve is sent to as 0.0.0.0, and one line naming it is printed on
  // standard error. A broadcast address, of a subnet or 255.255.255.255, is
  // sent to as such (the limited broadcast leaves by the default route's
  // interface, so it needs one).
  // Throws std::runtime_error when the socket cannot be created ("unable to
  // create udp socket\n") or connected ("unable to connect udp socket\n"),
  // and also, before any lookup and without any socket being created, when
  // `port` lies outside 1..65535 (see checkPort()). After a throw the sender
  // has no socket. The lookup may take seconds with a slow name server.
  void setup(const std::string& host, int port);

  // setup() with the lookup of `host` already made: `address` is its
  // outcome (see ofxOscHostLookup), empty when the host does not resolve.
  // Never waits for a name server.
  void setup(const std::string& host, std::optional<std::uint32_t> address, int port);

  // Throws the std::runtime_error of setup() when `port` lies outside
  // 1..65535, which the socket layer would silently cut to 16 bits.
  static void checkPort(int port);

  // Encodes `message` into a 16384-byte buffer on the stack and sends it in
  // one datagram. Returns true when the datagram went out (which says
  // nothing of its arrival), false when it could not be sent (the failure is
  // counted for the report, see above) or there is no socket. Throws
  // osc::OutOfBufferMemoryException ("out of buffer memory") when the packet
  // would not fit, and then sends nothing.
  // One system call per message when the send succeeds; allocates nothing on
  // the heap for int32 and float arguments.
  bool sendMessage(ofxOscMessage& message);

  // Exchanges destinations, sockets and counts of failed sends with `other`.
  // Never throws, never blocks, resolves no name: a caller whose sends run under a lock sets up
  // a fresh sender outside that lock (setup() may wait seconds for a name
  // lookup) and swaps it in under the lock, then lets the old destination
  // go with the fresh sender once the lock is released. Neither sender may
  // be in use by another thread meanwhile.
  void swap(ofxOscSender& other) noexcept;

  // False after a setup() whose host did not resolve (its messages go to
  // 0.0.0.0), true otherwise. For showing the user what is wrong.
  bool hostResolves() const { return hostResolves_; }

  // True while the sender has a socket (after a setup() that succeeded).
  bool isConnected() const { return socket_.isOpen(); }

  // The destination as "address:port" (for example "127.0.0.1:1122"),
  // empty without a socket.
  const char* destination() const { return destination_; }

  // The errno value of the latest send that failed; for telling why a
  // sendMessage() returned false while isConnected().
  int lastSendError() const { return lastFailure_; }

  // True when the latest datagram could not be sent at all (see
  // lastSendError() for why); false after one that went out, and before any.
  bool lastSendFailed() const { return lastSendFailed_; }

  // True from a send that met the refusal of an earlier datagram (nothing
  // listened on the destination's port then; the datagram itself was sent
  // again and went out) until a send goes out without one, 2 s or more after
  // the last refusal (on a network a refusal may come back after the next
  // datagram has gone). For telling the user that a destination seems to be
  // down, which the sends' results alone do not show.
  bool refused() const { return refused_; }
  static constexpr std::chrono::seconds kRefusalMemory{2};

  // Writes `message` as one complete OSC message into `stream`: its address,
  // then each argument by its type (int32 "i", float "f", string "s", blob
  // "b"; a string ends at its first zero character). Throws
  // osc::OutOfBufferMemoryException when `stream` has no room left.
  void appendMessage(ofxOscMessage& message, osc::OutboundPacketStream& stream);

 private:
  // Sends one datagram, again once when refused for an earlier datagram's
  // closed port; counts and maybe reports a failure. True when it went out.
  bool sendDatagram(const char* data, std::size_t size);
  // Reports the failures not reported yet, closes the socket and forgets
  // its destination.
  void release();
  // Prints the line for the failures not reported yet, if any: at once when
  // `now` is set, else only when a second has passed since the last line.
  void reportFailures(bool now);

  // Connected to the destination of the last successful setup(); closed before.
  ofxOscUdpSocket socket_;
  // That destination as "address:port", for the failure report.
  char destination_[24] = "";
  // Failed sends since the last report, and the errno value of the latest.
  unsigned unreportedFailures_ = 0;
  int lastFailure_ = 0;
  // When the last report was printed; meaningless while hasReported_ is false.
  std::chrono::steady_clock::time_point lastReport_{};
  bool hasReported_ = false;
  // See hostResolves().
  bool hostResolves_ = true;
  // See lastSendFailed() and refused().
  bool lastSendFailed_ = false;
  bool refused_ = false;
  std::chrono::steady_clock::time_point lastRefusal_{};
};
