#pragma once

#include "ofxMidiListener.h"

// A MIDI listener that does nothing: measures the decoder and the dispatch
// alone. Holds no state; called on the delivering thread.
class NullListener : public ofxMidiListener {
 public:
  void newMidiMessage(ofxMidiEventArgs& /*args*/) override {}
};
