#pragma once

#include "TramontelControlState.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ofxMidiDevices;

// The control states (TramontelControlState) of the controllers the return
// path writes to, by a key: "" while the settings name one device
// (everything the program writes goes to it), else the alias of the device
// (see ofxMidiDevices::several()), so that a controller gets back only what
// was written to it and an echo is told by the device that echoes. keyOf(),
// keyOfPlayed() and ofOpenedOutput() are the one place that decides which.
//
// A state is made the first time its key is asked for and lives as long as
// this object; at most kMaxKeys are made. Threads: of() on the threads that
// write to the controllers and the main thread (it takes makeMutex_ to make
// one); find() on any thread, the MIDI delivery threads included: it never
// waits (each slot is published once, by an atomic store).
class TramontelControlStates {
 public:
  static constexpr std::size_t kMaxKeys = 32;

  TramontelControlStates() = default;
  TramontelControlStates(const TramontelControlStates&) = delete;
  TramontelControlStates& operator=(const TramontelControlStates&) = delete;

  // The state of `key`, made when there is none yet; null once kMaxKeys
  // states are made and none is `key`'s.
  TramontelControlState* of(const std::string& key);
  // The state of `key`, or null when none was made.
  const TramontelControlState* find(const char* key) const;

  // The key of the device of alias `alias` (one that delivered a message,
  // or whose output opened; null or empty: it reads no port). Any thread.
  static const char* keyOf(const ofxMidiDevices& devices, const char* alias);
  // The key of a message the return path plays to the device of alias
  // `device` (empty: the address named none, so the first device); none
  // when no device has that alias. Any thread but the MIDI library's.
  static std::optional<std::string> keyOfPlayed(const ofxMidiDevices& devices, const std::string& device);
  // The state of the device of alias `alias`, whose return output has just
  // opened (`first`: the first device), made when there is none yet. With
  // several devices, the first one's takes over what was played to it
  // while it read no port (key ""). Null as of().
  TramontelControlState* ofOpenedOutput(const ofxMidiDevices& devices, const std::string& alias, bool first);

 private:
  struct Entry {
    std::string key;
    TramontelControlState state;
  };
  Entry* findEntry(const char* key) const;

  std::atomic<Entry*> entries_[kMaxKeys] = {};  // each set once, under makeMutex_
  std::mutex makeMutex_;
  std::vector<std::unique_ptr<Entry>> owned_;  // guarded by makeMutex_
};
