#pragma once

#include "ofxMidiListener.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A MIDI listener for tests: keeps a copy of every event, of its raw bytes
// (copied during the dispatch, while they are valid) and of the thread it
// came on, and lets the test wait for a number of them.
//
// Owns its records, guarded by mutex_: newMidiMessage runs on the MIDI
// thread, the other operations on the test's thread.
class RecordingListener : public ofxMidiListener {
 public:
  void newMidiMessage(ofxMidiEventArgs& args) override;

  // Waits until at least `count` events have arrived; false after
  // `timeoutSeconds` (a guard against a hang, not a speed requirement).
  bool waitForCount(std::size_t count, int timeoutSeconds = 60);

  std::size_t count() const;
  // The records as delivered; their `bytes` pointers are stale, see rawMessages.
  std::vector<ofxMidiEventArgs> events() const;
  // The raw bytes of each event, in the order of events().
  std::vector<std::vector<unsigned char>> rawMessages() const;
  std::vector<std::thread::id> threads() const;
  // The delivering device's alias of each event (empty for none).
  std::vector<std::string> aliases() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ofxMidiEventArgs> events_;   // guarded by mutex_
  std::vector<std::vector<unsigned char>> rawMessages_;  // guarded by mutex_
  std::vector<std::thread::id> threads_;   // guarded by mutex_
  std::vector<std::string> aliases_;       // guarded by mutex_
};
