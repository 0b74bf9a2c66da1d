#pragma once

#include "ofxMidiBackend.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

// A device's return output: where messages from elsewhere (the OSC input)
// are written to a MIDI destination. Each round of the device calls follow(),
// which opens it on the destination ofxMidiReturnChoice takes (for the
// device's port in use and the wanted name: the MIDI_OUT_DEVICE setting;
// empty: the controller itself), keeps it while that destination stays, and
// closes it when the destination goes, the choice changes or it is switched
// off. After each opening it calls the handler given to onOpened (so that
// the controller gets its state again).
//
// Console, when it announces: "ofxMidiOut: OSC input goes to MIDI output
// [%s]" on opening, "ofxMidiOut: MIDI output [%s] is closed" (with "; OSC
// input waits for an output" when it is still wanted) on closing, and
// "ofxMidiOut: MIDI output [%s] could not be opened: %s" once per
// destination that fails, and "ofxMidiOut: no MIDI output of the device [%s]
// found; OSC input waits for an output" once per port in use whose own
// output cannot be found (the controller itself wanted).
//
// Owns the name of the destination in use, of the one refused and of the
// port said to have no output of its own; the backend (the device's) it
// only uses. Threads: follow(), close(), use() and onOpened() on the thread
// that runs the device's rounds; write(), delay() and name() on any thread
// but the MIDI library's. mutex_ guards the
// backend's return output calls and inUse_, so that writers never meet the
// output being opened or closed, and the backend pointer (written under it
// on the rounds' thread, read there without it); refused_ and
// noOutputSaidFor_ belong to the rounds' thread.
class ofxMidiReturnOutput {
 public:
  explicit ofxMidiReturnOutput(bool announces);

  ofxMidiReturnOutput(const ofxMidiReturnOutput&) = delete;
  ofxMidiReturnOutput& operator=(const ofxMidiReturnOutput&) = delete;

  // The backend whose return output this is (null: none yet); it must
  // outlive its use here. The rounds' thread, before follow().
  void use(ofxMidiBackend* backend);

  // `handler` is called on the rounds' thread after each opening. Before
  // the rounds start.
  void onOpened(std::function<void()> handler);

  // One round: `enabled` and `wantedName` as the device was told, `changed`
  // when they were told since the last round (a refused destination is
  // tried again then), `deviceInUse` the device's port in use (empty: none).
  void follow(bool enabled, const std::string& wantedName, bool changed,
              const std::string& deviceInUse);

  // Closes the output; nothing when none is open.
  void close();

  // Writes one whole MIDI message; false when none is open. Waits only for
  // another write or for the output being opened or closed.
  bool write(const unsigned char* bytes, std::size_t size);

  // How long after write() a message leaves at the latest (zero when none
  // is open).
  std::chrono::nanoseconds delay();

  // The destination in use, or empty.
  std::string name() const;

 private:
  // The destination the rule takes now; empty for none.
  std::string choose(bool enabled, const std::string& wantedName, const std::string& deviceInUse);
  void print(const char* format, const std::string& destination) const;

  const bool announces_;
  std::function<void()> onOpened_;  // set before the rounds
  std::string refused_;             // the rounds' thread: failed to open
  std::string noOutputSaidFor_;     // the rounds' thread: the port said to have no output
  mutable std::mutex mutex_;
  ofxMidiBackend* backend_ = nullptr;  // see mutex_
  std::string inUse_;                  // guarded by mutex_
};
