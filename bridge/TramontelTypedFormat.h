#pragma once

#include "TramontelOscFormat.h"

// The typed form: one OSC message per MIDI message whose address names the
// message's kind, so that a receiver can tell a note from a controller:
//
//   note on, velocity > 0   /midi/note_on        int32 channel, int32 note, float32 velocity / 127
//   note off, or note on    /midi/note_off       int32 channel, int32 note, float32 velocity / 127
//     with velocity 0
//   polyphonic pressure     /midi/poly_pressure  int32 channel, int32 note, float32 pressure / 127
//   control change          /midi/cc             int32 channel, int32 controller, float32 value / 127
//   program change          /midi/program        int32 channel, int32 program
//   channel pressure        /midi/pressure       int32 channel, float32 pressure / 127
//   pitch bend              /midi/pitch_bend     int32 channel, float32 (lsb + 128 * msb - 8192) / 8192
//   clock, start,           /midi/clock, /midi/start, /midi/continue, /midi/stop: no arguments
//     continue, stop
//   system exclusive        /midi/sysex          blob: the whole message, 0xF0 to 0xF7
//   any other system        /midi/system         blob: the message's bytes
//     message
//
// Channels are 1 to 16. The kind comes from the event's raw bytes (`bytes`,
// `size`). A channel message shorter than its kind reads its missing data
// bytes as 0 (a note on without its velocity is a note off); a data byte
// above 127, which no well-formed message carries, is passed on as it is. A
// message whose first byte is no status byte is sent as "/midi/system". A
// record without raw bytes (not made by the MIDI decoder) stands for the
// three bytes (status | channel - 1, byteOne, byteTwo).
//
// The channel filter passes channel messages of its channel; system
// messages pass only when it is 0 (every channel).
//
// The text is the address followed by the arguments, each after one blank:
// int32 as "%d", float32 as "%f", a blob as two-digit lower-case hex bytes
// ("/midi/sysex f0 7e 7f 06 01 f7"), cut to 127 characters.
//
// Stateless after construction; any thread (see TramontelOscFormat).
class TramontelTypedFormat : public TramontelOscFormat {
 public:
  TramontelTypedFormat() = default;

  // "typed".
  const char* name() const noexcept override;
  bool accepts(const ofxMidiEventArgs& args, int channelFilter) const noexcept override;
  // Allocates only for a blob (system messages other than the real-time
  // ones above).
  void build(const ofxMidiEventArgs& args, ofxOscMessage& message) const override;
  int writeText(const ofxMidiEventArgs& args, char* text) const noexcept override;
};
