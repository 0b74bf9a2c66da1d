#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <oscpack/osc/OscReceivedElements.h>

// The return path's reading of one received OSC message as one MIDI message
// to play to the controller: the inverse of the typed form (see
// TramontelTypedFormat), plus the default form's "/midi".
//
//   /midi/note_on        i channel, i note, value          9n note value
//   /midi/note_off       i channel, i note, value          8n note value
//   /midi/poly_pressure  i channel, i note, value          An note value
//   /midi/cc, /midi      i channel, i controller, value    Bn controller value
//   /midi/program        i channel, i program              Cn program
//   /midi/pressure       i channel, value                  Dn value
//   /midi/pitch_bend     i channel, bend                   En lsb msb
//   /midi/clock, /midi/start, /midi/continue, /midi/stop   F8, FA, FB, FC
//   /midi/sysex          b the whole message               its bytes
//
// Each address may also name the device it is for, after "/midi", by its
// alias: "/midi/nanokontrol2" (as "/midi"), "/midi/nanokontrol2/cc" (as
// "/midi/cc"). An alias is lower-case letters, digits and '_'; one that is
// also a kind ("cc", "stop", ...) is read as the kind when it stands last.
//
// A channel is an int32 1..16 (n = channel - 1); a note, controller or
// program an int32 0..127. A value is a float32 0..1, which becomes
// lround(value * 127), or an int32 0..127 taken as it is. A bend is a float32
// -1..1, which becomes lround(bend * 8192) + 8192 with +1 kept at 16383 (so
// that every value the typed form sends comes back as it was), or an int32
// 0..16383 taken as the raw 14-bit value. A system exclusive blob starts
// with F0, ends with F7 and carries no byte of 80 or more between them.
// Anything else is refused with a short text saying what was wrong.
//
// The message must come from a packet that passed ofxOscPacketValidator::check
// (as the receiver's are): oscpack reads a blob's bytes and a string up to its
// zero without checking them against the packet's end.
//
// Stateless; every function may be called from any thread at once.
class TramontelMidiFromOsc {
 public:
  // Decodes `message` into one MIDI message: `midi` is cleared, then receives
  // the bytes. Its capacity is kept, so nothing is allocated once it is as
  // large as the longest message (3 bytes but for system exclusive). Returns
  // null on success, else a short static text saying what was wrong (such as
  // "unknown address", "expected arguments i i f or i i i", "channel outside
  // 1..16"), `midi` then being empty. Never throws. Any thread.
  static const char* decode(const osc::ReceivedMessage& message, std::vector<unsigned char>& midi) noexcept;
  // The same, and `device` (when not null) receives the alias the address
  // names, or is cleared when it names none (its capacity kept).
  static const char* decode(const osc::ReceivedMessage& message, std::vector<unsigned char>& midi,
                            std::string* device) noexcept;

  // Writes the console line of a message played:
  //   "OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]\n"
  // The message is its address, then each argument after one blank: an
  // int32 as "%d", a float32 as "%f", a string as it is, a blob as two-digit
  // lower-case hexadecimal bytes separated by blanks, any other argument (no
  // message that decodes has one) as its type tag in angle brackets ("<h>").
  // The MIDI bytes are two-digit upper-case hexadecimal separated by blanks.
  // The address and the strings go through ofEscapeControls, so no control
  // character reaches the terminal. The line is cut to fit `size` bytes: it
  // always ends with its zero, and with "\n" before it whenever `size` is at
  // least 2. Returns the number of characters written before the zero (0
  // when `size` is 0: nothing is written). Never throws: should escaping
  // fail to allocate, the line ends where it got to. Any thread.
  static int formatLine(char* line, std::size_t size, const osc::ReceivedMessage& message,
                        const unsigned char* midi, std::size_t midiSize) noexcept;

  // Writes the window's text of the last message played, the same parts
  // without the frame: "/midi/cc 1 7 0.500000 >> B0 07 40", cut to `size` - 1
  // characters and zero-terminated. Returns the number of characters written
  // before the zero (0 when `size` is 0: nothing is written). Never throws,
  // as formatLine. Any thread.
  static int formatText(char* text, std::size_t size, const osc::ReceivedMessage& message,
                        const unsigned char* midi, std::size_t midiSize) noexcept;
};
