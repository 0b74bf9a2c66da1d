#pragma once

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
// Where the system keeps each message for the reader until it is read (ALSA;
// see start()), a lone message (a knob turned, a key pressed: it comes
// kLoneGap or more after the one before, and nothing waits) is delivered at
// once on the library's thread instead, which saves it the delivery thread's
// wake-up; the messages that follow it within a burst come microseconds
// apart and are queued. (Under JACK even one slow delivery there would leave
// the rest of the cycle to be read in place after the source refilled it.)
// Either way every message is delivered once, in order, and never two at
// the same time.
//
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

  // Starts the delivery thread. `lonesAtOnce`: lone messages are delivered
  // on the producer's thread (see the class comment). Call at most once,
  // before any hand().
  void start(Delivery deliver, DropReport reportDrops, bool lonesAtOnce);

  // Takes one message from the producer: delivers a lone one at once (when
  // started so), or queues a copy and wakes the delivery thread if it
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
  void push(double deltatime, const std::vector<unsigned char>& bytes);
  // Whether a lone message may be delivered now on the producer's thread;
  // if so, marks it under way.
  bool claimLone();

  Delivery deliver_;
  DropReport reportDrops_;
  bool lonesAtOnce_ = false;
  std::mutex mutex_;
  std::condition_variable filled_;     // the delivery thread waits for messages
  std::condition_variable loneEnded_;  // stop() waits for a lone delivery
  Batch filling_;                  // guarded by mutex_
  bool waiting_ = false;           // guarded by mutex_: the thread sleeps
  bool batchUnderWay_ = false;     // guarded by mutex_
  bool loneUnderWay_ = false;      // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t dropped_ = 0;      // guarded by mutex_
  Batch batch_;                    // the delivery thread's own: being delivered
  std::thread thread_;
};
