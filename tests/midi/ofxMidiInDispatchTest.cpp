// Decoding, the verbose dump and listener dispatch, driven directly through
// the delivery entry point (no MIDI system needed).
#include "RecordingListener.h"
#include "ofxMidiIn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds messages to ofxMidiIn on the test's own thread and checks the outcome as soon as
// manageNewMessage() returns. Each table row pairs raw bytes with the event and the stdout text
// they must give, and the first test runs it on a fresh input and listener. The second test has
// its listeners share one log, so the order of names in it shows the order of the calls, while
// registrations change between messages and during one.
struct DecodeCase {
  const char* what;
  std::vector<unsigned char> bytes;
  double deltatime;
  bool verbose;
  // When false, no event may arrive and `expected` is not looked at.
  bool dispatched;
  ofxMidiEventArgs expected;  // port, channel, status, byteOne, byteTwo, timestamp
  std::string dump;
};

// Status is the first byte's high half and channel its low half plus one: 0x93 gives 144 and 4.
// System messages split the same way, so 0xF8 gives 240 and 9. The six-byte message leaves both
// data bytes 0, though the three-byte 0xF2 fills them.
const DecodeCase decodeCases[] = {
    {"note on", {0x93, 0x40, 0x7F}, 0.25, true, true, {0, 4, 144, 64, 127, 0.25},
     "num bytes: 3 Byte 0 = 147,  Byte 1 = 64,  Byte 2 = 127, stamp = 0.25\n"},
    {"program change leaves byteTwo 0", {0xC5, 0x0A}, 0.0, true, true, {0, 6, 192, 10, 0, 0.0},
     "num bytes: 2 Byte 0 = 197,  Byte 1 = 10, stamp = 0\n"},
    {"timing clock", {0xF8}, 0.001, true, true, {0, 9, 240, 0, 0, 0.001},
     "num bytes: 1 Byte 0 = 248, stamp = 0.001\n"},
    {"active sensing, stamp to six digits", {0xFE}, 1.23456789, true, true,
     {0, 15, 240, 0, 0, 1.23456789}, "num bytes: 1 Byte 0 = 254, stamp = 1.23457\n"},
    {"system exclusive of six bytes", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 0.5, true, true,
     {0, 1, 240, 0, 0, 0.5},
     "num bytes: 6 Byte 0 = 240,  Byte 1 = 126,  Byte 2 = 127,  Byte 3 = 6,  Byte 4 = 1, "
     " Byte 5 = 247, stamp = 0.5\n"},
    {"song position fills both data bytes", {0xF2, 0x10, 0x20}, 2.0, true, true,
     {0, 3, 240, 16, 32, 2.0}, "num bytes: 3 Byte 0 = 242,  Byte 1 = 16,  Byte 2 = 32, stamp = 2\n"},
    {"empty message: no event, no line end", {}, 0.0, true, false, {}, "num bytes: 0"},
    {"not verbose: no dump", {0xB0, 0x07, 0x64}, 0.0, false, true, {0, 1, 176, 7, 100, 0.0}, ""},
};

TEST(ofxMidiInDispatch, DecodesEachKindOfMessageAndDumpsItWhenVerbose) {
  for (const DecodeCase& c : decodeCases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    ofxMidiIn input;
    input.addListener(&listener);
    input.setVerbose(c.verbose);
    // The table is const and the call takes a pointer to a mutable vector, hence a copy, which
    // also gives the address compared below.
    std::vector<unsigned char> bytes = c.bytes;

    testing::internal::CaptureStdout();
    input.manageNewMessage(c.deltatime, &bytes);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.dump);

    const auto events = listener.events();
    // Stops the test on a wrong count, before events[0] is read.
    ASSERT_EQ(events.size(), c.dispatched ? 1u : 0u);
    if (!c.dispatched) continue;
    // The raw message is the library's own vector, seen whole during the dispatch.
    EXPECT_EQ(events[0].bytes, bytes.data());
    EXPECT_EQ(events[0].size, c.bytes.size());
    EXPECT_EQ(listener.rawMessages()[0], c.bytes);
    EXPECT_EQ(events[0].port, c.expected.port);
    EXPECT_EQ(events[0].channel, c.expected.channel);
    EXPECT_EQ(events[0].status, c.expected.status);
    EXPECT_EQ(events[0].byteOne, c.expected.byteOne);
    EXPECT_EQ(events[0].byteTwo, c.expected.byteTwo);
    EXPECT_EQ(events[0].timestamp, c.expected.timestamp);
  }
}

// Appends its name to a shared log on every call, then runs an optional hook.
class NamedListener : public ofxMidiListener {
 public:
  NamedListener(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void newMidiMessage(ofxMidiEventArgs&) override {
    log_.push_back(name_);
    // Runs after the name is logged; an empty hook is skipped.
    if (hook) hook();
  }
  std::function<void()> hook;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(ofxMidiInDispatch, CallsListenersInOrderOfTheirLatestRegistration) {
  std::vector<std::string> log;
  NamedListener a("A", log), b("B", log), c("C", log);
  // Declared after the listeners, so it is destroyed before them.
  ofxMidiIn input;
  std::vector<unsigned char> noteOn = {0x90, 60, 100};
  auto dispatch = [&] {
    log.clear();
    input.manageNewMessage(0.0, &noteOn);
    return log;
  };

  input.addListener(&a);
  input.addListener(&b);
  EXPECT_EQ(dispatch(), (std::vector<std::string>{"A", "B"}));

  // Adding A again moves it to the end instead of calling it twice.
  input.addListener(&a);
  EXPECT_EQ(dispatch(), (std::vector<std::string>{"B", "A"}));

  // C, registered while A runs, is called from the next message on.
  a.hook = [&] { input.addListener(&c); };
  EXPECT_EQ(dispatch(), (std::vector<std::string>{"B", "A"}));
  // Otherwise the next message would register C again.
  a.hook = nullptr;
  EXPECT_EQ(dispatch(), (std::vector<std::string>{"B", "A", "C"}));
}

}  // namespace
