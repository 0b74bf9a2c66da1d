// This program's MIDI input under JACK (ofxMidiIn on JACK) read from a JACK
// source of the test's own that writes given events in given cycles, on a
// private asynchronous JACK server.
#include "ChildProcess.h"
#include "JackTestServer.h"
#include "ofxMidiIn.h"
#include "ofxMidiJackClient.h"
#include "ofxMidiJackInputClient.h"
#include "ofxMidiJackSession.h"
#include "ofxMidiListener.h"

#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Message = std::vector<unsigned char>;
using Messages = std::vector<Message>;

// A JACK source in a process of its own (tests/support/jack_cycle_writer)
// that, from start() on, writes the events of `cycles`, one entry per cycle,
// each event at frame offset 0, 1, 2... of its cycle; then nothing.
class CycleSource {
 public:
  explicit CycleSource(const std::vector<Messages>& cycles)
      : writer_({JACK_CYCLE_WRITER, "cycle-source"}, ChildProcess::Output::Channel), cycles_(cycles) {
    const std::string ready = writer_.readLine();
    if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("the source did not start");
    portName_ = ready.substr(6);
  }

  const std::string& portName() const { return portName_; }
  // Starts writing (once the input is connected).
  void start() {
    for (const Messages& cycle : cycles_) {
      std::string line;
      for (const Message& message : cycle) {
        line += ' ';
        for (unsigned char byte : message) {
          static const char digits[] = "0123456789abcdef";
          line += digits[byte >> 4];
          line += digits[byte & 0x0F];
        }
      }
      writer_.writeLine(line.empty() ? "-" : line);
    }
    writer_.writeLine("go");
  }
  // Whether every cycle has been written: waits for it.
  bool isDone() { return writer_.readLine() == "done"; }

 private:
  ChildProcess writer_;
  std::vector<Messages> cycles_;
  std::string portName_;
};

// Keeps every message's bytes; takes `slowness` over the messages that
// `isSlow` picks, as a listener busy with other work would.
class SlowRecorder : public ofxMidiListener {
 public:
  SlowRecorder(std::chrono::milliseconds slowness, bool (*isSlow)(const Message&))
      : slowness_(slowness), isSlow_(isSlow) {}

  void newMidiMessage(ofxMidiEventArgs& args) override {
    const Message message(args.bytes, args.bytes + args.size);
    if (isSlow_ != nullptr && isSlow_(message)) std::this_thread::sleep_for(slowness_);
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    arrived_.notify_all();
  }
  // The messages once `count` have come, or after a time long enough for
  // any (a guard against a hang).
  Messages waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
    // Any that would come beyond the expected ones.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.lock();
    return messages_;
  }
  // The messages so far.
  Messages messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  const std::chrono::milliseconds slowness_;
  bool (*const isSlow_)(const Message&);
  std::mutex mutex_;
  std::condition_variable arrived_;
  Messages messages_;  // guarded by mutex_
};

// Note-on number n: its note and velocity carry n's two 7-bit digits.
Message numbered(unsigned n) {
  return {0x90, static_cast<unsigned char>(n & 0x7F), static_cast<unsigned char>((n >> 7) & 0x7F)};
}

unsigned numberOf(const Message& message) { return message[1] | (message[2] << 7); }

// `count` cycles of `perCycle` numbered note-ons each, counting from 0; all
// of them, in order, in `expected`.
std::vector<Messages> numberedCycles(unsigned count, unsigned perCycle, Messages& expected) {
  std::vector<Messages> cycles(count);
  for (unsigned n = 0; n < count * perCycle; ++n) {
    cycles[n / perCycle].push_back(numbered(n));
    expected.push_back(numbered(n));
  }
  return cycles;
}

// "N received: R repeated, O out of order, M missing" of numbered messages
// 0 .. `sent` - 1.
std::string tally(const Messages& received, unsigned sent) {
  std::vector<unsigned> seen(sent, 0);
  unsigned repeated = 0, outOfOrder = 0, missing = 0;
  long last = -1;
  for (const Message& message : received) {
    const unsigned n = numberOf(message);
    if (n < sent && seen[n]++ > 0) ++repeated;
    if (static_cast<long>(n) < last) ++outOfOrder;
    last = n;
  }
  for (unsigned count : seen) missing += count == 0;
  return std::to_string(received.size()) + " received: " + std::to_string(repeated) + " repeated, " +
         std::to_string(outOfOrder) + " out of order, " + std::to_string(missing) + " missing";
}

// The input opened unconnected, then the source connected to it by name, as
// the device does under JACK.
void connect(ofxMidiIn& input, CycleSource& source) {
  auto lister = ofxMidiJackSession::instance().openClient("lister");
  ASSERT_TRUE(lister);
  input.openUnconnectedPort();
  const std::string own = input.ownJackPortName();
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(lister->connectPorts(source.portName(), own));
}

// What `recorder` gets of `source` through an input connected as above,
// once `count` messages have come (or the recorder gave up waiting).
void readThrough(CycleSource& source, SlowRecorder& recorder, std::size_t count, Messages& received) {
  ofxMidiIn input(RtMidi::UNIX_JACK);
  ASSERT_TRUE(input.isAvailable());
  input.addListener(&recorder);
  ASSERT_NO_FATAL_FAILURE(connect(input, source));
  source.start();
  received = recorder.waitFor(count);
}

// The fault this input's own JACK client mends: a listener slower than a
// cycle over some messages (under load any is) kept the MIDI library's JACK
// input in the cycle's process callback, which read the rest of the cycle in
// place from the source's buffer after the source had refilled it for the
// next cycle: messages came twice, out of order, or not at all. Every one
// comes once and in order.
TEST(ofxMidiInOnJackInput, EveryMessageOnceAndInOrderWhileTheSourceRefillsItsBuffer) {
  JackTestServer server;  // asynchronous: a late reader does not hold the source
  constexpr unsigned kCycles = 60;
  constexpr unsigned kPerCycle = 8;
  Messages expected;
  CycleSource source(numberedCycles(kCycles, kPerCycle, expected));
  // The first message of every fourth cycle takes longer than a period of
  // the test server (1024 frames at 48 kHz: 21 ms).
  SlowRecorder recorder(std::chrono::milliseconds(30), [](const Message& message) {
    return numberOf(message) % (4 * kPerCycle) == 0;
  });
  Messages received;
  ASSERT_NO_FATAL_FAILURE(readThrough(source, recorder, expected.size(), received));
  EXPECT_TRUE(received == expected) << tally(received, kCycles * kPerCycle);
  EXPECT_TRUE(source.isDone());
}

// Cycles of one message, which the input hands on from JACK's process
// thread when its reader thread is idle, between cycles of several, which
// go through the ring: the two ways take turns, in order, also while the
// listener is slow, and a system-exclusive message cut across cycles of one
// event each comes whole.
TEST(ofxMidiInOnJackInput, LoneMessagesAndCyclesOfSeveralKeepTheirOrder) {
  JackTestServer server;
  std::vector<Messages> cycles;
  Messages expected;
  unsigned n = 0;
  for (unsigned cycle = 0; cycle < 90; ++cycle) {
    cycles.emplace_back();
    for (unsigned i = 0; i < (cycle % 3 == 2 ? 5u : 1u); ++i) {
      cycles.back().push_back(numbered(n));
      expected.push_back(numbered(n++));
    }
  }
  const Message sysex = {0xF0, 0x7D, 1, 2, 3, 4, 0xF7};
  cycles.push_back({{0xF0, 0x7D}});
  cycles.push_back({{1, 2}});
  cycles.push_back({{3, 4, 0xF7}});
  expected.push_back(sysex);
  CycleSource source(cycles);
  // Every seventh message takes longer than a period (21 ms).
  SlowRecorder recorder(std::chrono::milliseconds(25), [](const Message& message) {
    return message[0] == 0x90 && numberOf(message) % 7 == 0;
  });
  Messages received;
  ASSERT_NO_FATAL_FAILURE(readThrough(source, recorder, expected.size(), received));
  EXPECT_TRUE(received == expected) << tally(received, n);
  EXPECT_TRUE(source.isDone());
}

// What one message is made of across the source's events of one cycle: a
// system-exclusive message cut into events comes whole, as the MIDI
// library's JACK input put it together.
TEST(ofxMidiInOnJackInput, PutsTogetherSystemExclusiveMessagesCutIntoEvents) {
  struct Case {
    const char* what;
    Messages events;
    Messages expected;
  };
  const Message big = [] {
    Message message(2000, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
  }();
  const std::vector<Case> cases = {
      {"whole", {{0xF0, 1, 2, 0xF7}, {0xB0, 7, 9}}, {{0xF0, 1, 2, 0xF7}, {0xB0, 7, 9}}},
      {"cut in three", {{0xF0, 1}, {2, 3}, {4, 0xF7}, {0xC0, 5}}, {{0xF0, 1, 2, 3, 4, 0xF7}, {0xC0, 5}}},
      {"large", {big, {0x80, 60, 0}}, {big, {0x80, 60, 0}}},
  };
  JackTestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleSource source({c.events});
    SlowRecorder recorder(std::chrono::milliseconds(0), nullptr);
    Messages received;
    ASSERT_NO_FATAL_FAILURE(readThrough(source, recorder, c.expected.size(), received));
    EXPECT_EQ(received, c.expected);
    EXPECT_TRUE(source.isDone());
  }
}

// Every input is a port of the one client, the first "RtMidi Input" as a
// single device's always was, the others numbered from the lowest number
// free; an input closed gives its number to the next.
TEST(ofxMidiInOnJackInput, EveryInputIsAPortOfOneClientNumberedFromTheLowestFree) {
  JackTestServer server;
  const std::string client = std::string(ofxMidiJackInputClient::kClientName) + ":";
  auto opened = [] {
    auto input = std::make_unique<ofxMidiIn>(RtMidi::UNIX_JACK);
    input->openUnconnectedPort();
    return input;
  };
  std::vector<std::unique_ptr<ofxMidiIn>> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(opened());
  EXPECT_EQ(inputs[0]->ownJackPortName(), client + "RtMidi Input");
  EXPECT_EQ(inputs[1]->ownJackPortName(), client + "RtMidi Input 2");
  EXPECT_EQ(inputs[2]->ownJackPortName(), client + "RtMidi Input 3");
  inputs[1].reset();
  EXPECT_EQ(opened()->ownJackPortName(), client + "RtMidi Input 2");
  inputs[0].reset();
  inputs.push_back(opened());
  EXPECT_EQ(inputs.back()->ownJackPortName(), client + "RtMidi Input");

  auto lister = ofxMidiJackSession::instance().openClient("lister");
  ASSERT_TRUE(lister);
  for (const std::string& name : lister->destinationNames()) {
    if (name.find("RtMidi") != std::string::npos) {
      EXPECT_EQ(name.rfind(client, 0), 0u) << name;
    }
  }
}

// Whether `received` holds distinct numbered messages in rising order.
bool risesOnce(const Messages& received) {
  for (std::size_t i = 1; i < received.size(); ++i) {
    if (numberOf(received[i]) <= numberOf(received[i - 1])) return false;
  }
  return true;
}

// Ports added and taken away while the client runs, each connected to the
// same flowing source as an input that stays: the input that stays misses,
// repeats and reorders nothing, and each passing one gets what came while it
// was connected once and in order. (A port's ring freed while the process
// callback still wrote to it, or a slot published before its port, shows
// here, under the sanitizers above all.)
TEST(ofxMidiInOnJackInput, PortsComingAndGoingLeaveAFlowingInputWhole) {
  JackTestServer server;
  constexpr unsigned kCycles = 200;
  constexpr unsigned kPerCycle = 4;
  Messages expected;
  CycleSource source(numberedCycles(kCycles, kPerCycle, expected));
  SlowRecorder staying(std::chrono::milliseconds(0), nullptr);
  ofxMidiIn input(RtMidi::UNIX_JACK);
  input.addListener(&staying);
  ASSERT_NO_FATAL_FAILURE(connect(input, source));
  source.start();

  std::vector<std::unique_ptr<SlowRecorder>> recorders;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(source.isDone());
    done.store(true);
  });
  for (int round = 0; !done.load(); ++round) {
    // One passing input, then two, the first of them closed first.
    std::vector<std::unique_ptr<ofxMidiIn>> passing;
    for (int i = 0; i <= round % 2; ++i) {
      recorders.push_back(std::make_unique<SlowRecorder>(std::chrono::milliseconds(0), nullptr));
      passing.push_back(std::make_unique<ofxMidiIn>(RtMidi::UNIX_JACK));
      passing.back()->addListener(recorders.back().get());
      ASSERT_NO_FATAL_FAILURE(connect(*passing.back(), source));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    passing.clear();
  }
  waiter.join();
  const Messages received = staying.waitFor(expected.size());
  EXPECT_TRUE(received == expected) << tally(received, kCycles * kPerCycle);
  std::size_t heard = 0;
  for (const auto& recorder : recorders) {
    const Messages passed = recorder->messages();
    heard += !passed.empty();
    EXPECT_TRUE(risesOnce(passed)) << tally(passed, kCycles * kPerCycle);
  }
  EXPECT_GT(heard, 0u) << "no passing input heard the source";
}

}  // namespace
