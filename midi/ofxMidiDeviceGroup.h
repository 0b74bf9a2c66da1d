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
// when that is free, else the lowest free number no other device has had.
// A device is known again by what identifies it (ofxMidiAlias::identityOf:
// its client and port, not the numbers the system gives them), whichever
// device object opens it and in whatever order devices come back; the
// aliases devices have had stay known as long as the group does.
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

  // An alias for a device whose alias without number is `alias` and which
  // `identity` identifies (empty: one the group does not remember): the
  // lowest free numbering of `alias` a device of that identity has had,
  // else the lowest free one no device has had. It is in use until
  // releaseAlias(), and remembered for `identity` from then on.
  std::string takeAlias(const std::string& alias, const std::string& identity);
  void releaseAlias(const std::string& alias);
  // Whether a device has had `alias`, in use or gone.
  bool hadAlias(const std::string& alias) const;

 private:
  const bool several_;
  mutable std::mutex mutex_;
  std::map<std::string, const void*> claims_;  // guarded by mutex_
  std::set<std::string> aliases_;              // guarded by mutex_: in use
  std::map<std::string, std::string> had_;     // guarded by mutex_: alias -> the identity that had it last
};
