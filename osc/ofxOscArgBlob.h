#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ofxOscArg.h"

// An OSC blob argument (type tag "b"): any sequence of bytes, zeros
// included. On the wire: a big-endian int32 byte count, the bytes, then zero
// bytes up to a multiple of 4.
// Owned by its ofxOscMessage; used by one thread at a time.
class ofxOscArgBlob : public ofxOscArg {
 public:
  // A copy of the `size` bytes at `data` (which may be null when `size` is 0).
  ofxOscArgBlob(const void* data, std::size_t size);

  // OFXOSC_TYPE_BLOB.
  ofxOscArgType getType() const override;
  // "blob".
  std::string getTypeName() const override;

  std::vector<unsigned char> value;
};
