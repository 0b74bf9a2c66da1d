#pragma once

#include <string>
#include <utility>

#include "ofxOscArg.h"

// An OSC string argument (type tag "s"). The value may hold zero characters;
// on the wire it ends at the first of them.
// Owned by its ofxOscMessage; used by one thread at a time.
class ofxOscArgString : public ofxOscArg {
 public:
  explicit ofxOscArgString(std::string initialValue) : value(std::move(initialValue)) {}

  // OFXOSC_TYPE_STRING.
  ofxOscArgType getType() const override { return OFXOSC_TYPE_STRING; }
  // "string".
  std::string getTypeName() const override { return "string"; }

  std::string value;
};
