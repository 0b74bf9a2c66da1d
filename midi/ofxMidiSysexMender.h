#pragma once

#include <functional>
#include <vector>

// Workaround for the MIDI library's ALSA input (RtMidi 5.0.0,
// MidiInAlsa's alsaMidiHandler): MIDI lets real-time bytes (clock 0xF8,
// start, stop, active sensing...) come between the bytes of a
// system-exclusive message, and the sequencer hands them over as events of
// their own. The library appends such an event to the system-exclusive
// message it is putting together from the sequencer's 256-byte chunks and
// delivers the result, so the message ends in the real-time byte, and the
// rest of it comes as a message of its own, without its 0xF0. This puts
// them back: the real-time byte is passed on first, on its own, and the
// system-exclusive message once whole. The real fix is in the library:
// deliver a real-time event on its own while a system-exclusive message is
// being put together; then this can go.
//
// A message that follows a cut one and is not its rest (it starts with a
// status byte) ends the wait: the cut part is passed on as it came, then the
// message.
//
// Owns the cut part of the message being put back together. Threads: one
// at a time (the MIDI library's thread, in order of delivery).
class ofxMidiSysexMender {
 public:
  using Out = std::function<void(const std::vector<unsigned char>& message)>;

  // Takes one message as the library delivered it and calls `out` zero or
  // more times with the mended messages, in order.
  void take(const std::vector<unsigned char>& message, const Out& out);

 private:
  std::vector<unsigned char> cut_;  // empty unless a message waits for its rest
};
