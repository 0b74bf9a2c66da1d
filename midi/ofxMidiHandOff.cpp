#include "ofxMidiHandOff.h"

#include <cassert>
#include <utility>

ofxMidiHandOff::~ofxMidiHandOff() { stop(); }

void ofxMidiHandOff::start(Delivery deliver, DropReport reportDrops) {
  assert(!thread_.joinable() && "a hand-off starts once");
  assert(deliver);
  thread_ = std::thread([this, deliver = std::move(deliver), reportDrops = std::move(reportDrops)] {
    run(deliver, reportDrops);
  });
}

void ofxMidiHandOff::push(double deltatime, const std::vector<unsigned char>& bytes) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (filling_.count == kMaxWaiting) {
      ++dropped_;
      return;
    }
    if (filling_.count == filling_.slots.size()) filling_.slots.emplace_back();
    Message& slot = filling_.slots[filling_.count++];
    slot.deltatime = deltatime;
    slot.bytes.assign(bytes.begin(), bytes.end());
    if (waiting_) {
      waiting_ = false;
      wake = true;
    }
  }
  if (wake) filled_.notify_one();
}

void ofxMidiHandOff::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  filled_.notify_one();
  if (thread_.joinable()) {
    assert(thread_.get_id() != std::this_thread::get_id() &&
           "a hand-off is not stopped from its own delivery");
    thread_.join();
  }
}

void ofxMidiHandOff::run(const Delivery& deliver, const DropReport& reportDrops) {
  for (;;) {
    std::uint64_t dropped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (filling_.count == 0 && !stopping_) {
        waiting_ = true;
        filled_.wait(lock);
      }
      waiting_ = false;
      if (stopping_) return;
      // The delivered batch's slots, with their capacity, are filled next.
      delivering_.count = 0;
      std::swap(filling_, delivering_);
      dropped = dropped_;
      dropped_ = 0;
    }
    for (std::size_t i = 0; i < delivering_.count; ++i) {
      const Message& message = delivering_.slots[i];
      deliver(message.deltatime, message.bytes);
    }
    if (dropped > 0 && reportDrops) reportDrops(dropped);
  }
}
