#include "ReferenceBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// "/midi" 1 60 100/127 in an immediate bundle, as the program sends it.
const unsigned char kDatagram[48] = {
    '#', 'b', 'u', 'n', 'd', 'l', 'e', 0,   0,   0,   0,   0,   0,   0,   0,   1,
    0,   0,   0,   28,  '/', 'm', 'i', 'd', 'i', 0,   0,   0,   ',', 'i', 'i', 'f',
    0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   60,  0x3f, 0x49, 0x93, 0x26};

}  // namespace

ReferenceBridge::ReferenceBridge(const std::string& host, int port)
    : datagram_(kDatagram, kDatagram + sizeof kDatagram) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (socket_ < 0 || inet_aton(host.c_str(), &address.sin_addr) == 0 ||
      connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (socket_ >= 0) close(socket_);
    throw std::runtime_error("ReferenceBridge: cannot connect to " + host);
  }
  input_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "Reference Bridge");
}

ReferenceBridge::~ReferenceBridge() {
  input_.reset();
  close(socket_);
}

bool ReferenceBridge::open(const std::string& name) {
  const unsigned int count = input_->getPortCount();
  for (unsigned int i = 0; i < count; ++i) {
    if (input_->getPortName(i).find(name) == std::string::npos) continue;
    input_->openPort(i, "Reference Input");
    input_->setCallback(&ReferenceBridge::onMessage, this);
    input_->ignoreTypes(false, false, false);
    return true;
  }
  return false;
}

void ReferenceBridge::onMessage(double /*deltatime*/, std::vector<unsigned char>* /*message*/,
                                void* userData) {
  const auto* bridge = static_cast<const ReferenceBridge*>(userData);
  send(bridge->socket_, bridge->datagram_.data(), bridge->datagram_.size(), 0);
}
