#pragma once

#include "TramontelConverter.h"

// The converter's way to the wire and nothing else: for each MIDI event the
// converter's own first steps (its channel filter, then the message of the
// chosen format built and sent under the sender's lock), without the text
// and the console line. The latency benchmark measures the decoder, the dispatch and these
// steps as the program runs them.
//
// Owns what a converter owns. Threads: construction, setOsc() and
// destruction on the owning thread; newMidiMessage() on the delivering
// thread, guarded like the converter's.
class WireListener : public TramontelConverter {
 public:
  void newMidiMessage(ofxMidiEventArgs& args) override {
    const TramontelOscFormat& format = currentFormat();
    char whyNot[kReasonSize];
    if (accepts(format, args)) send(format, args, whyNot);
  }
};
