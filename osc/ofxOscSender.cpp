#include "ofxOscSender.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ofEscapeControls.h"
#include "ofxOscHostLookup.h"

namespace {

// Limits of the direct encoding: far below the packet limit, so the encoder
// never runs out of buffer for a message it takes.
constexpr std::size_t kDirectMaxAddress = 1024;
constexpr int kDirectMaxArgs = 64;

// Length of a zero-terminated string of `length` characters, padded with
// zeros to a multiple of 4 (at least one zero).
std::size_t paddedLength(std::size_t length) { return (length + 4) & ~static_cast<std::size_t>(3); }

char* putBigEndian32(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
  return out + 4;
}

// Writes the whole packet of `message` (bundle with the immediate time tag
// around the one message) into `buffer`, byte for byte as the oscpack stream
// in sendMessage() writes it, and returns its size; returns 0 and writes
// nothing useful when the message has a string argument, more than
// kDirectMaxArgs arguments or an address longer than kDirectMaxAddress:
// those go through the oscpack stream.
std::size_t encodeNumericPacket(ofxOscMessage& message, char* buffer) {
  const int count = message.getNumArgs();
  const std::size_t addressLength = std::strlen(message.address.c_str());
  if (count > kDirectMaxArgs || addressLength > kDirectMaxAddress) return 0;
  char tags[kDirectMaxArgs + 1];
  tags[0] = ',';
  for (int i = 0; i < count; ++i) {
    const ofxOscArgType type = message.getArgType(i);
    if (type == OFXOSC_TYPE_INT32) {
      tags[i + 1] = 'i';
    } else if (type == OFXOSC_TYPE_FLOAT) {
      tags[i + 1] = 'f';
    } else {
      return 0;
    }
  }
  const std::size_t tagsLength = static_cast<std::size_t>(count) + 1;
  const std::size_t messageSize =
      paddedLength(addressLength) + paddedLength(tagsLength) + 4 * static_cast<std::size_t>(count);
  static const char kBundleHead[16] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  char* out = buffer;
  std::memcpy(out, kBundleHead, sizeof kBundleHead);
  out = putBigEndian32(out + sizeof kBundleHead, static_cast<std::uint32_t>(messageSize));
  const std::size_t addressPadded = paddedLength(addressLength);
  std::memcpy(out, message.address.c_str(), addressLength);
  std::memset(out + addressLength, 0, addressPadded - addressLength);
  out += addressPadded;
  const std::size_t tagsPadded = paddedLength(tagsLength);
  std::memcpy(out, tags, tagsLength);
  std::memset(out + tagsLength, 0, tagsPadded - tagsLength);
  out += tagsPadded;
  for (int i = 0; i < count; ++i) {
    std::uint32_t bits;
    if (tags[i + 1] == 'i') {
      const std::int32_t value = message.getArgAsInt32(i);
      std::memcpy(&bits, &value, sizeof bits);
    } else {
      const float value = message.getArgAsFloat(i);
      std::memcpy(&bits, &value, sizeof bits);
    }
    out = putBigEndian32(out, bits);
  }
  return static_cast<std::size_t>(out - buffer);
}

}  // namespace

ofxOscSender::~ofxOscSender() { reportFailures(true); }

void ofxOscSender::checkPort(int port) {
  if (port < 1 || port > 65535) {
    char text[96];
    std::snprintf(text, sizeof text, "unable to connect udp socket: port %d is outside 1 to 65535\n", port);
    throw std::runtime_error(text);
  }
}

void ofxOscSender::release() {
  reportFailures(true);
  socket_.close();
  destination_[0] = '\0';
  hostResolves_ = true;
  lastSendFailed_ = false;
  refused_ = false;
}

void ofxOscSender::setup(const std::string& host, int port) {
  // The earlier socket goes, and a port out of range is refused, before the
  // lookup.
  release();
  checkPort(port);
  setup(host, ofxOscHostLookup::lookUp(host), port);
}

void ofxOscSender::setup(const std::string& host, std::optional<std::uint32_t> address, int port) {
  release();
  checkPort(port);
  if (!address) {
    hostResolves_ = false;
    std::fprintf(stderr, "ofxOscSender: host \"%s\" does not resolve; sending to 0.0.0.0 port %d\n",
                 ofEscapeControls(host).c_str(), port);
  }
  // 255.255.255.255 is sent to as the limited broadcast.
  const std::uint32_t to = address.value_or(0);
  socket_.connect(to, port);
  std::snprintf(destination_, sizeof destination_, "%u.%u.%u.%u:%d", to >> 24, (to >> 16) & 0xff,
                (to >> 8) & 0xff, to & 0xff, port);
}

bool ofxOscSender::sendMessage(ofxOscMessage& message) {
  if (!socket_.isOpen()) {
    return false;
  }
  // The encoder writes 32-bit fields through aligned pointers.
  alignas(8) char buffer[kMaxPacketSize];
  // Messages of int32 and float arguments (every "/midi" message) are
  // written directly, with the same bytes as the stream below.
  const std::size_t size = encodeNumericPacket(message, buffer);
  if (size != 0) {
    return sendDatagram(buffer, size);
  }
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate;
  appendMessage(message, packet);
  packet << osc::EndBundle;
  return sendDatagram(packet.Data(), packet.Size());
}

bool ofxOscSender::sendDatagram(const char* data, std::size_t size) {
  int error = socket_.send(data, size);
  if (error == ECONNREFUSED) {
    // The refusal belongs to an earlier datagram that found no listener (the
    // socket keeps that error for the next send, which it then drops); this
    // datagram has not gone out yet.
    refused_ = true;
    lastRefusal_ = std::chrono::steady_clock::now();
    error = socket_.send(data, size);
  } else if (refused_ && std::chrono::steady_clock::now() - lastRefusal_ >= kRefusalMemory) {
    refused_ = false;
  }
  lastSendFailed_ = error != 0;
  if (error == 0) {
    if (unreportedFailures_ != 0) reportFailures(false);
    return true;
  }
  ++unreportedFailures_;
  lastFailure_ = error;
  reportFailures(false);
  return false;
}

void ofxOscSender::reportFailures(bool now) {
  if (unreportedFailures_ == 0) {
    return;
  }
  const auto time = std::chrono::steady_clock::now();
  if (!now && hasReported_ && time - lastReport_ < std::chrono::seconds(1)) {
    return;
  }
  std::fprintf(stderr, "ofxOscSender: %u %s to %s could not be sent: %s\n", unreportedFailures_,
               unreportedFailures_ == 1 ? "message" : "messages", destination_, std::strerror(lastFailure_));
  unreportedFailures_ = 0;
  lastReport_ = time;
  hasReported_ = true;
}

void ofxOscSender::swap(ofxOscSender& other) noexcept {
  socket_.swap(other.socket_);
  std::swap(destination_, other.destination_);
  std::swap(unreportedFailures_, other.unreportedFailures_);
  std::swap(lastFailure_, other.lastFailure_);
  std::swap(lastReport_, other.lastReport_);
  std::swap(hasReported_, other.hasReported_);
  std::swap(hostResolves_, other.hostResolves_);
  std::swap(lastSendFailed_, other.lastSendFailed_);
  std::swap(refused_, other.refused_);
  std::swap(lastRefusal_, other.lastRefusal_);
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
      case OFXOSC_TYPE_BLOB: {
        const std::vector<unsigned char> bytes = message.getArgAsBlob(i);
        // The wire size is an int32; a blob that large never fits a packet.
        if (bytes.size() > kMaxPacketSize) throw osc::OutOfBufferMemoryException();
        stream << osc::Blob(bytes.data(), static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
        break;
      }
      default:
        assert(false && "bad argument type");
        break;
    }
  }
  stream << osc::EndMessage;
}
