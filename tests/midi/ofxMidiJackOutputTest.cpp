// This program's own MIDI output under JACK, on a private JACK server,
// played to the MIDI library's JACK inputs standing in for a controller's
// MIDI input.
#include "JackTestServer.h"
#include "ofxMidiJackClient.h"
#include "ofxMidiJackOutput.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiJackSession.h"
#include "ofxMidiQuiet.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Message = std::vector<unsigned char>;
using Messages = std::vector<Message>;
using Clock = std::chrono::steady_clock;

ofxMidiJackSession& session() { return ofxMidiJackSession::instance(); }

// Polls `condition` until it holds; false after `timeout` (a guard against a
// hang, not a speed requirement).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A system-exclusive message of `size` bytes in all whose body carries
// `number` (two 7-bit digits) and then a pattern.
Message sysex(std::size_t size, unsigned number = 0) {
  Message message(size);
  message.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < size; ++i) message[i] = static_cast<unsigned char>((i * 7) & 0x7F);
  if (size > 3) {
    message[1] = static_cast<unsigned char>(number & 0x7F);
    message[2] = static_cast<unsigned char>((number >> 7) & 0x7F);
  }
  message.back() = 0xF7;
  return message;
}

bool send(ofxMidiJackOutput& output, const Message& message) {
  return output.send(message.data(), message.size());
}

// A MIDI destination: the MIDI library's JACK input with a port of its own
// connected to nothing, recording every message it receives.
//
// Leaner than ofxMidiIn, whose hand-off to a delivery thread costs a lock
// and a wake-up per message: its callback only copies the message into its
// slot of a list sized beforehand, so that even under ThreadSanitizer it
// reads a cycle of thousands of messages quickly (the synchronous server
// waits for it).
//
// The callback runs on the MIDI library's JACK thread; it stores message
// number n, then publishes n + 1 in count_ (release); the test's thread
// reads only below count_ (acquire).
class Destination {
 public:
  static constexpr std::size_t kCapacity = 100000;  // messages kept at most

  // Opens the input's port; its name is the one destination that `watcher`
  // did not list before.
  explicit Destination(ofxMidiJackClient& watcher) : received_(kCapacity) {
    const std::vector<std::string> before = watcher.destinationNames();
    // Spaced from this process's other changes to JACK's graph, as the
    // program's own ports are.
    input_ = session().openLibraryClient(
        [] { return std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "RtMidi Input Client"); });
    input_->ignoreTypes(false, false, false);
    input_->setCallback(&Destination::onMessage, this);
    session().changeLibraryPorts([this] { input_->openVirtualPort("RtMidi Input"); });
    for (const std::string& name : watcher.destinationNames()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) portName = name;
    }
  }

  ~Destination() {
    session().changeLibraryPorts([this] { input_->closePort(); });
    session().closeLibraryClient(std::move(input_));
  }

  std::size_t count() const { return count_.load(std::memory_order_acquire); }

  // Waits until at least `count` messages have arrived; false after a
  // minute (a guard against a hang, not a speed requirement) or when more
  // arrived than there is room for.
  bool waitForCount(std::size_t count) const {
    return eventually([&] { return this->count() >= count; }, std::chrono::seconds(60)) &&
           !overflowed_.load();
  }

  // The messages received since the first `from`.
  Messages receivedSince(std::size_t from) const {
    const std::size_t end = count();
    if (from >= end) return {};
    return Messages(received_.begin() + static_cast<std::ptrdiff_t>(from),
                    received_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  // The last message received; empty before the first.
  Message last() const {
    const std::size_t end = count();
    return end == 0 ? Message() : received_[end - 1];
  }

  std::string portName;  // the input's full JACK name

 private:
  static void onMessage(double /*deltatime*/, std::vector<unsigned char>* message, void* self) {
    auto* destination = static_cast<Destination*>(self);
    const std::size_t n = destination->count_.load(std::memory_order_relaxed);
    if (n == kCapacity) {
      destination->overflowed_.store(true);
      return;
    }
    destination->received_[n] = *message;
    destination->count_.store(n + 1, std::memory_order_release);
  }

  std::vector<Message> received_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> overflowed_{false};
  std::unique_ptr<RtMidiIn> input_;
};

std::unique_ptr<Destination> makeDestination(ofxMidiJackClient& watcher) {
  return std::make_unique<Destination>(watcher);
}

// Connects `output` to `destination` and returns once messages flow there.
// JACK puts a connection in place at the start of a cycle: a message played
// in the cycle during which it was made can still follow the old
// connections. So probes (control change 127 with a counter) are played
// until the last one played has arrived; the ones before it that arrive at
// all have arrived by then, in order. False when the connection is refused
// or no probe arrives.
bool connectAndSettle(ofxMidiJackOutput& output, Destination& destination) {
  if (!output.connectTo(destination.portName)) return false;
  for (unsigned char attempt = 0; attempt < 10; ++attempt) {
    const Message probe = {0xB0, 0x7F, attempt};
    if (!send(output, probe)) return false;
    const bool arrived = eventually(
        [&] {
          return destination.last() == probe;
        },
        std::chrono::seconds(1));
    if (arrived) return true;
  }
  return false;
}

// A synchronous server: the tests check every message of cycles filled with
// thousands, which a busy machine would otherwise let a late reader or a
// late output garble (see JackTestServer::Mode).
class JackOutput : public testing::Test {
 protected:
  JackTestServer server{JackTestServer::Mode::Synchronous};  // first in, last out
  std::unique_ptr<ofxMidiJackClient> watcher = session().openClient("RtMidi Input Client");

  void SetUp() override { ASSERT_NE(watcher, nullptr); }

  bool listsSource(const std::string& portName) {
    const std::vector<std::string> sources = watcher->sourceNames();
    return std::find(sources.begin(), sources.end(), portName) != sources.end();
  }
};

TEST_F(JackOutput, OpensAPortOfItsOwnThatIsGoneOnceDestroyed) {
  auto first = ofxMidiJackOutput::open();
  ASSERT_NE(first, nullptr);
  auto second = ofxMidiJackOutput::open();  // the server renames its client
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->portName(), "RtMidi Output Client:RtMidi Output");
  ASSERT_NE(second->portName(), first->portName());
  EXPECT_EQ(watcher->sourceNames(), (std::vector<std::string>{first->portName(), second->portName()}));
  for (const auto* output : {first.get(), second.get()}) {
    SCOPED_TRACE(output->portName());
    EXPECT_TRUE(ofxMidiOwnPorts::isOwn(RtMidi::UNIX_JACK, output->portName()));
    EXPECT_TRUE(watcher->connectionsOf(output->portName()).empty());  // connected to nothing
  }

  const std::string secondName = second->portName();
  second.reset();
  EXPECT_FALSE(listsSource(secondName));
  EXPECT_FALSE(ofxMidiOwnPorts::isOwn(RtMidi::UNIX_JACK, secondName));
  EXPECT_TRUE(ofxMidiOwnPorts::isOwn(RtMidi::UNIX_JACK, first->portName()));
}

// One batch, queued at once: 1-, 2- and 3-byte messages and system-exclusive
// messages of a few hundred bytes and more, some of which wrap around the
// ring's end on later rounds.
TEST_F(JackOutput, PlaysEveryMessageWholeAndInOrder) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  ASSERT_TRUE(connectAndSettle(*output, *destination));

  const Messages batch = {{0xF8},           {0xC5, 0x0A}, {0x93, 0x40, 0x7F}, sysex(300, 1),
                          {0xF2, 0x10, 0x20}, sysex(5, 2),  {0xFE},             sysex(4000, 3),
                          {0xB0, 0x07, 0x00}, sysex(777, 4)};
  std::size_t batchBytes = 0;
  for (const Message& message : batch) batchBytes += message.size() + 4;
  // Enough rounds for the queue to wrap around the ring's end more than once.
  const std::size_t rounds = 3 * output->maxMessageSize() / batchBytes + 1;
  for (std::size_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = destination->count();
    for (const Message& message : batch) ASSERT_TRUE(send(*output, message));
    ASSERT_TRUE(destination->waitForCount(before + batch.size()));
    EXPECT_EQ(destination->receivedSince(before), batch);
  }
}

// Queued far faster than cycles come, and more than one cycle's port buffer
// holds (on the test server about 2,700 short messages, or 32 KiB): the rest
// waits for the next cycles, none is lost or moved.
TEST_F(JackOutput, PlaysABurstLargerThanACycleCompleteAndInOrder) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  ASSERT_TRUE(connectAndSettle(*output, *destination));

  const struct {
    const char* what;
    int count;
    Message (*message)(int i);
  } cases[] = {
      // Message i carries i in its channel and two data bytes.
      {"short messages", 6000,
       [](int i) -> Message {
         return {static_cast<unsigned char>(0x90 | (i >> 14)), static_cast<unsigned char>(i & 0x7F),
                 static_cast<unsigned char>((i >> 7) & 0x7F)};
       }},
      {"system-exclusive messages", 150, [](int i) { return sysex(400, static_cast<unsigned>(i)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Messages burst;
    for (int i = 0; i < c.count; ++i) burst.push_back(c.message(i));
    const std::size_t before = destination->count();
    for (const Message& message : burst) ASSERT_TRUE(send(*output, message));
    ASSERT_TRUE(destination->waitForCount(before + burst.size()))
        << "received " << destination->count() - before;
    const Messages received = destination->receivedSince(before);
    ASSERT_EQ(received.size(), burst.size());
    const auto wrong = std::mismatch(received.begin(), received.end(), burst.begin());
    EXPECT_TRUE(wrong.first == received.end())
        << "first difference at message " << (wrong.first - received.begin());
  }
}

TEST_F(JackOutput, ConnectingMovesTheConnectionToTheNewDestination) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto first = makeDestination(*watcher);
  auto second = makeDestination(*watcher);
  ASSERT_NE(first->portName, second->portName);

  ASSERT_TRUE(connectAndSettle(*output, *first));
  EXPECT_TRUE(output->isConnectedTo(first->portName));
  EXPECT_FALSE(output->isConnectedTo(second->portName));
  ASSERT_TRUE(connectAndSettle(*output, *second));
  EXPECT_TRUE(output->isConnectedTo(second->portName));
  EXPECT_FALSE(output->isConnectedTo(first->portName));
  EXPECT_EQ(watcher->connectionsOf(output->portName()), (std::vector<std::string>{second->portName}));
  // Connecting again to the same destination keeps it, alone.
  EXPECT_TRUE(output->connectTo(second->portName));
  EXPECT_EQ(watcher->connectionsOf(output->portName()), (std::vector<std::string>{second->portName}));

  const std::size_t firstHad = first->count();
  const std::size_t before = second->count();
  const Messages played = {{0x90, 60, 100}, sysex(200), {0x80, 60, 0}};
  for (const Message& message : played) ASSERT_TRUE(send(*output, message));
  ASSERT_TRUE(second->waitForCount(before + played.size()));
  EXPECT_EQ(second->receivedSince(before), played);
  EXPECT_EQ(first->count(), firstHad);
}

TEST_F(JackOutput, ARefusedConnectionLeavesThePortConnectedToNothing) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  ASSERT_TRUE(connectAndSettle(*output, *destination));

  const struct {
    const char* what;
    std::string name;
  } refused[] = {
      {"no such port", "nobody:nothing"},
      {"a source, not a destination", output->portName()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(output->connectTo(destination->portName));
    ofxMidiQuiet quiet;  // the JACK client library says why
    EXPECT_FALSE(output->connectTo(c.name));
    EXPECT_FALSE(output->isConnectedTo(destination->portName));
    EXPECT_TRUE(watcher->connectionsOf(output->portName()).empty());
  }
}

TEST_F(JackOutput, IsNoLongerConnectedOnceTheDestinationIsGone) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  const std::string gone = destination->portName;
  ASSERT_TRUE(connectAndSettle(*output, *destination));
  ASSERT_TRUE(output->isConnectedTo(gone));

  destination.reset();  // its client closes
  EXPECT_FALSE(output->isConnectedTo(gone));
  EXPECT_TRUE(watcher->connectionsOf(output->portName()).empty());
  // And the output still plays to a new destination.
  auto next = makeDestination(*watcher);
  EXPECT_TRUE(connectAndSettle(*output, *next));
}

TEST_F(JackOutput, RefusesAMessageLargerThanTheRingAtOnce) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  const Message tooLarge = sysex(output->maxMessageSize() + 1);
  const Message farTooLarge = sysex(1 << 20);
  for (int i = 0; i < 3; ++i) {  // refused every time, with the ring empty
    EXPECT_FALSE(send(*output, tooLarge));
    EXPECT_FALSE(send(*output, farTooLarge));
  }
  EXPECT_GE(output->maxMessageSize(), 60000u);  // the ring is 64 KiB
}

// The ring fills when messages come faster than the cycles take them out
// (here 1 KiB messages: the ring holds about 64 of them, a cycle's port
// buffer about 32): send then refuses at once, and every message it took
// is played, in order, and none that it refused.
TEST_F(JackOutput, RefusesWhatTheFullRingCannotHoldAndLosesNothingItTook) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  ASSERT_TRUE(connectAndSettle(*output, *destination));

  const std::size_t before = destination->count();
  Messages accepted;
  int refusals = 0;
  for (unsigned i = 0; i < 100000 && refusals < 3; ++i) {
    const Message message = sysex(1000, i);
    if (send(*output, message)) {
      accepted.push_back(message);
    } else {
      ++refusals;
    }
  }
  ASSERT_EQ(refusals, 3) << "the ring never filled";
  ASSERT_TRUE(destination->waitForCount(before + accepted.size()));
  // A message after the last one accepted: none more arrives in between.
  const Message last = {0xB0, 0x01, 0x02};
  ASSERT_TRUE(eventually([&] { return send(*output, last); }));
  accepted.push_back(last);
  ASSERT_TRUE(destination->waitForCount(before + accepted.size()));
  EXPECT_EQ(destination->receivedSince(before), accepted);
}

// A message too large for any cycle's port buffer (the test server's holds
// 32 KiB) but not for the ring is taken, yet can never be played: it is
// dropped there rather than holding up what follows.
TEST_F(JackOutput, DropsAMessageNoCycleCanHoldAndPlaysTheNextOnes) {
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto destination = makeDestination(*watcher);
  ASSERT_TRUE(connectAndSettle(*output, *destination));

  const std::size_t before = destination->count();
  ASSERT_TRUE(send(*output, sysex(40000)));
  const Messages after = {{0x90, 1, 2}, sysex(300)};
  for (const Message& message : after) ASSERT_TRUE(send(*output, message));
  ASSERT_TRUE(destination->waitForCount(before + after.size()));
  EXPECT_EQ(destination->receivedSince(before), after);
}

// The MIDI library's own JACK output freed its ring while its process
// callback could still read it. Here a producer thread keeps the ring full
// (send refusing) so that every cycle reads it, the owner destroys the
// output the moment the producer has stopped, while the server runs and
// plays on. send() and destruction never overlap (one producer, and the
// owner stops it first); the process callback is what runs meanwhile.
// Under ThreadSanitizer the library's order (the ring freed before the
// client is deactivated) is reported here at every run.
TEST_F(JackOutput, IsDestroyedCleanlyWhileItsRingIsFullAndTheServerRuns) {
  auto destination = makeDestination(*watcher);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto output = ofxMidiJackOutput::open();
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(connectAndSettle(*output, *destination));
    const std::string name = output->portName();

    std::atomic<bool> stop{false};
    std::atomic<int> refusals{0};
    std::thread producer([&] {
      const Message message = sysex(700, static_cast<unsigned>(round));
      while (!stop.load()) {
        if (!send(*output, message)) refusals.fetch_add(1);
      }
    });
    const std::size_t seen = destination->count();
    // Playing, and refusing: the ring is full at every cycle.
    const bool busy = eventually(
        [&] { return refusals.load() > 100 && destination->count() > seen + 100; });
    stop.store(true);
    producer.join();
    ASSERT_TRUE(busy);
    output.reset();

    EXPECT_FALSE(listsSource(name));
    EXPECT_FALSE(ofxMidiOwnPorts::isOwn(RtMidi::UNIX_JACK, name));
  }
  ASSERT_TRUE(server.isRunning());
  EXPECT_FALSE(session().serverHasStopped());
}

// A stopped server: sending fills the ring (no cycle empties it) and then
// refuses at once; no output opens while the old one is open; once it is
// closed a restarted server takes a new one.
TEST(JackOutputServerStop, SendsWithoutBlockingAndReopensOnceTheServerIsBack) {
  JackTestServer server;
  auto output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  {
    ofxMidiQuiet quiet;  // the JACK client library's complaints
    server.stop();
    ASSERT_TRUE(eventually([] { return session().serverHasStopped(); }));
    EXPECT_EQ(ofxMidiJackOutput::open(), nullptr);

    const Message message = {0x90, 60, 100};
    const std::size_t fits = output->maxMessageSize() / (message.size() + 4) + 1;
    std::size_t accepted = 0;
    while (accepted <= fits && send(*output, message)) ++accepted;
    EXPECT_LE(accepted, fits);
    EXPECT_FALSE(send(*output, message));
    output.reset();
  }
  EXPECT_FALSE(session().serverHasStopped());

  server.restart();
  output = ofxMidiJackOutput::open();
  ASSERT_NE(output, nullptr);
  auto watcher = session().openClient("RtMidi Input Client");
  ASSERT_NE(watcher, nullptr);
  auto destination = makeDestination(*watcher);
  EXPECT_TRUE(connectAndSettle(*output, *destination));
}

TEST(JackOutputNoServer, OpensNothingWhenNoServerAnswers) {
  ASSERT_TRUE(JackTestServer::isolateJackFiles());
  const char* previous = std::getenv("JACK_DEFAULT_SERVER");
  const std::string kept = previous != nullptr ? previous : "";
  const std::string absent = "tramontel-no-server-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  {
    ofxMidiQuiet quiet;
    EXPECT_EQ(ofxMidiJackOutput::open(), nullptr);
  }
  if (previous != nullptr) {
    ::setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}

}  // namespace
