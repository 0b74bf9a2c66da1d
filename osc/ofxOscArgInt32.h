#pragma once

#include <cstdint>

#include "ofxOscArg.h"

// An OSC int32 argument (type tag "i"): a 32-bit signed integer.
// Owned by its ofxOscMessage; used by one thread at a time.
class ofxOscArgInt32 : public ofxOscArg {
 public:
  explicit ofxOscArgInt32(std::int32_t initialValue) : value(initialValue) {}

  // OFXOSC_TYPE_INT32.
  ofxOscArgType getType() const override { return OFXOSC_TYPE_INT32; }
  // "int32".
  std::string getTypeName() const override { return "int32"; }

  std::int32_t value;
};
