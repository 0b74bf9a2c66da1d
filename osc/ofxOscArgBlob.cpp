/*
 * Copies the caller's bytes into storage the argument owns.
 */
#include "ofxOscArgBlob.h"

#include <cassert>

ofxOscArgBlob::ofxOscArgBlob(const void* data, std::size_t size) {
  assert(data != nullptr || size == 0);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // With size 0, value stays empty and the pointer goes unused.
  if (size != 0) value.assign(bytes, bytes + size);
}

ofxOscArgType ofxOscArgBlob::getType() const { return OFXOSC_TYPE_BLOB; }

std::string ofxOscArgBlob::getTypeName() const { return "blob"; }
