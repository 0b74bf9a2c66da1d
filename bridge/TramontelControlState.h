#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// What the program last wrote to the controller, per control: a channel, a
// kind (note, polyphonic pressure, controller, program, channel pressure,
// pitch bend) and, for notes, pressures and controllers, a number. Serves
// two ends:
// - when the controller comes back (plugged in again, another output
//   chosen), every remembered message is written again, so its LEDs and
//   motor faders show the current state (controllers, programs, channel
//   pressures and pitch bends only: a note or a note's pressure written
//   again would sound, or hang, on a synth);
// - a message the controller sends back shortly after the program wrote the
//   same control with the same value (motor faders and some LED buttons
//   echo what they are sent) is an echo, not a move of the hand, and is not
//   sent out as OSC again (isEcho).
// Only channel messages (0x80 to 0xEF) are remembered as state: system
// messages move no control. For the echo, the last system message of each
// status (clock, start, stop, a sysex by its content, ...) is remembered
// too, never written again.
//
// Each control is one atomic word (its last message and when it was
// written), so nothing here ever waits. Threads: record() on the threads
// that write to the controller; isEcho() on the MIDI delivery thread;
// forEach() and clear() on any thread. A forEach() meanwhile sees each
// control either before or after a record().
class TramontelControlState {
 public:
  TramontelControlState();

  // Remembers the message `bytes` (of `size` bytes) as written at
  // `nowMicros` (any steady clock in microseconds): a channel message as the
  // state of its control, a system message for isEcho() only.
  void record(const unsigned char* bytes, std::size_t size, std::int64_t nowMicros);

  // Whether `bytes` (from the controller, at `nowMicros`) is the same
  // control with the same value, or the same system message, as a message
  // recorded less than `windowMicros` before.
  bool isEcho(const unsigned char* bytes, std::size_t size, std::int64_t nowMicros,
              std::int64_t windowMicros) const;

  // Calls `write` with every remembered message (three bytes, or two for a
  // program change or channel pressure), by channel, then kind, then number.
  void forEach(const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const;
  // The same for the messages written again when the controller comes
  // back: every remembered one but notes and polyphonic pressures.
  void forEachSentAgain(const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const;

  // Forgets everything.
  void clear();

 private:
  // The slot of a message: a channel message's control in `slots_`, or a
  // system message's status in `systemSlots_`; null for anything else.
  std::atomic<std::uint64_t>* slotOf(const unsigned char* bytes, std::size_t size) const;

  // forEach(), from slot offset `firstOffset` of each channel on.
  void forEachFrom(int firstOffset, const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const;

  // Per channel: 128 notes, 128 polyphonic pressures, 128 controllers, one
  // program, one channel pressure and one pitch bend.
  static constexpr int kSlotsPerChannel = 3 * 128 + 3;
  static constexpr int kSlots = 16 * kSlotsPerChannel;
  // Bit 0: remembered; bits 1-8 status; 9-15 and 16-22 the data bytes;
  // bits 23-63 the time written, in microseconds (wraps after about 25 days,
  // far beyond any echo window).
  // mutable: slotOf() serves record() and isEcho() alike.
  mutable std::atomic<std::uint64_t> slots_[kSlots];
  // Per system status (0xF0 to 0xFF): bit 0 remembered, bits 1-22 a hash
  // of the whole message, bits 23-63 the time written, as above.
  mutable std::atomic<std::uint64_t> systemSlots_[16];
};
