#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Carries MIDI messages from the MIDI library's thread to a delivery thread
// of its own, in order, so that the library's thread only copies bytes.
//
// Why: the library's thread is the one that empties the MIDI system's own
// buffers, and it calls back once per message. Under JACK it does so from the
// client's process callback while it reads the cycle's messages in place from
// the source's buffer: a callback that does real work (text, a datagram, a
// console line) keeps the cycle open long enough for the source to clear and
// refill that buffer, and the library then hands over the next cycle's
// messages (repeats) or misses the rest of this one (losses); JACK also asks
// process callbacks not to make system calls. Under ALSA the client's input
// queue in the kernel holds 200 events (the library has no setting for it)
// and, when it overflows, is emptied whole. Copying keeps both short.
//
// Owns the delivery thread and two batches of messages: the one being filled
// and the one being delivered. Their slots keep their capacity, so pushing
// allocates only while the batches grow to the largest burst seen.
// Threads: start() and stop() on the owning thread; push() on one producer
// thread (the MIDI library's); the delivery function on the delivery thread
// only. `filling_`, `waiting_`, `stopping_` and `dropped_` are guarded by
// `mutex_`; the batch being delivered belongs to the delivery thread.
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

  // Starts the delivery thread. Call at most once, before any push().
  void start(Delivery deliver, DropReport reportDrops);

  // Queues a copy of the message and wakes the delivery thread if it sleeps.
  // Does nothing once stop() has begun. Never blocks on a delivery.
  void push(double deltatime, const std::vector<unsigned char>& bytes);

  // Ends the delivery thread: a delivery under way finishes, messages still
  // waiting are dropped. Afterwards the delivery function is never called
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

  void run(const Delivery& deliver, const DropReport& reportDrops);

  std::mutex mutex_;
  std::condition_variable filled_;
  Batch filling_;                  // guarded by mutex_
  bool waiting_ = false;           // guarded by mutex_: the thread sleeps
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t dropped_ = 0;      // guarded by mutex_
  Batch delivering_;               // the delivery thread's own
  std::thread thread_;
};
