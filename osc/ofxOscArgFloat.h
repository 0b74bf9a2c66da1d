#pragma once

#include "ofxOscArg.h"

// An OSC float32 argument (type tag "f"): a 32-bit IEEE 754 float.
// Owned by its ofxOscMessage; used by one thread at a time.
class ofxOscArgFloat : public ofxOscArg {
 public:
  explicit ofxOscArgFloat(float initialValue) : value(initialValue) {}

  // OFXOSC_TYPE_FLOAT.
  ofxOscArgType getType() const override { return OFXOSC_TYPE_FLOAT; }
  // "float".
  std::string getTypeName() const override { return "float"; }

  float value;
};
