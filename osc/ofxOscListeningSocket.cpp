#include "ofxOscListeningSocket.h"

#include "ofxOscNetwork.h"

#include <exception>
#include <stdexcept>

ofxOscListeningSocket::~ofxOscListeningSocket() { stop(); }

void ofxOscListeningSocket::start(const std::string& address, int port, Handler handler, LostHandler lost) {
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
    // 255.255.255.255 is oscpack's ANY_ADDRESS: every interface.
    loop_ = std::make_unique<ofxOscReceiveLoop>(IpEndpointName(host, port), listener, "ofxOscListeningSocket",
                                                std::move(lost));
  } catch (const std::exception& error) {
    // oscpack's texts end with a line break.
    std::string text = error.what();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw std::runtime_error(text);
  }
}

bool ofxOscListeningSocket::opensEveryInterface(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  return parsed.s_addr == htonl(INADDR_ANY) || parsed.s_addr == htonl(INADDR_BROADCAST);
}

void ofxOscListeningSocket::stop() { loop_.reset(); }

void ofxOscListeningSocket::ProcessPacket(const char* data, int size, const IpEndpointName& from) {
  if (size <= 0) return;
  handler_(data, static_cast<std::size_t>(size), from);
}
