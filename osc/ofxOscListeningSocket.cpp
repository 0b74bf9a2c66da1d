/*
 * Runs a UDP listener whose datagrams go from the receive loop through ProcessPacket to the
 * caller's handler, and answers questions about IPv4 addresses. The loop object doubles as the
 * listening state: start() creates it last, once the arguments have passed and the handler is
 * stored, and stop() destroys it. The address questions use no listener state; reaches() combines
 * them to tell whether a destination would arrive back at a given listening address.
 */
#include "ofxOscListeningSocket.h"

#include "ofxOscNetwork.h"

#include <exception>
#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// `text` ("localhost" or dotted IPv4) in host byte order.
std::optional<std::uint32_t> addressOf(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text == "localhost" ? "127.0.0.1" : text.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

// Whether `address` is one of this machine's own: the system routes a
// datagram to it from that same address.
bool isOwnAddress(std::uint32_t address) {
  ofxOscNetworkStart();
  const auto descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
#ifdef _WIN32
  // Winsock's descriptor type is unsigned, so a test for a negative value would never be true
  // here.
  if (descriptor == INVALID_SOCKET) return false;
#else
  if (descriptor < 0) return false;
#endif
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(9);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // Connecting a UDP socket sends nothing; it only makes the system pick a route and a source
  // address, which getsockname then reads back.
  const bool own = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                   ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&from), &length) == 0 &&
                   from.sin_addr.s_addr == to.sin_addr.s_addr;
#ifdef _WIN32
  ::closesocket(descriptor);
#else
  ::close(descriptor);
#endif
  return own;
}

}  // namespace

ofxOscListeningSocket::~ofxOscListeningSocket() { stop(); }

void ofxOscListeningSocket::start(const std::string& address, int port, Handler handler, LostHandler lost) {
  // Comes before handler_ is replaced, because the old receiving thread reads it; hence a call
  // that throws below has already ended the earlier listening.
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
    // PacketListener is a private base, so the conversion has to happen inside this class;
    // make_unique could not do it.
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

bool ofxOscListeningSocket::reaches(const std::string& address, int listenPort, const std::string& host, int port) {
  if (port != listenPort || port == 0) return false;
  const std::optional<std::uint32_t> listening = addressOf(address);
  const std::optional<std::uint32_t> to = addressOf(host);
  if (!listening || !to) return false;
  if (*to == *listening) return true;
  const bool loopback = (*to >> 24) == 127;
  // 0.0.0.0 as a destination is this machine's loopback.
  if (*to == INADDR_ANY) return *listening == INADDR_ANY || *listening == INADDR_BROADCAST || *listening == INADDR_LOOPBACK;
  if (!opensEveryInterface(address)) return false;
  // The cheap tests come first, so a probe socket is opened only for an address they leave
  // undecided.
  return loopback || *to == INADDR_BROADCAST || isOwnAddress(*to);
}

bool ofxOscListeningSocket::isMulticastGroup(const std::string& address) {
  const std::optional<std::uint32_t> parsed = addressOf(address);
  return parsed && (*parsed >> 28) == 0xE;
}

void ofxOscListeningSocket::stop() { loop_.reset(); }

void ofxOscListeningSocket::ProcessPacket(const char* data, int size, const IpEndpointName& from) {
  // A negative size would turn into a huge one in the cast below.
  if (size <= 0) return;
  handler_(data, static_cast<std::size_t>(size), from);
}
