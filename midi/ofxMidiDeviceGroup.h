#pragma once

#include "ofxMidiPortChoice.h"

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

// What the MIDI devices of one process share (see ofxMidiDevices): which
// device reads which port, so that no two devices open the same one, and
// the aliases in use, so that two devices of the same name get two aliases
// ("nanokontrol2" and "nanokontrol2_2"): a device keeps its alias while it
// stays plugged in, and one plugged in again gets back the alias it had
// when that is free, else the lowest free number.
//
// `several`: the setting names more than one device (or "*"); each device
// then takes only the ports its name matches, never switches to a better
// one, and says its alias in its console lines.
//
// Any thread: each device's round runs on its own thread; mutex_ guards
// the claims and the aliases.
class ofxMidiDeviceGroup {
 public:
  // The wanted name of a device that takes any real source.
  static constexpr const char* kEverySource = ofxMidiPortChoice::kEverySource;

  explicit ofxMidiDeviceGroup(bool several) : several_(several) {}
  ofxMidiDeviceGroup(const ofxMidiDeviceGroup&) = delete;
  ofxMidiDeviceGroup& operator=(const ofxMidiDeviceGroup&) = delete;

  bool several() const { return several_; }

  // Marks `port` as read by `device`; false when another device has it.
  bool claim(const std::string& port, const void* device);
  // Lets go of `port`, when `device` has it.
  void release(const std::string& port, const void* device);
  // For each of `names`: whether a device other than `device` has it.
  std::vector<bool> claimedByOthers(const std::vector<std::string>& names, const void* device) const;

  // An alias for a device whose alias without number is `alias`: `previous`
  // (the alias the device had last) when it is that alias numbered and
  // free, else the lowest free numbering of it. It is in use until
  // releaseAlias().
  std::string takeAlias(const std::string& alias, const std::string& previous);
  void releaseAlias(const std::string& alias);

 private:
  const bool several_;
  mutable std::mutex mutex_;
  std::map<std::string, const void*> claims_;  // guarded by mutex_
  std::set<std::string> aliases_;              // guarded by mutex_: in use
};
