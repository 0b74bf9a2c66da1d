#pragma once

#include <cstddef>

// The kinds of MIDI message the bridge names, one row each, for both
// directions: the typed form's address of each kind (TramontelTypedFormat,
// MIDI to OSC) and the return path's reading of the same address
// (TramontelMidiFromOsc, OSC to MIDI). A row gives the kind's status byte,
// its address ("/midi/" and the kind's name: "cc", "note_on", "pitch_bend",
// "program", ...), which data bytes it carries and how they scale to and
// from the OSC arguments; a new kind is one new row.
//
// A table of constants: any thread, also several at once.
class TramontelMessageKinds {
 public:
  // What a kind carries after its status byte (and, for a channel message,
  // the channel), and how it appears in OSC.
  enum class Data {
    kNone,          // nothing (real-time messages)
    kDataAndValue,  // data byte 1 as int32, data byte 2 as a value (valueOf)
    kData,          // data byte 1 as int32
    kValue,         // data byte 1 as a value (valueOf)
    kBend,          // data bytes 1 and 2 as one 14-bit bend (bendOf)
    kBlob,          // the whole message as a blob
  };

  struct Kind {
    const char* address;       // "/midi/<name>"
    std::size_t addressLength;
    unsigned char status;      // channel messages with channel bits 0; 0 for "system"
    Data data;
    const char* dataOutside;   // the return path's error for data byte 1 out of 0..127
    bool playedBack;           // whether the return path plays it to a controller

    // The kind's name, the address after "/midi/": "cc", "note_on", ...
    const char* name() const { return address + kRootLength + 1; }
    bool isChannelKind() const { return status >= 0x80 && status < 0xF0; }
  };

  // "/midi", which every address starts with.
  static constexpr std::size_t kRootLength = 5;

  // The kind of a message whose first byte is `first`: by its upper four
  // bits for a channel message, by the whole byte for a system one, and
  // "system" for any other system message and for a byte that is no status
  // byte. A note on of velocity 0 is the caller's to read as a note off.
  // One table look-up.
  static const Kind& ofStatus(unsigned char first) noexcept;
  // The kind of name `name` ("cc", ...), or null.
  static const Kind* ofName(const char* name) noexcept;
  // The kind of address `address` ("/midi/cc", ...), or null.
  static const Kind* ofAddress(const char* address) noexcept;
  // Every row, for tests and for listing the kinds.
  static const Kind* begin() noexcept;
  static const Kind* end() noexcept;

  // A data byte 0..127 as a value 0..1 in OSC, and back: lround(value *
  // 127) for a value already known to lie within 0..1.
  static float valueOf(int byte) noexcept { return byte / 127.0f; }
  static unsigned char byteOf(float value) noexcept;
  // A 14-bit bend (lsb + 128 * msb, 0..16383; 8192 in the middle) as -1..1
  // in OSC, (raw - 8192) / 8192; and back, lround(bend * 8192) + 8192 with
  // +1 kept at 16383, for a bend already known to lie within -1..1, so that
  // every bend sent comes back as it was.
  static float bendOf(int raw) noexcept { return (raw - 8192) / 8192.0f; }
  static int rawOf(float bend) noexcept;
};
