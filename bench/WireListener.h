#pragma once

#include "ofxMidiListener.h"
#include "ofxOscSender.h"

#include <atomic>
#include <mutex>

// The converter's way to the wire and nothing else: for each MIDI event the
// same steps as TramontelConverter::newMidiMessage up to the send (channel
// filter, value = byteTwo / 127 in single precision, a fresh "/midi" message
// with two int32 and one float argument, the send under the sender's lock),
// without the text and the console line. The latency benchmark measures the
// decoder, the dispatch and these steps as the program runs them.
//
// Owns its OSC sender. Threads: setOsc() and destruction on the owning
// thread before and after the events; newMidiMessage() on the delivering
// thread. The sender is guarded by senderMutex_, as in the converter.
class WireListener : public ofxMidiListener {
 public:
  WireListener() = default;
  ~WireListener() override = default;
  WireListener(const WireListener&) = delete;
  WireListener& operator=(const WireListener&) = delete;

  // Points the sender at `host`:`port` (throws like ofxOscSender::setup).
  void setOsc(const char* host, int port);

  void newMidiMessage(ofxMidiEventArgs& args) override;

 private:
  std::atomic<int> midiChannel_{0};
  ofxOscSender sender_;
  std::mutex senderMutex_;
};
