#pragma once

#include "TramontelControlStates.h"
#include "TramontelMappings.h"
#include "ofxOscMessage.h"
#include "ofxMidiDevices.h"
#include "ofxOscListeningSocket.h"

#include <oscpack/osc/OscReceivedElements.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

// The return path: receives OSC over UDP and plays each message that
// TramontelMidiFromOsc understands to the controller: to the return output
// of the program's MIDI devices (ofxMidiDevices::writeToReturnOutput; the
// device the address names, by its alias, when it names one, else the
// first).
//
// - A message on its own, or in a bundle whose time tag is 1 (immediately)
//   or in the past, is played at once, on the receiving thread.
// - A bundle with a time tag in the future (schedulers send ahead of time to
//   cancel network jitter) has its messages played at that time, in order,
//   by a thread of this object that keeps the waiting ones; nothing else
//   waits for them. A time tag more than kMaxAhead ahead is played at once,
//   said once on the console.
// - Every message played is remembered in the control state of its device
//   (TramontelControlStates::keyOfPlayed()), also when no output is open,
//   so that an output opened later gets it; a message for an alias no
//   device has is dropped. Each is logged in one
//   console line ("OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]") and
//   kept as the last message for the window.
// - Anything that cannot be played (a malformed packet, an unknown address,
//   wrong arguments, a value out of range) is dropped; drops are reported at
//   most once a second, with the last reason and how many were dropped.
//
// Owns the listening socket and the scheduling thread. Threads (see
// TramontelThreads.h): the main thread constructs, listens, stops and
// destroys, and reads the texts for the window; the socket's receiving
// thread parses and plays at once; the scheduling thread plays what waits
// and reports drops. Both write to the devices, never at the same time
// (writeMutex_); scheduleMutex_ guards the waiting messages, dropMutex_ the
// drop report, textMutex_ the window's texts. When both are held,
// scheduleMutex_ is taken first.
class TramontelOscIn {
 public:
  // Time tags further ahead than this are played at once.
  static constexpr std::chrono::seconds kMaxAhead{60};
  // At most this many scheduled messages wait; more are dropped.
  static constexpr std::size_t kMaxWaiting = 100000;
  // Drops are said at most this often.
  static constexpr std::chrono::seconds kDropReportInterval{1};

  // `states` and `devices` must outlive this object. Starts the scheduling
  // thread; does not listen yet. A message timed ahead is written half the
  // return output's delay (ofxMidiDevices::returnOutputDelay(), such as a
  // JACK period) before its time, so that it reaches the controller around
  // its time rather than up to a whole delay after it.
  TramontelOscIn(TramontelControlStates& states, ofxMidiDevices& devices);
  // Stops listening, then the scheduling thread (what still waits is not
  // played).
  ~TramontelOscIn();
  TramontelOscIn(const TramontelOscIn&) = delete;
  TramontelOscIn& operator=(const TramontelOscIn&) = delete;

  // From now on, a message that a mapping rule in force in `mappings`
  // takes (TramontelMappings::toMidi()) is played as the rule's MIDI
  // messages, each remembered and logged as a decoded one is; the others
  // are decoded as ever. Null (the default): no rules. `mappings` must
  // outlive this object. Any thread.
  void setMappings(TramontelMappings* mappings) { mappings_.store(mappings, std::memory_order_release); }

  // Listens on `address`:`port`, or stops listening when `port` is 0.
  // Prints one console line either way: where it listens (saying so when
  // every interface may play the controller), or why it cannot; returns
  // false in that case (the rest of the program runs on). Main thread.
  bool listen(const std::string& address, int port);

  // The window's text: where OSC input is received ("OSC In 127.0.0.1:9000")
  // or why it is not; empty when off. Main thread.
  std::string listeningText() const;

  // Copies the last message played ("played /midi/cc 1 7 0.500000 >> B0 07
  // 40", or "not sent (no output) ..."; at most 127 characters) into `text`
  // (128 bytes) and returns whether one was played since the last call.
  // Main thread.
  bool getLastMessage(char* text);

  // Parses one datagram from `from` (a text such as "127.0.0.1:5000") and
  // plays or schedules its messages: what the receiving thread does with
  // each datagram. Also for tests and the fuzzer. Never throws.
  void processPacket(const char* data, std::size_t size, const char* from);

  // Waits until no scheduled message waits any more, or `timeout` passes;
  // true when none waits. For tests.
  bool waitUntilScheduledPlayed(std::chrono::milliseconds timeout);

 private:
  using Clock = std::chrono::steady_clock;

  struct Scheduled {
    Clock::time_point due;
    std::uint64_t order;  // arrival order, for messages due at the same time
    std::vector<unsigned char> midi;
    std::string device;    // the alias the address named, or empty
    std::string stateKey;  // the key of its control state
    std::string line;  // the console line
    std::string text;  // the window's text
    bool operator>(const Scheduled& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };

  // A bundle and what it holds; a message, played at once when `due` is
  // Clock::time_point::min(), else scheduled for `due`.
  void processBundle(const osc::ReceivedBundle& bundle, const char* from);
  void processMessage(const osc::ReceivedMessage& message, Clock::time_point due, const char* from);
  // The MIDI messages of the mapping rules for `message` into
  // `mappedMidi_`; false when no rule takes it.
  bool mapToMidi(const osc::ReceivedMessage& message);
  // Plays or schedules one MIDI message of `message`, for the device
  // `device` (an alias, or empty).
  void deliver(const osc::ReceivedMessage& message, Clock::time_point due, const char* from,
               const std::vector<unsigned char>& midi, const std::string& device);
  // Writes, remembers, logs and shows one message.
  void play(const std::string& device, const std::string& stateKey, const unsigned char* midi, std::size_t size,
            const char* line, const char* text);
  void drop(const char* what, const char* reason);
  // Prints the drops not reported yet, when kDropReportInterval has passed
  // since the last report or `force`; true unless some are left to say.
  bool reportDrops(bool force);
  // When the drops not said yet are to be said; max() when there are none.
  Clock::time_point nextDropReport();
  // The scheduling thread.
  void runSchedule();

  TramontelControlStates& states_;
  ofxMidiDevices& devices_;
  ofxOscListeningSocket socket_;

  // The receiving thread's decoding buffers (their capacity kept).
  std::vector<unsigned char> midi_;
  std::string device_;
  // Set by setMappings(), read by the receiving thread.
  std::atomic<TramontelMappings*> mappings_{nullptr};
  // The receiving thread's buffers of the mapped path.
  ofxOscMessage mappedMessage_;
  TramontelMappings::Midi mappedMidi_;

  std::mutex writeMutex_;  // one write to the devices at a time

  std::mutex scheduleMutex_;
  std::condition_variable scheduleWake_;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<Scheduled>> waiting_;  // scheduleMutex_
  std::uint64_t nextOrder_ = 0;  // scheduleMutex_
  bool stopping_ = false;        // scheduleMutex_
  std::thread scheduler_;

  std::mutex dropMutex_;
  std::uint64_t dropsUnreported_ = 0;  // dropMutex_
  std::string lastDrop_;               // dropMutex_: what, and why
  Clock::time_point lastDropReport_;   // dropMutex_
  std::atomic<bool> saidFarAhead_{false};

  mutable std::mutex textMutex_;
  std::string listening_;   // textMutex_
  char lastMessage_[128] = {};  // textMutex_
  bool hasNewMessage_ = false;  // textMutex_
};
