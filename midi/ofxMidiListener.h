#pragma once

#include "ofxMidiEventArgs.h"

// The interface through which decoded MIDI messages reach their consumers.
// Holds no data.
class ofxMidiListener {
 public:
  virtual ~ofxMidiListener() {}

  // Called once per incoming message on the input's delivery thread, or for
  // a lone message on the MIDI library's own thread (see ofxMidiHandOff);
  // never on the frame-loop thread; one call at a time per input object,
  // with no lock of the input held. Must not throw: an exception ends the dispatch of that
  // message and leaves the MIDI library's callback. Must not destroy the
  // ofxMidiIn that is calling it.
  virtual void newMidiMessage(ofxMidiEventArgs& args) = 0;
};
