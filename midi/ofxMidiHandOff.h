#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Carries MIDI messages from the MIDI library's thread to a delivery thread
// of its own, in order, so that the library's thread only copies bytes while
// messages come in bursts.
//
// Why: the producer is the thread that empties the MIDI system's own
// buffers, and it calls once per message: under ALSA the reader of this
// program's own ALSA input (ofxMidiAlsaInput), which empties one queue in
// the kernel for every controller; under JACK the reader thread of this program's own
// JACK input (ofxMidiJackInput), whose ring buffer is emptied by nothing
// else, or JACK's process thread for a lone message; under WinMM the MIDI
// library's thread. Copying keeps them short.
//
// A lone message (a knob turned, a key pressed: it comes kLoneGap or more
// after the one before, and nothing waits) is delivered at once on the
// producer's thread instead, which saves it the delivery thread's wake-up
// (measured through JACK: 40 to 56 us from the library's callback to the
// datagram's send with the wake-up, 9 to 13 us without). The messages that
// follow it within a burst come microseconds apart and are queued, so the
// producer is back for them after one delivery. With a quickDelivery limit
// (kQuickDelivery) it does so only while deliveries are quick: a listener
// that took longer over its last message gets the next lone one on the
// delivery thread, for a producer that must not be held up long (JACK's
// process thread, on which the JACK input hands a lone message on itself).
// ALSA's sequencer keeps each event for the reader until it is read, so one
// delivery there, however slow, loses nothing (kAnyDelivery). Either way every message is delivered once, in order,
// and never two at the same time.
//
// Threads: hand() on the MIDI library's thread (one producer); the
// deliveries on that thread or the delivery thread; start() and stop() on
// the thread that owns the input.
class ofxMidiHandOff {
 public:
  using Delivery = std::function<void(double deltatime, const std::vector<unsigned char>& bytes)>;
  // Called on the delivery thread, after a batch, with the number of messages
  // dropped since the last call (when the queue was full); 0 is not reported.
  using DropReport = std::function<void(std::uint64_t dropped)>;

  // Messages waiting at most: a listener that falls this far behind loses
  // the newest ones (and they are counted) rather than the memory growing
  // without end.
  static constexpr std::size_t kMaxWaiting = 65536;

  ofxMidiHandOff() = default;
  // Stops the thread if it runs.
  ~ofxMidiHandOff();

  ofxMidiHandOff(const ofxMidiHandOff&) = delete;
  ofxMidiHandOff& operator=(const ofxMidiHandOff&) = delete;

  // The time since the message before (the library's delta time) from which
  // a message with nothing waiting is a lone one: far longer than the gap
  // within a burst, shorter than a key pressed twice.
  static constexpr double kLoneGap = 0.001;

  // The longest delivery after which a lone message is still delivered on
  // the producer's thread under JACK: far longer than a quick listener
  // takes (about 15 us for the bridge's, text and console line included),
  // far shorter than a JACK cycle (1.33 ms at 64 frames and 48 kHz, 0.67 ms
  // at 32).
  static constexpr std::chrono::nanoseconds kQuickDelivery{100000};
  // Any delivery: lone messages are delivered at once whatever the last
  // delivery took (ALSA).
  static constexpr std::chrono::nanoseconds kAnyDelivery = std::chrono::nanoseconds::max();

  // Starts the delivery thread. A lone message is delivered at once only
  // while the last delivery took at most `quickDelivery` (see the class
  // comment). Call at most once, before any hand().
  void start(Delivery deliver, DropReport reportDrops, std::chrono::nanoseconds quickDelivery);

  // Takes one message from the producer: delivers a lone one at once (while
  // deliveries are quick), or queues a copy and wakes the delivery thread if it
  // sleeps. Does nothing once stop() has begun. Never waits for the
  // delivery thread's deliveries.
  void hand(double deltatime, const std::vector<unsigned char>& bytes);

  // Ends the delivery thread: a delivery under way (on either thread)
  // finishes, messages still waiting are dropped. Afterwards the delivery function is never called
  // again. Must not be called from the delivery thread. Idempotent.
  void stop();

 private:
  struct Message {
    double deltatime = 0;
    std::vector<unsigned char> bytes;
  };
  struct Batch {
    std::vector<Message> slots;
    std::size_t count = 0;
  };

  void run();
  // Delivers one message and, unless any delivery is quick enough
  // (kAnyDelivery), records how long it took.
  void deliverTimed(double deltatime, const std::vector<unsigned char>& bytes);
  void push(double deltatime, const std::vector<unsigned char>& bytes);
  // Whether a lone message may be delivered now on the producer's thread
  // (nothing queued or under way, the last delivery quick);
  // if so, marks it under way.
  bool claimLone();

  Delivery deliver_;
  DropReport reportDrops_;
  std::chrono::nanoseconds quickDelivery_ = kAnyDelivery;
  std::mutex mutex_;
  std::condition_variable filled_;     // the delivery thread waits for messages
  std::condition_variable loneEnded_;  // stop() waits for a lone delivery
  Batch filling_;                  // guarded by mutex_
  bool waiting_ = false;           // guarded by mutex_: the thread sleeps
  bool batchUnderWay_ = false;     // guarded by mutex_
  bool loneUnderWay_ = false;      // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t dropped_ = 0;      // guarded by mutex_
  // Written after each delivery, on the thread that made it; deliveries
  // never overlap, and claimLone reads it only when none is under way.
  std::atomic<std::int64_t> lastDeliveryNanos_{0};
  Batch batch_;                    // the delivery thread's own: being delivered
  std::thread thread_;
};
