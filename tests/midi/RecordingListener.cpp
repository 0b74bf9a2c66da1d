/*
 * Appends each delivered event to four parallel vectors under one lock, so an index means the same
 * event in every getter's copy.
 */
#include "RecordingListener.h"

#include <chrono>

void RecordingListener::newMidiMessage(ofxMidiEventArgs& args) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(args);
    rawMessages_.emplace_back(args.bytes, args.bytes + args.size);
    threads_.push_back(std::this_thread::get_id());
    // A null alias is stored as an empty string, as std::string cannot be built from null; the
    // entry keeps the indexes aligned.
    aliases_.emplace_back(args.device != nullptr ? args.device : "");
  }
  // Notifying after the lock is released lets the woken waiter take mutex_ without blocking on
  // this thread.
  arrived_.notify_all();
}

bool RecordingListener::waitForCount(std::size_t count, int timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total since construction and is tested before sleeping: with 3 events
  // recorded, waiting for 3 returns at once.
  return arrived_.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                           [&] { return events_.size() >= count; });
}

std::size_t RecordingListener::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

std::vector<ofxMidiEventArgs> RecordingListener::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Two getters called in turn lock separately, so the later copy may be longer.
std::vector<std::vector<unsigned char>> RecordingListener::rawMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rawMessages_;
}

std::vector<std::thread::id> RecordingListener::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

std::vector<std::string> RecordingListener::aliases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aliases_;
}
