/*
 * Keeps one control state per device key in an append-only table that is read without a lock and
 * extended under a mutex. The static key functions turn a device alias into the table's key, and
 * ofOpenedOutput() uses both halves to hand a newly opened output its state. Entries are never
 * removed, so a returned pointer stays valid as long as this object.
 */
#include "TramontelControlStates.h"

#include "ofxMidiDevices.h"

#include <cstring>

TramontelControlStates::Entry* TramontelControlStates::findEntry(const char* key) const {
  for (const std::atomic<Entry*>& slot : entries_) {
    // Acquire pairs with the release store in of(), so a visible entry has its key already
    // written.
    Entry* entry = slot.load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;  // slots fill in order
    if (std::strcmp(entry->key.c_str(), key) == 0) return entry;
  }
  return nullptr;
}

TramontelControlState* TramontelControlStates::of(const std::string& key) {
  // The usual case, an existing key, ends here without taking the mutex.
  if (Entry* entry = findEntry(key.c_str())) return &entry->state;
  std::lock_guard<std::mutex> lock(makeMutex_);
  // Made by another thread meanwhile?
  if (Entry* entry = findEntry(key.c_str())) return &entry->state;
  if (owned_.size() == kMaxKeys) return nullptr;
  // Entries are held by pointer, so growing the vector does not move a state that other threads
  // use.
  owned_.push_back(std::make_unique<Entry>());
  owned_.back()->key = key;
  entries_[owned_.size() - 1].store(owned_.back().get(), std::memory_order_release);
  return &owned_.back()->state;
}

const TramontelControlState* TramontelControlStates::find(const char* key) const {
  Entry* entry = findEntry(key);
  return entry != nullptr ? &entry->state : nullptr;
}

const char* TramontelControlStates::keyOf(const ofxMidiDevices& devices, const char* alias) {
  // The result is the caller's own alias pointer or a literal, so it lasts only as long as that
  // alias.
  return devices.several() && alias != nullptr ? alias : "";
}

std::optional<std::string> TramontelControlStates::keyOfPlayed(const ofxMidiDevices& devices,
                                                               const std::string& device) {
  if (device.empty()) return devices.several() ? devices.firstAlias() : std::string();
  if (!devices.knowsAlias(device)) return std::nullopt;
  return std::string(keyOf(devices, device.c_str()));
}

TramontelControlState* TramontelControlStates::ofOpenedOutput(const ofxMidiDevices& devices, const std::string& alias,
                                                              bool first) {
  TramontelControlState* state = of(keyOf(devices, alias.c_str()));
  if (state == nullptr) return nullptr;
  if (first && devices.several() && !alias.empty()) {
    // What was played to the first device while it read no port is its
    // state too.
    if (TramontelControlState* unnamed = of(std::string())) {
      // Time 0 marks these as state to write again, not as fresh writes.
      unnamed->forEach([state](const unsigned char* bytes, std::size_t size) { state->record(bytes, size, 0); });
      // Emptied so that a later opening does not copy old values over newer ones. With several
      // devices and a non-empty alias, `state` is never the "" state itself.
      unnamed->clear();
    }
  }
  return state;
}
