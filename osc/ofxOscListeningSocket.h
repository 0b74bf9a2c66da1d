#pragma once

#include <functional>
#include <memory>
#include <string>

#include <oscpack/ip/PacketListener.h>

#include "ofxOscReceiveLoop.h"

// A UDP socket bound to one local IPv4 address and port, with a thread of
// its own that hands every datagram, as it arrives, to a handler. It knows
// nothing of OSC beyond oscpack's receive loop: what a datagram means is the
// handler's business.
//
// Owns the socket and its receiving thread (ofxOscReceiveLoop). Threads:
// start(), stop() and the destructor on one owning thread; the handler runs
// on the receiving thread only, one datagram at a time, and must not throw.
class ofxOscListeningSocket : private PacketListener {
 public:
  // Called with each datagram (never empty) and who sent it.
  using Handler = std::function<void(const char* data, std::size_t size, const IpEndpointName& from)>;
  // Called with the number of datagrams lost before they could be read
  // (the system's receive queue was full), on the receiving thread.
  using LostHandler = ofxOscReceiveLoop::LostHandler;

  ofxOscListeningSocket() = default;
  ofxOscListeningSocket(const ofxOscListeningSocket&) = delete;
  ofxOscListeningSocket& operator=(const ofxOscListeningSocket&) = delete;
  // stop().
  ~ofxOscListeningSocket() override;

  // Binds to `address` (dotted IPv4: "127.0.0.1" for this machine only,
  // "0.0.0.0" for every interface, as is "255.255.255.255"; a multicast
  // group, 224.0.0.0/4, is joined; "localhost" is taken as 127.0.0.1) and
  // `port` (1..65535), then receives on a new thread. Stops an earlier
  // listening first. Throws std::runtime_error with a short text when the
  // address or port is not valid or the socket cannot be bound; the object
  // is then not listening.
  void start(const std::string& address, int port, Handler handler, LostHandler lost = {});

  // Whether listening on `address` opens every network interface.
  static bool opensEveryInterface(const std::string& address);
  // Whether `address` is a multicast group (224.0.0.0/4), which start()
  // joins.
  static bool isMulticastGroup(const std::string& address);

  // Whether a datagram sent to `host`:`port` would reach a socket listening
  // on `address`:`listenPort` (as start() takes them) on this machine: the
  // same port, and a host that is the listening address itself, or, when
  // every interface listens, a loopback address, 0.0.0.0, the limited
  // broadcast or an address of this machine's. `host` is "localhost" or a
  // dotted IPv4 address; a name is not looked up (false). Any thread.
  static bool reaches(const std::string& address, int listenPort, const std::string& host, int port);

  // Ends the receiving thread (a handler under way finishes first) and
  // closes the socket. Does nothing when not listening.
  void stop();

  bool isListening() const { return loop_ != nullptr; }

 private:
  void ProcessPacket(const char* data, int size, const IpEndpointName& from) override;

  Handler handler_;  // set before the thread starts, read by it only
  std::unique_ptr<ofxOscReceiveLoop> loop_;
};
