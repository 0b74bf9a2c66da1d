#pragma once

#include "TramontelOscFormat.h"

// The "/midi" form: every MIDI message as "/midi" with int32 channel, int32
// first data byte and float32 second data byte / 127, whatever its kind;
// the channel filter looks at the decoded channel of every message, system
// messages included. Text "/midi %d %d %f".
//
// Stateless after construction; any thread (see TramontelOscFormat).
class TramontelMidiFormat : public TramontelOscFormat {
 public:
  TramontelMidiFormat() = default;

  // "midi".
  const char* name() const noexcept override;
  bool accepts(const ofxMidiEventArgs& args, int channelFilter) const noexcept override;
  void build(const ofxMidiEventArgs& args, ofxOscMessage& message) const override;
  int writeText(const ofxMidiEventArgs& args, char* text) const noexcept override;

  // The message text "/midi %d %d %f" of channel, byteOne and byteTwo / 127
  // (in single precision), written into `text` (room for kTextSize bytes),
  // cut to 127 characters; returns its length. Byte for byte what snprintf
  // writes, for every input; channels and data bytes of 0 to 255 (all a MIDI
  // input delivers) take a fast way over tables.
  static int formatText(char* text, int channel, int byteOne, int byteTwo) noexcept;
};
