#pragma once

// Builders for raw OSC packets, well-formed or deliberately not, used to
// feed the receiver bytes that no encoder would produce.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace osctest {

// `text` with its terminating zero, padded with zeros to a multiple of 4.
inline std::string padded(const std::string& text) {
  std::string result = text;
  result.append(4 - text.size() % 4, '\0');
  return result;
}

// A big-endian 32-bit field.
inline std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// An int32 and a float32 argument's bytes.
inline std::string i32(std::int32_t value) { return be32(static_cast<std::uint32_t>(value)); }
inline std::string f32(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return be32(bits);
}

// An OSC message: address, type tags (leading ',' included) and the raw
// argument bytes as given.
inline std::string oscMessage(const std::string& address, const std::string& typeTags, const std::string& data = "") {
  return padded(address) + padded(typeTags) + data;
}

// An OSC bundle with time tag 1 around the given elements.
inline std::string oscBundle(std::initializer_list<std::string> elements) {
  std::string result = std::string("#bundle\0", 8) + be32(0) + be32(1);
  for (const std::string& element : elements) {
    result += be32(static_cast<std::uint32_t>(element.size())) + element;
  }
  return result;
}

// The datagram of one message as ofxOscSender frames it (in a bundle).
inline std::string sentDatagram(const std::string& address, const std::string& typeTags,
                                const std::string& data = "") {
  return oscBundle({oscMessage(address, typeTags, data)});
}

// `element` inside `depth` bundles.
inline std::string nestedIn(int depth, std::string element) {
  for (int i = 0; i < depth; ++i) element = oscBundle({element});
  return element;
}

}  // namespace osctest
