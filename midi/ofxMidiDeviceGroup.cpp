/*
 * Keeps two registries behind one mutex: port claims, keyed by port name with the device's address
 * as owner, and aliases, split into those in use and those remembered by identity. Releasing an
 * alias ends only its use; its remembered identity stays.
 */
#include "ofxMidiDeviceGroup.h"

#include "ofxMidiAlias.h"

bool ofxMidiDeviceGroup::claim(const std::string& port, const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry alone, so the first claimant keeps the port, and a repeated
  // claim by that same device still returns true.
  const auto placed = claims_.emplace(port, device);
  return placed.first->second == device;
}

void ofxMidiDeviceGroup::release(const std::string& port, const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto claim = claims_.find(port);
  // The owner check keeps a late release from dropping a claim another device has taken since.
  if (claim != claims_.end() && claim->second == device) claims_.erase(claim);
}

std::vector<bool> ofxMidiDeviceGroup::claimedByOthers(const std::vector<std::string>& names,
                                                      const void* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<bool> claimed(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto claim = claims_.find(names[i]);
    claimed[i] = claim != claims_.end() && claim->second != device;
  }
  return claimed;
}

std::string ofxMidiDeviceGroup::takeAlias(const std::string& alias, const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No number beyond those in use and had can have been had.
  const std::size_t known = aliases_.size() + had_.size();
  std::string chosen;
  for (unsigned int number = 1; chosen.empty() && !identity.empty() && number <= known; ++number) {
    const std::string candidate = ofxMidiAlias::numbered(alias, number);
    const auto had = had_.find(candidate);
    // An identity whose earlier alias is still in use fails the last test and goes on to another
    // number.
    if (had != had_.end() && had->second == identity && aliases_.count(candidate) == 0) chosen = candidate;
  }
  if (chosen.empty()) {
    for (unsigned int number = 1;; ++number) {
      const std::string candidate = ofxMidiAlias::numbered(alias, number);
      // Remembered aliases are skipped even when free: with number 1 in use and number 2
      // remembered for another identity, number 3 is taken.
      if (aliases_.count(candidate) != 0 || had_.count(candidate) != 0) continue;
      chosen = candidate;
      break;
    }
  }
  aliases_.insert(chosen);
  if (!identity.empty()) had_[chosen] = identity;
  return chosen;
}

void ofxMidiDeviceGroup::releaseAlias(const std::string& alias) {
  std::lock_guard<std::mutex> lock(mutex_);
  aliases_.erase(alias);
}

bool ofxMidiDeviceGroup::hadAlias(const std::string& alias) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aliases_.count(alias) != 0 || had_.count(alias) != 0;
}
