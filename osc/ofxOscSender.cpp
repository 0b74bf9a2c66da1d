#include "ofxOscSender.h"

#include <arpa/inet.h>

#include <cassert>
#include <cstdio>
#include <stdexcept>

#include <oscpack/ip/IpEndpointName.h>

namespace {

// True when `host` is itself a numeric form of the address 0.0.0.0, which
// the name lookup also returns for a name it cannot resolve.
bool isLiteralAnyAddress(const std::string& host) {
  in_addr address{};
  return inet_aton(host.c_str(), &address) != 0 && address.s_addr == 0;
}

}  // namespace

ofxOscSender::~ofxOscSender() = default;

void ofxOscSender::setup(const std::string& host, int port) {
  socket_.reset();
  if (port < 1 || port > 65535) {
    // The socket layer would silently keep only the low 16 bits.
    char text[96];
    std::snprintf(text, sizeof text, "unable to connect udp socket: port %d is outside 1 to 65535\n", port);
    throw std::runtime_error(text);
  }
  const IpEndpointName destination(host.c_str(), port);
  if (destination.address == 0 && !isLiteralAnyAddress(host)) {
    std::fprintf(stderr, "ofxOscSender: host \"%s\" does not resolve; sending to 0.0.0.0 port %d\n", host.c_str(),
                 port);
  }
  socket_ = std::make_unique<UdpTransmitSocket>(destination);
}

void ofxOscSender::sendMessage(ofxOscMessage& message) {
  if (!socket_) {
    return;
  }
  // The encoder writes 32-bit fields through aligned pointers.
  alignas(8) char buffer[kMaxPacketSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate;
  appendMessage(message, packet);
  packet << osc::EndBundle;
  socket_->Send(packet.Data(), packet.Size());
}

void ofxOscSender::appendMessage(ofxOscMessage& message, osc::OutboundPacketStream& stream) {
  stream << osc::BeginMessage(message.address.c_str());
  const int count = message.getNumArgs();
  for (int i = 0; i < count; ++i) {
    switch (message.getArgType(i)) {
      case OFXOSC_TYPE_INT32:
        stream << static_cast<osc::int32>(message.getArgAsInt32(i));
        break;
      case OFXOSC_TYPE_FLOAT:
        stream << message.getArgAsFloat(i);
        break;
      case OFXOSC_TYPE_STRING:
        stream << message.getArgAsString(i).c_str();
        break;
      default:
        assert(false && "bad argument type");
        break;
    }
  }
  stream << osc::EndMessage;
}
