#include "ofxOscListeningSocket.h"

#include "ofxOscNetwork.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

ofxOscListeningSocket::~ofxOscListeningSocket() { stop(); }

void ofxOscListeningSocket::start(const std::string& address, int port, Handler handler) {
  stop();
  const std::string numeric = address == "localhost" ? std::string("127.0.0.1") : address;
  in_addr parsed{};
  // Only a numeric address: a name would mean a lookup, and which interface
  // listens must not depend on a name server.
  if (inet_pton(AF_INET, numeric.c_str(), &parsed) != 1) {
    throw std::runtime_error("not an IPv4 address (such as 127.0.0.1 or 0.0.0.0)");
  }
  if (port < 1 || port > 65535) throw std::runtime_error("port outside 1 to 65535");
  handler_ = std::move(handler);
  const unsigned long host = ntohl(parsed.s_addr);
  try {
    PacketListener* listener = this;
    socket_ = std::make_unique<UdpListeningReceiveSocket>(IpEndpointName(host, port), listener);
  } catch (const std::exception& error) {
    socket_.reset();
    // oscpack's texts end with a line break.
    std::string text = error.what();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw std::runtime_error(text);
  }
  stopping_ = false;
  hasEnded_ = false;
  thread_ = std::thread(&ofxOscListeningSocket::receive, this);
}

void ofxOscListeningSocket::receive() {
  try {
    // A break sent before Run() began is forgotten by it: run again until
    // the stop request is seen.
    while (!stopping_) socket_->Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ofxOscListeningSocket: receive loop ended: %s\n", error.what());
  }
  hasEnded_ = true;
}

void ofxOscListeningSocket::stop() {
  if (!socket_) return;
  stopping_ = true;
  while (!hasEnded_) {
    socket_->AsynchronousBreak();
    for (int i = 0; i < 100 && !hasEnded_; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  thread_.join();
  socket_.reset();
}

void ofxOscListeningSocket::ProcessPacket(const char* data, int size, const IpEndpointName& from) {
  if (size <= 0) return;
  handler_(data, static_cast<std::size_t>(size), from);
}
