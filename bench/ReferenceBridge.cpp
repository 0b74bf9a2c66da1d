/*
 * Turns each MIDI message into one UDP datagram by patching three fields of a constant template.
 * The constructor fills the value table and connects the socket before it makes the input, open()
 * attaches the callback, and onMessage() then needs only copies and one send(). The destructor
 * drops the input first, so that no callback uses a closed socket.
 */
#include "ReferenceBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// "/midi" 1 60 100/127 in an immediate bundle, as the program sends it; the
// last 12 bytes are the three arguments.
const unsigned char kDatagram[ReferenceBridge::kDatagramSize] = {
    '#', 'b', 'u', 'n', 'd', 'l', 'e', 0,   0,   0,   0,   0,   0,   0,   0,   1,
    0,   0,   0,   28,  '/', 'm', 'i', 'd', 'i', 0,   0,   0,   ',', 'i', 'i', 'f',
    0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   60,  0x3f, 0x49, 0x93, 0x26};
// Offsets of the arguments: 16 bytes of bundle header, 4 of element size, 8 of padded address and
// 8 of padded type tags come first, 36 together.
constexpr std::size_t kChannelAt = 36;
constexpr std::size_t kByteOneAt = 40;
constexpr std::size_t kValueAt = 44;

void putBigEndian(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

}  // namespace

ReferenceBridge::ReferenceBridge(const std::string& host, int port, RtMidi::Api api) {
  for (std::size_t byte = 0; byte < valueBytes_.size(); ++byte) {
    const float value = static_cast<float>(byte) / 127.0f;
    std::uint32_t bits;
    // Copies the float's bit pattern, which a cast would convert to an integer instead. Byte 127
    // gives 1.0, stored as 3f 80 00 00.
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian(valueBytes_[byte].data(), bits);
  }
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  // inet_aton looks nothing up, so a host name fails here like a malformed address.
  if (socket_ < 0 || inet_aton(host.c_str(), &address.sin_addr) == 0 ||
      connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (socket_ >= 0) close(socket_);
    throw std::runtime_error("ReferenceBridge: cannot connect to " + host);
  }
  input_ = std::make_unique<RtMidiIn>(api, "Reference Bridge");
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
    // RtMidi leaves out SysEx, timing and active sensing unless told otherwise.
    input_->ignoreTypes(false, false, false);
    return true;
  }
  return false;
}

void ReferenceBridge::onMessage(double /*deltatime*/, std::vector<unsigned char>* message,
                                void* userData) {
  const auto* bridge = static_cast<const ReferenceBridge*>(userData);
  const std::size_t size = message->size();
  unsigned char datagram[kDatagramSize];
  std::memcpy(datagram, kDatagram, kDatagramSize);
  // Bytes a message lacks count as 0: 91 3C 64 gives channel 2, 60 and 100/127, while the two-byte
  // C0 05 gives 1, 5 and 0.0. The table has 256 entries, so any byte is a valid index.
  putBigEndian(datagram + kChannelAt, size > 0 ? ((*message)[0] & 0x0Fu) + 1 : 0);
  putBigEndian(datagram + kByteOneAt, size > 1 ? (*message)[1] : 0);
  std::memcpy(datagram + kValueAt, bridge->valueBytes_[size > 2 ? (*message)[2] : 0].data(), 4);
  send(bridge->socket_, datagram, kDatagramSize, 0);
}
