#pragma once

#include <cstddef>

// A strict check of one received datagram against OSC 1.0, made before the
// datagram reaches oscpack's parser, which trusts sizes that it should not
// (a blob's size is not enforced, so its accessors can read past the packet)
// and recurses into nested bundles without limit.
//
// A packet passes when:
// - its size is a positive multiple of 4;
// - it is a message beginning with '/', or a bundle beginning with
//   "#bundle\0", an 8-byte time tag, then elements each with a positive size
//   that is a multiple of 4 and fits in what is left, each itself a valid
//   message or bundle, bundles nested at most kMaxBundleDepth deep;
// - in a message the address and the type tag string (which must be present
//   and begin with ',') end with a zero byte inside the element, strings
//   being padded with zero bytes only to a multiple of 4, and every
//   argument named by a type tag lies inside the element, which it fills
//   exactly. Accepted tags are those oscpack can skip over: i f c r m (4
//   bytes), h t d (8), s S (padded string), b (int32 size, never negative,
//   then the bytes and zero padding to a multiple of 4),
//   T F N I (no data), and [ ] in balanced pairs (no data). Any other tag
//   fails the packet.
//
// Stateless; safe to use from any thread.
class ofxOscPacketValidator {
 public:
  // Bundles inside bundles deeper than this fail (the outermost bundle is 1).
  static constexpr int kMaxBundleDepth = 8;

  // Returns null when the `size` bytes at `data` are a valid packet, else a
  // short static text saying what is wrong, for diagnostics.
  static const char* check(const char* data, std::size_t size);

 private:
  static const char* checkElement(const char* data, std::size_t size, int bundleDepth);
  static const char* checkBundle(const char* data, std::size_t size, int bundleDepth);
  static const char* checkMessage(const char* data, std::size_t size);
};
