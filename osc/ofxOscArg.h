#pragma once

#include <string>

// Type codes of OSC message arguments, as returned by ofxOscArg::getType()
// and ofxOscMessage::getArgType(). OFXOSC_TYPE_INDEXOUTOFBOUNDS is only ever
// returned by getArgType() for an index that holds no argument; no argument
// object carries it.
enum ofxOscArgType {
  OFXOSC_TYPE_NONE = 0,
  OFXOSC_TYPE_INT32 = 1,
  OFXOSC_TYPE_FLOAT = 2,
  OFXOSC_TYPE_STRING = 3,
  OFXOSC_TYPE_BLOB = 4,
  OFXOSC_TYPE_INDEXOUTOFBOUNDS = 6
};

// Polymorphic base of the typed arguments of an ofxOscMessage.
//
// Holds no value itself; each subclass adds one public `value`. Objects are
// created by ofxOscMessage and owned by it. Not synchronised: used by one
// thread at a time, like the message that owns it.
class ofxOscArg {
 public:
  ofxOscArg() = default;
  ofxOscArg(const ofxOscArg&) = delete;
  ofxOscArg& operator=(const ofxOscArg&) = delete;
  virtual ~ofxOscArg() = default;

  // The argument's type code; OFXOSC_TYPE_NONE for the base.
  virtual ofxOscArgType getType() const { return OFXOSC_TYPE_NONE; }

  // The type's name as a new string: "none" for the base.
  virtual std::string getTypeName() const { return "none"; }
};
