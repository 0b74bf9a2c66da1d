#include "ofxMidiHandOff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Records what the hand-off delivers and reports; can hold the delivery
// thread inside its first delivery until released, and take its time over
// each delivery.
class Recorder {
 public:
  explicit Recorder(bool holdFirst = false) : holding_(holdFirst) {}

  void deliver(double deltatime, const Bytes& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    inDelivery_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    // Busy, not asleep: a sleep shorter than a millisecond may end at once
    // where the clock ticks in milliseconds (Windows).
    const auto busyUntil = std::chrono::steady_clock::now() + slowness_;
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
    deltatimes_.push_back(deltatime);
    messages_.push_back(bytes);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  void report(std::uint64_t dropped) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_ += dropped;
    changed_.notify_all();
  }
  void waitUntilInDelivery() {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return inDelivery_; }));
  }
  void takeLonger(std::chrono::milliseconds slowness) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowness_ = slowness;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits until `count` messages and `dropped` drops have come.
  bool waitFor(std::size_t count, std::uint64_t dropped) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return messages_.size() >= count && dropped_ >= dropped;
    });
  }
  std::vector<Bytes> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<double> deltatimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deltatimes_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::uint64_t dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_;
  bool inDelivery_ = false;
  std::chrono::milliseconds slowness_{0};
  std::vector<Bytes> messages_;
  std::vector<double> deltatimes_;
  std::vector<std::thread::id> threads_;
  std::uint64_t dropped_ = 0;
};

void start(ofxMidiHandOff& handOff, Recorder& recorder,
           std::chrono::nanoseconds quickDelivery = ofxMidiHandOff::kAnyDelivery) {
  handOff.start([&recorder](double deltatime, const Bytes& bytes) { recorder.deliver(deltatime, bytes); },
                [&recorder](std::uint64_t dropped) { recorder.report(dropped); }, quickDelivery);
}

// Messages of every length (a system exclusive message among short ones),
// handed over faster than they are delivered, lone ones among them: each
// comes once, whole, in order, with its time value.
TEST(ofxMidiHandOff, DeliversEveryMessageOnceInOrder) {
  // Every seventh a lone one; each value tells the message apart.
  const auto deltatime = [](std::size_t i) {
    return (i % 7 == 0 ? 1.0 : 0.0) + 1e-9 * static_cast<double>(i);
  };
  Recorder recorder;
  ofxMidiHandOff handOff;
  start(handOff, recorder);
  std::vector<Bytes> sent;
  for (int i = 0; i < 20000; ++i) {
    if (i % 1000 == 999) {
      Bytes sysex(300, static_cast<unsigned char>(i % 100));
      sysex.front() = 0xF0;
      sysex.back() = 0xF7;
      sent.push_back(sysex);
    } else {
      sent.push_back({0x90, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i / 128 % 128)});
    }
  }
  std::thread producer([&] {
    for (std::size_t i = 0; i < sent.size(); ++i) handOff.hand(deltatime(i), sent[i]);
  });
  producer.join();
  ASSERT_TRUE(recorder.waitFor(sent.size(), 0));
  EXPECT_EQ(recorder.messages(), sent);
  const std::vector<double> deltatimes = recorder.deltatimes();
  for (std::size_t i = 0; i < deltatimes.size(); ++i) ASSERT_EQ(deltatimes[i], deltatime(i));
  EXPECT_EQ(recorder.dropped(), 0u);
}

// A message that comes long after the one before, with nothing waiting, is
// delivered before hand() returns, on the caller's thread; the burst that
// follows it is queued for the delivery thread. Started to deliver lone
// messages only while deliveries are quick, a lone message that follows a
// slow delivery is queued too, and once a delivery is quick again lone ones
// are delivered at once again.
TEST(ofxMidiHandOff, DeliversALoneMessageAtOnceAndQueuesABurst) {
  // Quick and slow far apart, for machines (sanitizers, wine) where a quick
  // delivery here takes a good part of a millisecond.
  const auto quick = std::chrono::milliseconds(50);
  const auto slow = std::chrono::milliseconds(150);
  struct Step {
    double deltatime;
    std::chrono::milliseconds slowness;  // of this message's delivery
    bool atOnce;                         // when lone ones are delivered at once always
    bool atOnceWhileQuick;               // when only while deliveries are quick
  };
  const Step steps[] = {
      {0.5, {}, true, true},          // lone, nothing delivered before
      {0.00001, {}, false, false},    // a burst behind it
      {0.00001, {}, false, false},
      {0.5, slow, true, true},        // lone after quick ones; slow itself
      {0.5, {}, true, false},         // lone after a slow delivery
      {0.5, {}, true, true},          // lone after a quick one again
  };
  for (const bool onlyWhileQuick : {false, true}) {
    SCOPED_TRACE(onlyWhileQuick);
    Recorder recorder;
    ofxMidiHandOff handOff;
    start(handOff, recorder, onlyWhileQuick ? std::chrono::nanoseconds(quick) : ofxMidiHandOff::kAnyDelivery);
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      recorder.takeLonger(steps[i].slowness);
      sent.push_back({0x90, static_cast<unsigned char>(i), 100});
      handOff.hand(steps[i].deltatime, sent.back());
      // Each step's message is delivered before the next is handed over, and
      // the delivery thread is back to waiting, so that the last delivery is
      // this one's.
      ASSERT_TRUE(recorder.waitFor(i + 1, 0)) << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<std::thread::id> threads = recorder.threads();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const bool atOnce = onlyWhileQuick ? steps[i].atOnceWhileQuick : steps[i].atOnce;
      EXPECT_EQ(threads[i] == std::this_thread::get_id(), atOnce) << "message " << i;
    }
    EXPECT_EQ(recorder.messages(), sent);
  }
}

// A delivery that never ends cannot make the queue grow without end: what
// does not fit is dropped, newest first, and counted once delivery resumes.
TEST(ofxMidiHandOff, AFullQueueDropsTheNewestAndCountsThem) {
  Recorder recorder(true);
  ofxMidiHandOff handOff;
  start(handOff, recorder);
  handOff.hand(0, {0xB0, 0, 0});
  recorder.waitUntilInDelivery();
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < ofxMidiHandOff::kMaxWaiting + extra; ++i) {
    handOff.hand(0, {0xB0, 1, static_cast<unsigned char>(i < ofxMidiHandOff::kMaxWaiting ? 1 : 2)});
  }
  recorder.release();
  ASSERT_TRUE(recorder.waitFor(1 + ofxMidiHandOff::kMaxWaiting, extra));
  const std::vector<Bytes> messages = recorder.messages();
  ASSERT_EQ(messages.size(), 1 + ofxMidiHandOff::kMaxWaiting);
  EXPECT_EQ(messages.back(), (Bytes{0xB0, 1, 1}));
  EXPECT_EQ(recorder.dropped(), extra);
}

// stop() lets the delivery under way end, drops what waits, and nothing is
// delivered after it has returned, whatever is pushed later.
TEST(ofxMidiHandOff, NothingIsDeliveredAfterStop) {
  Recorder recorder(true);
  ofxMidiHandOff handOff;
  start(handOff, recorder);
  handOff.hand(0, {0x90, 1, 1});
  recorder.waitUntilInDelivery();
  handOff.hand(0, {0x90, 2, 1});
  std::thread stopper([&] { handOff.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // stop() is waiting
  recorder.release();
  stopper.join();
  handOff.hand(0, {0x90, 3, 1});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.messages(), (std::vector<Bytes>{{0x90, 1, 1}}));
}

}  // namespace
