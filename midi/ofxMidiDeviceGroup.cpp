#include "ofxMidiDeviceGroup.h"

#include "ofxMidiAlias.h"

#include <cctype>

namespace {

// Whether `numbered` is `alias` itself or "<alias>_<number>".
bool numbers(const std::string& numbered, const std::string& alias) {
  if (numbered == alias) return true;
  if (numbered.size() < alias.size() + 2 || numbered.compare(0, alias.size(), alias) != 0 ||
      numbered[alias.size()] != '_') {
    return false;
  }
  for (std::size_t i = alias.size() + 1; i < numbered.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(numbered[i]))) return false;
  }
  return true;
}

}  // namespace

bool ofxMidiDeviceGroup::claim(const std::string& port, const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto placed = claims_.emplace(port, device);
  return placed.first->second == device;
}

void ofxMidiDeviceGroup::release(const std::string& port, const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto claim = claims_.find(port);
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

std::string ofxMidiDeviceGroup::takeAlias(const std::string& alias, const std::string& previous) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (numbers(previous, alias) && aliases_.count(previous) == 0) {
    aliases_.insert(previous);
    return previous;
  }
  for (unsigned int number = 1;; ++number) {
    const std::string candidate = ofxMidiAlias::numbered(alias, number);
    if (aliases_.count(candidate) != 0) continue;
    aliases_.insert(candidate);
    return candidate;
  }
}

void ofxMidiDeviceGroup::releaseAlias(const std::string& alias) {
  std::lock_guard<std::mutex> lock(mutex_);
  aliases_.erase(alias);
}
