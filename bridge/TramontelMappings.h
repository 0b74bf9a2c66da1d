#pragma once

#include "TramontelMappingOutput.h"
#include "TramontelMappingSet.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class ofxOscMessage;

// The mapping rules in force and what they remember of the MIDI side:
// - the 14-bit value of each cc14, nrpn and rpn rule (per channel and
//   number): a new MSB (CC n, or data entry CC 6) makes it MSB * 128 and is
//   sent at once, the LSB (CC n + 32, or CC 38) then sends the whole value;
//   the data increments CC 96 and 97 step it by one, clamped;
// - the parameter each device has selected on each channel (CC 99/98 for
//   an NRPN, 101/100 for an RPN; the null RPN 127/127 ends the selection),
//   gathered only on channels where an nrpn or rpn rule could use it;
// - the held state of each toggle rule and the accumulated value of each
//   relative rule (per channel and number), which the return path sets from
//   the target's value.
// That state stays with the rules that stay across use() (a rule stays when
// the new set has a rule of the same canonical form; the k-th of several
// alike keeps the state of the k-th).
//
// Owns the set in force (shared) and the state. Threads: use() on the main
// thread (building the set it is given may take any thread but a MIDI
// thread); fromMidi() on the MIDI threads (one per open input); toMidi() on
// the return path's thread; inForce() on any. `mutex` guards the set in force and all state:
// each call holds it throughout, so every MIDI message and every OSC
// message meets one set whole (none is lost or handled twice by a switch).
class TramontelMappings {
 public:
  // Up to four MIDI messages of up to three bytes: what one OSC message
  // plays.
  struct Midi {
    struct Message {
      unsigned char bytes[3] = {0, 0, 0};
      std::size_t size = 0;
    };
    Message messages[4];
    std::size_t count = 0;
    // The alias of the device to play to (the rule's, or the one read back
    // from {device}); empty for the usual MIDI output.
    std::string device;
  };

  // No rules.
  TramontelMappings();

  // Puts `set` in force (null: no rules). Main thread.
  void use(std::shared_ptr<const TramontelMappingSet> set);
  std::shared_ptr<const TramontelMappingSet> inForce() const;

  // The OSC messages of the MIDI message `bytes` (`size` bytes, status byte
  // first) of the device with alias `device` (null or empty: unknown), into
  // `output` (cleared first), in file order of their rules. Returns whether
  // the rules took the message, sending or not (a press rule's release, the
  // first half of a 14-bit value): then it is not sent in the OSC_FORMAT's
  // form. One atomic load when no rules are in force. Only channel
  // messages are mapped; a missing data byte reads as
  // 0, one above 127 as its low seven bits. Allocates nothing once `output` and the state have grown to the
  // controls used. MIDI thread.
  bool fromMidi(const char* device, const unsigned char* bytes, std::size_t size, TramontelMappingOutput& output);

  // The MIDI messages an OSC message plays: the first rule (in file order)
  // working OSC to MIDI whose address template reads `message.address`
  // back with its placeholders in range, and whose value argument (if it
  // has one) is an int32 or float32 there.
  // - Channel and number: those read back from {channel} and {number...};
  //   without them the rule's first channel (1 for "*") and first number
  //   (0 for "*").
  // - Value: the value argument scaled back into the raw range, rounded
  //   half up and clamped; else {value} read back; else the highest raw
  //   value (127: a press rule plays a note on of velocity 127 or a CC of
  //   127).
  // - MIDI: note on (a `note` rule's 0: note off), note off, polyphonic
  //   pressure, CC; cc14 as MSB then LSB (n + 32); nrpn and rpn as their
  //   parameter (99/98, 101/100) then their data (6/38); program, channel
  //   pressure, pitch bend.
  // Sets the 14-bit value, the toggle's held state (on above 0) and the
  // relative rule's value from it, so that the controller goes on from the
  // target's value. Returns false, leaving `midi.count` 0, when no rule
  // takes the message. Return path's thread.
  bool toMidi(const ofxOscMessage& message, Midi& midi);

 private:
  using Rule = TramontelMappingRule;
  using RuleId = TramontelMappingSet::RuleId;

  // What one rule remembers of one control (channel and number).
  struct ControlState {
    int value = 0;       // the 14-bit value, the relative value, the toggle's sent value
    int lastInput = 0;   // the toggle's last raw input (0: released)
    bool held = false;   // the toggle's state
  };
  // The parameter a device has selected on a channel.
  struct Selection {
    Rule::Kind kind = Rule::Kind::cc;  // nrpn, rpn, or cc for none
    int msb = 0;
    int lsb = 0;
  };
  // A rule that sends for the message: with which number and raw value.
  struct Firing {
    RuleId rule;
    int number;
    int raw;
  };

  static std::uint64_t stateKey(RuleId rule, int channel, int number) {
    return (static_cast<std::uint64_t>(rule) << 32) | (static_cast<std::uint64_t>(channel) << 16) |
           static_cast<std::uint64_t>(number);
  }
  ControlState& stateOf(RuleId rule, int channel, int number);
  // The selection of the device `device` (see deviceIndex()) on a channel.
  Selection& selectionOf(const char* device, int channel);
  // A control change: its 14-bit and parameter values, then its cc rules.
  // Whether any rule took it.
  bool controlChange(int table, const char* device, int channel, int controller, int value);
  void fireParameter(int table, const Selection& selection, int channel, int controller, int value);
  // The rule `id` for a raw input, after its options (press, toggle,
  // relative): added to `firings` when it sends.
  void take(RuleId id, int channel, int number, int raw, bool isNotePress, bool isNoteRelease);
  void render(const Firing& firing, const char* device, int channel, TramontelMappingOutput& output) const;
  // Reads `address` back through the template of `rule`: the values of
  // its placeholders (-1 where there is none). False when it does not fit.
  bool readBack(const Rule& rule, const std::string& address, int& channel, int& number, int& value,
                std::string& device) const;

  mutable std::mutex mutex;
  std::shared_ptr<const TramontelMappingSet> set;
  // Whether `set` has rules, read without the lock: without mappings a MIDI
  // message costs one atomic load.
  std::atomic<bool> anyRules{false};
  std::unordered_map<std::uint64_t, ControlState> states;
  // The aliases of the devices seen, and each one's 16 selections.
  std::vector<std::string> devices;
  std::vector<Selection> selections;
  // Scratch lists kept between calls.
  std::vector<RuleId> found;
  std::vector<Firing> firings;
};
