#pragma once

#include <string>
#include <utility>

#include "ofxConfigChannel.h"

// Kind codes of a parameter (ofxConfigParam::type). Every kind but
// CFG_STRING keeps its value in the channels; CFG_COLOR and CFG_VECTOR use
// all three channels, the others channel 0 only. CFG_REAL behaves exactly
// like CFG_FLOAT.
enum ofxConfigKind : short {
  CFG_FLOAT = 0,
  CFG_REAL = 1,
  CFG_INT = 2,
  CFG_LONG = 3,
  CFG_BOOL = 4,
  CFG_CHAR = 5,
  CFG_STRING = 6,
  CFG_COLOR = 7,
  CFG_VECTOR = 8,
};

// One parameter: kind, name, text and three value channels.
//
// A plain record. Built by its host and handed to ofxConfig::pushParam(),
// which takes ownership; from then on the registry's lock guards it.
struct ofxConfigParam {
  // Kind code, CFG_FLOAT..CFG_VECTOR. Any other code is accepted by
  // pushParam() and reported by the operations that meet it.
  short type = CFG_FLOAT;
  // Key in the settings file and OSC address without its "/"; compared byte
  // for byte.
  std::string name;
  // The value of a CFG_STRING parameter; for every other kind the last text
  // form written by ofxConfig::getString().
  std::string text;
  // Channels 0..2 (x, y, z or r, g, b); one-channel kinds use channel 0.
  ofxConfigChannel channels[3];
  // The parameter as declared: its text and channels when the registry took
  // it (ofxConfig::pushParam(), addInt(), addString(); setLimits() moves the
  // limits here too). A settings file read again while the program runs
  // gives these back to the parameters it does not mention.
  std::string defaultText;
  ofxConfigChannel defaultChannels[3];

  ofxConfigParam() = default;
  ofxConfigParam(short kind, std::string paramName) : type(kind), name(std::move(paramName)) {}
};
