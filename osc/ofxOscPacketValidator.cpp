#include "ofxOscPacketValidator.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t readBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Size in bytes of the zero-terminated, zero-padded string at the start of
// the `size` bytes at `data`, or 0 when its terminator or padding does not
// fit inside them or a padding byte is not zero. oscpack finds the end of a
// string by looking only at the last byte of each 4-byte group, so with
// non-zero padding it would run on into whatever follows.
std::size_t paddedStringSize(const char* data, std::size_t size) {
  const void* terminator = std::memchr(data, '\0', size);
  if (terminator == nullptr) {
    return 0;
  }
  const std::size_t length = static_cast<const char*>(terminator) - data;
  const std::size_t padded = (length + 4) & ~std::size_t{3};
  if (padded > size) {
    return 0;
  }
  for (std::size_t i = length + 1; i < padded; ++i) {
    if (data[i] != '\0') {
      return 0;
    }
  }
  return padded;
}

}  // namespace

const char* ofxOscPacketValidator::check(const char* data, std::size_t size) {
  return checkElement(data, size, 0);
}

const char* ofxOscPacketValidator::checkElement(const char* data, std::size_t size, int bundleDepth) {
  if (size == 0 || size % 4 != 0) {
    return "size is not a positive multiple of 4";
  }
  if (data[0] == '#') {
    return checkBundle(data, size, bundleDepth + 1);
  }
  if (data[0] == '/') {
    return checkMessage(data, size);
  }
  return "neither a message nor a bundle";
}

const char* ofxOscPacketValidator::checkBundle(const char* data, std::size_t size, int bundleDepth) {
  static const char kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  if (bundleDepth > kMaxBundleDepth) {
    return "bundles nested too deep";
  }
  if (size < 16 || std::memcmp(data, kBundleHeader, sizeof kBundleHeader) != 0) {
    return "bad bundle header";
  }
  std::size_t offset = 16;
  // Sizes and offsets all stay multiples of 4, so a size field always fits.
  while (offset < size) {
    const std::uint32_t elementSize = readBigEndian32(data + offset);
    offset += 4;
    // Read as unsigned, a negative int32 size is huge and fails here too.
    if (elementSize == 0 || elementSize > size - offset) {
      return "bundle element size out of bounds";
    }
    if (const char* problem = checkElement(data + offset, elementSize, bundleDepth)) {
      return problem;
    }
    offset += elementSize;
  }
  return nullptr;
}

const char* ofxOscPacketValidator::checkMessage(const char* data, std::size_t size) {
  const std::size_t addressSize = paddedStringSize(data, size);
  if (addressSize == 0) {
    return "address not terminated or not padded with zeros";
  }
  std::size_t offset = addressSize;
  if (offset == size || data[offset] != ',') {
    return "type tag string missing";
  }
  const std::size_t tagsSize = paddedStringSize(data + offset, size - offset);
  if (tagsSize == 0) {
    return "type tag string not terminated or not padded with zeros";
  }
  const char* tag = data + offset + 1;
  offset += tagsSize;
  int arrayDepth = 0;
  for (; *tag != '\0'; ++tag) {
    const std::size_t left = size - offset;
    std::size_t argumentSize = 0;
    switch (*tag) {
      case 'i': case 'f': case 'c': case 'r': case 'm':
        argumentSize = 4;
        break;
      case 'h': case 't': case 'd':
        argumentSize = 8;
        break;
      case 'T': case 'F': case 'N': case 'I':
        argumentSize = 0;
        break;
      case '[':
        ++arrayDepth;
        break;
      case ']':
        if (--arrayDepth < 0) {
          return "array closed but not opened";
        }
        break;
      case 's': case 'S':
        argumentSize = paddedStringSize(data + offset, left);
        if (argumentSize == 0) {
          return "string argument not terminated or not padded with zeros";
        }
        break;
      case 'b': {
        if (left < 4) {
          return "blob size truncated";
        }
        const std::uint32_t blobSize = readBigEndian32(data + offset);
        // Compared unsigned, so a negative size fails as well.
        if (blobSize > left - 4) {
          return "blob size out of bounds";
        }
        argumentSize = 4 + ((std::size_t{blobSize} + 3) & ~std::size_t{3});
        // Offsets and sizes are multiples of 4 here, so this never fails;
        // it guards the reads of the padding below all the same.
        if (argumentSize > left) {
          return "argument out of bounds";
        }
        for (std::size_t i = 4 + blobSize; i < argumentSize; ++i) {
          if (data[offset + i] != '\0') {
            return "blob padded with non-zero bytes";
          }
        }
        break;
      }
      default:
        return "unknown type tag";
    }
    if (argumentSize > left) {
      return "argument out of bounds";
    }
    offset += argumentSize;
  }
  if (arrayDepth != 0) {
    return "array not closed";
  }
  if (offset != size) {
    return "bytes after the last argument";
  }
  return nullptr;
}
