/*
 * Passes each message to the delivery function by one of two paths: directly inside hand(), or
 * through a queue that run() empties on its own thread. The mutex guards two flags, one per path,
 * and a message goes direct only when the queue is empty and no batch is under way, which keeps
 * the order. start() must come before hand(), since it sets the delivery function and the time
 * limit.
 */
#include "ofxMidiHandOff.h"

#include <cassert>
#include <utility>

ofxMidiHandOff::~ofxMidiHandOff() { stop(); }

void ofxMidiHandOff::start(Delivery deliver, DropReport reportDrops, std::chrono::nanoseconds quickDelivery) {
  assert(!thread_.joinable() && "a hand-off starts once");
  assert(deliver);
  deliver_ = std::move(deliver);
  reportDrops_ = std::move(reportDrops);
  quickDelivery_ = quickDelivery;
  thread_ = std::thread(&ofxMidiHandOff::run, this);
}

void ofxMidiHandOff::hand(double deltatime, const std::vector<unsigned char>& bytes) {
  if (deltatime >= kLoneGap && claimLone()) {
    deliverTimed(deltatime, bytes);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loneUnderWay_ = false;
    }
    loneEnded_.notify_all();
    return;
  }
  push(deltatime, bytes);
}

bool ofxMidiHandOff::claimLone() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || filling_.count > 0 || batchUnderWay_) return false;
  // A slow delivery diverts only until a quicker one is recorded: with a limit of 100 us, after
  // one of 250 us the next lone message is queued, and if that takes 15 us the one after goes
  // direct again.
  if (lastDeliveryNanos_.load(std::memory_order_relaxed) > quickDelivery_.count()) return false;
  loneUnderWay_ = true;
  return true;
}

void ofxMidiHandOff::push(double deltatime, const std::vector<unsigned char>& bytes) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Counts only the filling batch; the one being delivered comes on top, so up to twice
    // kMaxWaiting messages can be held.
    if (filling_.count == kMaxWaiting) {
      ++dropped_;
      return;
    }
    if (filling_.count == filling_.slots.size()) filling_.slots.emplace_back();
    Message& slot = filling_.slots[filling_.count++];
    slot.deltatime = deltatime;
    slot.bytes.assign(bytes.begin(), bytes.end());
    // Clearing the flag here means one notification per sleep, however many messages follow before
    // the thread wakes.
    if (waiting_) {
      waiting_ = false;
      wake = true;
    }
  }
  if (wake) filled_.notify_one();
}

void ofxMidiHandOff::deliverTimed(double deltatime, const std::vector<unsigned char>& bytes) {
  if (quickDelivery_ == kAnyDelivery) {
    // No lone message waits on how long this takes.
    deliver_(deltatime, bytes);
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  deliver_(deltatime, bytes);
  const auto took = std::chrono::steady_clock::now() - began;
  lastDeliveryNanos_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                           std::memory_order_relaxed);
}

void ofxMidiHandOff::stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    loneEnded_.wait(lock, [this] { return !loneUnderWay_; });
  }
  filled_.notify_one();
  if (thread_.joinable()) {
    assert(thread_.get_id() != std::this_thread::get_id() &&
           "a hand-off is not stopped from its own delivery");
    thread_.join();
  }
}

void ofxMidiHandOff::run() {
  for (;;) {
    std::uint64_t dropped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      batchUnderWay_ = false;
      while (filling_.count == 0 && !stopping_) {
        waiting_ = true;
        filled_.wait(lock);
      }
      waiting_ = false;
      // Checked before the swap, so what is still queued is dropped, while a batch already taken
      // is delivered to its end.
      if (stopping_) return;
      // No lone message is under way on the producer's thread: the producer
      // queued this batch after it returned.
      batchUnderWay_ = true;
      // The delivered batch's slots, with their capacity, are filled next.
      batch_.count = 0;
      std::swap(filling_, batch_);
      dropped = dropped_;
      dropped_ = 0;
    }
    for (std::size_t i = 0; i < batch_.count; ++i) {
      const Message& message = batch_.slots[i];
      deliverTimed(message.deltatime, message.bytes);
    }
    if (dropped > 0 && reportDrops_) reportDrops_(dropped);
  }
}
