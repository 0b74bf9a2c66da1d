#include "TramontelConverter.h"
#include "ofxMidiDevice.h"

#include "JackTestServer.h"
#include "OscPacketBytes.h"
#include "OscTestSupport.h"
#include "VirtualMidiSource.h"
#include "ofxMidiEventArgs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using osctest::LoopbackSocket;

ofxMidiEventArgs event(int channel, int byteOne, int byteTwo) {
  ofxMidiEventArgs args;
  args.channel = channel;
  args.status = 0x90;
  args.byteOne = byteOne;
  args.byteTwo = byteTwo;
  return args;
}

// The 48-byte datagram of "/midi" channel, note, value in a bundle with the
// immediate time tag.
std::string midiDatagram(int channel, int note, float value) {
  std::string bytes("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x1c/midi\0\0\0,iif\0\0\0\0", 36);
  auto appendBigEndian = [&bytes](uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(word >> shift));
  };
  appendBigEndian(static_cast<uint32_t>(channel));
  appendBigEndian(static_cast<uint32_t>(note));
  uint32_t valueBits;
  memcpy(&valueBits, &value, sizeof valueBits);
  appendBigEndian(valueBits);
  return bytes;
}

// A converter whose host lookup a test reaches, to give it a name server of
// its own (osctest::StandInNameServer).
class LookupConverter : public TramontelConverter {
 public:
  using TramontelConverter::hostLookup;
};

std::string lastMessage(TramontelConverter& converter, bool* isNew = nullptr) {
  char text[TramontelConverter::kTextSize];
  bool fresh = converter.getLastMessage(text);
  if (isNew != nullptr) *isNew = fresh;
  return text;
}

// A converter with a closed MIDI input (no MIDI system needed) sending to a
// loopback socket; events are handed in directly, as the MIDI thread would.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { converter.setOsc("127.0.0.1", peer.port()); }

  LoopbackSocket peer;
  TramontelConverter converter;
};

}  // namespace

TEST_F(ConverterTest, StartsWithTheInitialTextAndNoNewMessage) {
  bool isNew = true;
  EXPECT_EQ(lastMessage(converter, &isNew), "/no messages yet");
  EXPECT_FALSE(isNew);
}

TEST_F(ConverterTest, SendsOneDatagramTextAndConsoleLinePerEvent) {
  struct Case {
    int channel, byteOne, byteTwo;
    const char* text;
    const char* line;
  } cases[] = {
      {1, 60, 100, "/midi 1 60 0.787402",
       "MIDI IN ch[1] note[60] = [100] prog[0.79] >> OSC [/midi 1 60 0.787402]\n"},
      {16, 127, 127, "/midi 16 127 1.000000",
       "MIDI IN ch[16] note[127] = [127] prog[1.00] >> OSC [/midi 16 127 1.000000]\n"},
      {3, 0, 0, "/midi 3 0 0.000000",
       "MIDI IN ch[3] note[0] = [0] prog[0.00] >> OSC [/midi 3 0 0.000000]\n"},
      {9, 7, 64, "/midi 9 7 0.503937",
       "MIDI IN ch[9] note[7] = [64] prog[0.50] >> OSC [/midi 9 7 0.503937]\n"},
  };
  for (const Case& c : cases) {
    ofxMidiEventArgs args = event(c.channel, c.byteOne, c.byteTwo);
    testing::internal::CaptureStdout();
    converter.newMidiMessage(args);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(peer.receive(), midiDatagram(c.channel, c.byteOne, c.byteTwo / 127.0f));
    bool isNew = false;
    EXPECT_EQ(lastMessage(converter, &isNew), c.text);
    EXPECT_TRUE(isNew);
  }
}

TEST_F(ConverterTest, NewMessageConditionIsClearedByReading) {
  ofxMidiEventArgs first = event(1, 60, 100), second = event(1, 61, 127);
  converter.newMidiMessage(first);
  converter.newMidiMessage(second);
  bool isNew = false;
  EXPECT_EQ(lastMessage(converter, &isNew), "/midi 1 61 1.000000");  // only the latest text
  EXPECT_TRUE(isNew);
  EXPECT_EQ(lastMessage(converter, &isNew), "/midi 1 61 1.000000");
  EXPECT_FALSE(isNew);
}

// The delivering device's alias in the address, in both forms, and only
// while switched on; a text too long for the window is cut, not overrun.
TEST_F(ConverterTest, PutsTheDeviceIntoTheAddressWhenAsked) {
  const float value = 64 / 127.0f;
  std::uint32_t valueBits;
  memcpy(&valueBits, &value, sizeof valueBits);
  const std::string arguments = osctest::be32(2) + osctest::be32(7) + osctest::be32(valueBits);
  struct Case {
    bool on;
    const char* format;
    const char* device;
    const char* address;
    const char* text;
  } cases[] = {
      {false, "midi", "nanokontrol2", "/midi", "/midi 2 7 0.503937"},
      {true, "midi", "nanokontrol2", "/midi/nanokontrol2", "/midi/nanokontrol2 2 7 0.503937"},
      {true, "midi", nullptr, "/midi", "/midi 2 7 0.503937"},
      {true, "typed", "nanokey2_2", "/midi/nanokey2_2/cc", "/midi/nanokey2_2/cc 2 7 0.503937"},
      {false, "typed", "nanokey2_2", "/midi/cc", "/midi/cc 2 7 0.503937"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    converter.setFormat(c.format);
    converter.setDeviceInAddress(c.on);
    ofxMidiEventArgs args = event(2, 7, 64);
    args.status = 0xB0;
    const unsigned char bytes[] = {0xB1, 7, 64};
    args.bytes = bytes;
    args.size = sizeof bytes;
    args.device = c.device;
    testing::internal::CaptureStdout();
    converter.newMidiMessage(args);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("MIDI IN ch[2] note[7] = [64] prog[0.50] >> OSC [") + c.text + "]\n");
    EXPECT_EQ(peer.receive(), osctest::oscBundle({osctest::oscMessage(c.address, ",iif", arguments)}));
    EXPECT_EQ(lastMessage(converter), c.text);
  }

  // The longest alias in a long text: cut at the window's 127 characters.
  converter.setFormat("typed");
  converter.setDeviceInAddress(true);
  const std::string alias(32, 'a');
  ofxMidiEventArgs args = event(1, 0, 0);
  std::vector<unsigned char> sysex(40, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  args.status = 0xF0;
  args.bytes = sysex.data();
  args.size = sysex.size();
  args.device = alias.c_str();
  testing::internal::CaptureStdout();
  converter.newMidiMessage(args);
  testing::internal::GetCapturedStdout();
  const std::string text = lastMessage(converter);
  EXPECT_EQ(text.size(), 127u);
  EXPECT_EQ(text.substr(0, 6 + alias.size() + 7), "/midi/" + alias + "/sysex ");
}

// Events on other channels than the filter change nothing at all.
TEST(ConverterFilter, PassesOnlyTheFilteredChannel) {
  struct Case {
    int filter;
    int channel;
    bool passes;
  } cases[] = {{0, 1, true}, {0, 16, true}, {3, 3, true}, {3, 4, false}, {17, 1, false},
               {17, 16, false}, {1, 1, true}, {1, 2, false}};
  for (const Case& c : cases) {
    LoopbackSocket peer;
    TramontelConverter converter;
    testing::internal::CaptureStdout();
    converter.setMidi(c.filter);  // no MIDI ports here: only the port-layer lines
    converter.setOsc("127.0.0.1", peer.port());
    testing::internal::GetCapturedStdout();

    ofxMidiEventArgs args = event(c.channel, 60, 127);
    testing::internal::CaptureStdout();
    converter.newMidiMessage(args);
    fflush(stdout);
    std::string console = testing::internal::GetCapturedStdout();
    bool isNew = false;
    std::string text = lastMessage(converter, &isNew);

    SCOPED_TRACE("filter " + std::to_string(c.filter) + " channel " + std::to_string(c.channel));
    EXPECT_EQ(isNew, c.passes);
    EXPECT_EQ(text, c.passes ? "/midi " + std::to_string(c.channel) + " 60 1.000000"
                             : "/no messages yet");
    EXPECT_EQ(console.empty(), !c.passes);
    // A datagram for the event, or (sent afterwards as a marker) nothing before the marker.
    LoopbackSocket marker;
    marker.sendTo(peer.port(), "marker");
    EXPECT_EQ(peer.receive(), c.passes ? midiDatagram(c.channel, 60, 1.0f) : "marker");
  }
}

// An event that could not be sent is neither shown nor logged as sent: one
// console line says why, the window's text and condition stay as they were.
TEST(ConverterNotSent, SaysWhyAndLeavesTheTextAlone) {
  struct Case {
    const char* what;
    std::function<void(LookupConverter&)> prepare;  // run in a private network
    const char* reason;
  };
  auto nameServer = osctest::StandInNameServer::make();
  const Case cases[] = {
      {"before any destination", [](LookupConverter&) {}, "no OSC destination"},
      {"after a bad port", [](LookupConverter& c) { c.setOsc("127.0.0.1", 70000); }, "no OSC destination"},
      {"while the first lookup hangs",
       [&](LookupConverter& c) {
         nameServer->hold();
         c.hostLookup().setResolver(nameServer->resolver());
         c.setOsc("slow.test", 9000);
       },
       "looking up the OSC host"},
      {"when the network refuses it",
       [](LookupConverter& c) {
         c.setOsc("10.77.0.2", 9000);
         ASSERT_TRUE(osctest::ip("route del 10.77.0.0/24 dev osc0"));
       },
       "Network is unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string whyNot;
    const bool ran = osctest::inPrivateNetwork(
        [&] {
          {
            LookupConverter converter;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            c.prepare(converter);
            ofxMidiEventArgs args = event(2, 64, 0);
            const std::string before = testing::internal::GetCapturedStdout();
            testing::internal::CaptureStdout();
            converter.newMidiMessage(args);
            fflush(stdout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      std::string("MIDI IN ch[2] note[64] = [0] prog[0.00] >> OSC not sent [/midi 2 64 0.000000]: ") +
                          c.reason + "\n")
                << before;
            testing::internal::GetCapturedStderr();
            bool isNew = true;
            EXPECT_EQ(lastMessage(converter, &isNew), "/no messages yet");
            EXPECT_FALSE(isNew);
          }
          nameServer->release();
        },
        &whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
  }
  EXPECT_TRUE(osctest::StandInNameServer::waitUntilUnused(nameServer));
}

TEST(ConverterErrors, BadDestinationIsReportedAndTheBridgeRunsOn) {
  TramontelConverter converter;
  testing::internal::CaptureStdout();
  converter.setOsc("127.0.0.1", 70000);
  fflush(stdout);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("TramontelConverter: cannot send OSC to [127.0.0.1:70000]"),
            std::string::npos)
      << console;
  ofxMidiEventArgs args = event(1, 1, 1);
  testing::internal::CaptureStdout();
  converter.newMidiMessage(args);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MIDI IN ch[1] note[1] = [1] prog[0.01] >> OSC not sent [/midi 1 1 0.007874]: no OSC destination\n");
}

TEST(ConverterErrors, AFailedDestinationStopsTheSendingUntilTheNextOne) {
  LoopbackSocket peer;
  TramontelConverter converter;
  converter.setOsc("127.0.0.1", peer.port());
  testing::internal::CaptureStdout();
  converter.setOsc("127.0.0.1", 0);
  ofxMidiEventArgs dropped = event(1, 2, 3);
  converter.newMidiMessage(dropped);
  converter.setOsc("127.0.0.1", peer.port());
  ofxMidiEventArgs sent = event(1, 4, 5);
  converter.newMidiMessage(sent);
  fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("TramontelConverter: cannot send OSC to [127.0.0.1:0]"), std::string::npos) << console;
  EXPECT_EQ(peer.receive(), midiDatagram(1, 4, 5 / 127.0f));
}

namespace {

using osctest::StandInNameServer;

// A converter whose name lookups go to `nameServer`, which knows the names
// first.test and second.test (127.0.0.1), with short pauses between the
// lookups of a name that does not resolve.
void lookUpThrough(LookupConverter& converter, const std::shared_ptr<StandInNameServer>& nameServer) {
  nameServer->answer("first.test", INADDR_LOOPBACK);
  nameServer->answer("second.test", INADDR_LOOPBACK);
  converter.hostLookup().setResolver(nameServer->resolver(), std::chrono::milliseconds(20),
                                     std::chrono::milliseconds(80));
}

// Collects every datagram arriving at a loopback socket, on a thread of its
// own, until "end" arrives.
class Collector {
 public:
  Collector()
      : thread_([this] {
          for (std::string datagram = socket.receive(); datagram != "end" && !datagram.empty();
               datagram = socket.receive()) {
            datagrams.push_back(datagram);
            ++count;
          }
        }) {}
  // Sends "end" and waits for the thread; `datagrams` is complete then.
  void finish() {
    LoopbackSocket marker;
    marker.sendTo(socket.port(), "end");
    thread_.join();
  }

  LoopbackSocket socket;
  std::vector<std::string> datagrams;  // the thread's until finish()
  std::atomic<int> count{0};           // datagrams received so far

 private:
  std::thread thread_;
};

}  // namespace

// While a new destination's name is being looked up, setOsc() has returned
// and events go on to the previous destination, without waiting.
TEST(ConverterSlowLookup, EventsGoToThePreviousDestinationMeanwhile) {
  LoopbackSocket first, second;
  auto nameServer = StandInNameServer::make();
  {
    LookupConverter converter;
    lookUpThrough(converter, nameServer);
    converter.setOsc("127.0.0.1", first.port());
    nameServer->hold();
    std::atomic<bool> returned{false};
    std::thread mainThread([&] {
      converter.setOsc("second.test", second.port());
      returned = true;
    });
    const bool waiting = nameServer->waitForLookups(1);
    const bool setOscReturned = osctest::eventually([&] { return returned.load(); });

    constexpr int kEvents = 20;
    std::atomic<int> handled{0};
    testing::internal::CaptureStdout();
    std::thread midiThread([&] {
      for (int i = 0; i < kEvents; ++i) {
        ofxMidiEventArgs args = event(1, i, 100);
        converter.newMidiMessage(args);
        ++handled;
      }
    });
    const bool neverWaited = osctest::eventually([&] { return handled == kEvents; });
    nameServer->release();  // in any case, so that nothing is left hanging
    midiThread.join();
    mainThread.join();
    const bool switched = osctest::eventually([&] {
      ofxMidiEventArgs afterwards = event(2, 1, 127);
      converter.newMidiMessage(afterwards);
      LoopbackSocket marker;
      marker.sendTo(second.port(), "marker");
      const std::string arrived = second.receive();
      if (arrived == "marker") return false;
      EXPECT_EQ(arrived, midiDatagram(2, 1, 1.0f));
      return true;
    });
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(waiting) << "the lookup was not held";
    EXPECT_TRUE(setOscReturned) << "setOsc() waited for the name lookup";
    ASSERT_TRUE(neverWaited) << "events waited for the name lookup";
    EXPECT_TRUE(switched);
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(first.receive(), midiDatagram(1, i, 100 / 127.0f)) << i;
  }
  EXPECT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
}

// Switching destinations in the middle of a flood of events: the first
// destination gets a first part of them, the second the rest, each event
// exactly once and in order.
TEST(ConverterSlowLookup, SwitchInAFloodLosesAndRepeatsNothing) {
  Collector first, second;
  auto nameServer = StandInNameServer::make();
  LookupConverter converter;
  lookUpThrough(converter, nameServer);
  converter.setOsc("127.0.0.1", first.socket.port());

  // Distinct events, sent until told to stop; never more than 64 ahead of
  // the collectors, so that no socket buffer can overflow.
  constexpr int kMostEvents = 16 * 128 * 128;
  std::atomic<int> handled{0};
  std::atomic<bool> stop{false};
  auto datagramOf = [](int i) { return midiDatagram(i % 16 + 1, i / 16 % 128, i / 2048 / 127.0f); };
  testing::internal::CaptureStdout();
  std::thread midiThread([&] {
    for (int i = 0; i < kMostEvents && !stop; ++i) {
      if (!osctest::eventually([&] { return first.count + second.count >= i - 64; })) break;
      ofxMidiEventArgs args = event(i % 16 + 1, i / 16 % 128, i / 2048);
      converter.newMidiMessage(args);
      ++handled;
    }
  });
  // The lookup is held while a part of the flood passes, and the flood goes
  // on for a while after the switch.
  nameServer->hold();
  converter.setOsc("second.test", second.socket.port());
  const bool waiting = nameServer->waitForLookups(1);
  osctest::eventually([&] { return handled > 200; });
  nameServer->release();
  osctest::eventually([&] { return second.count > 0; });
  const int atSwitch = handled;
  osctest::eventually([&] { return handled > atSwitch + 200; });
  stop = true;
  midiThread.join();
  testing::internal::GetCapturedStdout();
  first.finish();
  second.finish();

  EXPECT_TRUE(waiting);
  std::vector<std::string> expected;
  for (int i = 0; i < handled; ++i) expected.push_back(datagramOf(i));
  std::vector<std::string> received = first.datagrams;
  received.insert(received.end(), second.datagrams.begin(), second.datagrams.end());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << first.datagrams.size() << " to the first, " << second.datagrams.size()
                                    << " to the second";
  EXPECT_GE(first.datagrams.size(), 200u);
  EXPECT_GE(second.datagrams.size(), 200u);
}

// The program quits while a lookup hangs: the converter goes at once, and
// the lookup, once back, touches nothing of it.
TEST(ConverterSlowLookup, DestroyedWhileALookupHangs) {
  LoopbackSocket first;
  auto nameServer = StandInNameServer::make();
  auto converter = std::make_unique<LookupConverter>();
  lookUpThrough(*converter, nameServer);
  converter->setOsc("127.0.0.1", first.port());
  nameServer->hold();
  converter->setOsc("second.test", first.port());
  ASSERT_TRUE(nameServer->waitForLookups(1));
  const auto begun = std::chrono::steady_clock::now();
  converter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
  nameServer->release();
  EXPECT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
}

// A host that did not resolve at first (the network was not up) is looked
// up again in the background, and at once on retryLookup(); once it
// resolves, the destination switches to it, with one console line.
TEST(ConverterLateName, TheDestinationSwitchesOnceTheNameResolves) {
  for (const bool retryAtOnce : {false, true}) {
    SCOPED_TRACE(retryAtOnce ? "retryLookup()" : "the pauses");
    // Bound to 127.0.0.2: what is sent to 0.0.0.0 meanwhile reaches
    // 127.0.0.1 only.
    LoopbackSocket peer(0, INADDR_LOOPBACK + 1);
    auto nameServer = StandInNameServer::make();
    {
      LookupConverter converter;
      converter.hostLookup().setResolver(nameServer->resolver(),
                                         std::chrono::milliseconds(retryAtOnce ? 60000 : 20),
                                         std::chrono::milliseconds(retryAtOnce ? 60000 : 80));
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      converter.setOsc("late.test", peer.port());
      const bool unresolved = osctest::eventually([&] { return !converter.hostResolves(); });
      ASSERT_TRUE(nameServer->waitForLookups(retryAtOnce ? 1 : 3));
      nameServer->answer("late.test", INADDR_LOOPBACK + 1);
      if (retryAtOnce) converter.retryLookup();
      const bool resolved = osctest::eventually([&] { return converter.hostResolves(); });
      ofxMidiEventArgs args = event(1, 60, 100);
      converter.newMidiMessage(args);
      fflush(stdout);
      const std::string console = testing::internal::GetCapturedStdout();
      const std::string errors = testing::internal::GetCapturedStderr();

      EXPECT_TRUE(unresolved);
      EXPECT_TRUE(resolved);
      EXPECT_EQ(errors, "ofxOscSender: host \"late.test\" does not resolve; sending to 0.0.0.0 port " +
                            std::to_string(peer.port()) + "\n");
      EXPECT_EQ(console, "TramontelConverter: OSC host [late.test] resolves now; sending to 127.0.0.2:" +
                             std::to_string(peer.port()) +
                             "\nMIDI IN ch[1] note[60] = [100] prog[0.79] >> OSC [/midi 1 60 0.787402]\n");
      EXPECT_EQ(peer.receive(), midiDatagram(1, 60, 100 / 127.0f));
    }
    EXPECT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
  }
}

// The format switched back and forth while events arrive: every event goes
// out wholly in one of the two forms, and its text with it.
TEST(ConverterFormatSwitch, EachEventWhollyInOneFormat) {
  Collector peer;
  TramontelConverter converter;
  converter.setOsc("127.0.0.1", peer.socket.port());

  // At least one switch per 100 events.
  constexpr int kEvents = 2000;
  std::atomic<int> handled{0}, switches{0};
  testing::internal::CaptureStdout();
  std::thread midiThread([&] {
    for (int i = 0; i < kEvents; ++i) {
      if (!osctest::eventually([&] { return peer.count >= i - 64 && switches > i / 100; })) break;
      ofxMidiEventArgs args = event(i % 16 + 1, i / 16 % 128, 127);
      converter.newMidiMessage(args);
      ++handled;
    }
  });
  int badTexts = 0;
  char text[TramontelConverter::kTextSize];
  for (bool typed = true; handled < kEvents; typed = !typed) {
    converter.setFormat(typed ? "typed" : "midi");
    ++switches;
    if (converter.getLastMessage(text) && strncmp(text, "/midi ", 6) != 0 && strncmp(text, "/midi/note_on ", 14) != 0) {
      ++badTexts;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  midiThread.join();
  testing::internal::GetCapturedStdout();
  peer.finish();

  EXPECT_EQ(badTexts, 0);
  ASSERT_EQ(peer.datagrams.size(), static_cast<std::size_t>(kEvents));
  int typedOnes = 0, mismatched = 0;
  for (int i = 0; i < kEvents; ++i) {
    const int channel = i % 16 + 1, note = i / 16 % 128;
    const std::string arguments = osctest::be32(channel) + osctest::be32(note) + osctest::be32(0x3f800000);
    const std::string typed = osctest::oscBundle({osctest::oscMessage("/midi/note_on", ",iif", arguments)});
    if (peer.datagrams[i] == typed) {
      ++typedOnes;
    } else if (peer.datagrams[i] != midiDatagram(channel, note, 1.0f)) {
      ++mismatched;
    }
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(typedOnes, 0);
  EXPECT_LT(typedOnes, kEvents);
}

// Real MIDI through JACK: messages flood in on the MIDI library's thread while
// the main thread reads the text as the status window does each frame and
// points the sender at a new destination in the middle of the flood.
TEST(ConverterOnJack, FloodWhileFramesReadTheTextAndTheDestinationChanges) {
  JackTestServer server;
  VirtualMidiSource kontrol("nanoKONTROL2");
  LoopbackSocket firstPeer, secondPeer;
  // Each peer counts whole "/midi" datagrams on a thread of its own until its
  // end marker arrives, so that no datagram waits in a full socket buffer.
  std::atomic<int> received{0};
  std::atomic<int> malformed{0};
  auto drain = [&](LoopbackSocket* peer) {
    for (std::string datagram = peer->receive(); datagram != "end" && !datagram.empty();
         datagram = peer->receive()) {
      ++(datagram.size() == 48 && datagram.compare(20, 5, "/midi") == 0 ? received : malformed);
    }
  };
  std::thread firstDrain(drain, &firstPeer), secondDrain(drain, &secondPeer);
  TramontelConverter converter;

  testing::internal::CaptureStdout();
  converter.setMidi(0);
  converter.setOsc("127.0.0.1", firstPeer.port());
  ofxMidiDevice device(converter, true);  // closed before the converter
  device.open("");
  kontrol.waitUntilConnected(1);

  constexpr int kMessages = 600;
  std::atomic<bool> sending{true};
  std::thread source([&] {
    std::vector<std::vector<unsigned char>> notes;
    for (int i = 0; i < kMessages; ++i) {
      notes.push_back({static_cast<unsigned char>(0x90 | (i % 16)),
                       static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i % 127 + 1)});
    }
    kontrol.send(notes);
    sending = false;
  });

  int framesWithNews = 0;
  bool switched = false;
  char text[TramontelConverter::kTextSize];
  while (sending) {
    if (converter.getLastMessage(text)) {
      ++framesWithNews;
      EXPECT_EQ(strncmp(text, "/midi ", 6), 0) << text;
      if (!switched && framesWithNews > 3) {
        converter.setOsc("127.0.0.1", secondPeer.port());
        switched = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  source.join();
  const int last = kMessages - 1;
  char expectedLast[TramontelConverter::kTextSize];
  snprintf(expectedLast, sizeof expectedLast, "/midi %d %d %f", last % 16 + 1, last % 128,
           (last % 127 + 1) / 127.0f);
  bool arrived = osctest::eventually([&] { return lastMessage(converter) == expectedLast; });
  std::string console = testing::internal::GetCapturedStdout();

  // Every message went to one of the two destinations, whole. All sends are
  // done (the last text is written after its send), so end markers sent now
  // queue behind them.
  LoopbackSocket marker;
  marker.sendTo(firstPeer.port(), "end");
  marker.sendTo(secondPeer.port(), "end");
  firstDrain.join();
  secondDrain.join();

  ASSERT_TRUE(arrived) << lastMessage(converter);
  EXPECT_NE(console.find("ofxMidiIn: Best device : [nanoKONTROL2:"), std::string::npos) << console;
  EXPECT_GT(framesWithNews, 3);
  EXPECT_TRUE(switched);

  EXPECT_EQ(received.load(), kMessages);
  EXPECT_EQ(malformed.load(), 0);
}

// The OSC_FORMAT setting's value chooses the format; an unknown one is said
// on the console and gives "/midi".
TEST_F(ConverterTest, FormatNamesAreTakenWithoutCaseAndBlanks) {
  struct Case {
    const char* name;
    bool known;
    const char* console;
  } cases[] = {
      {"midi", true, ""},
      {" MIDI\r", true, ""},
      {"\tMidi \n", true, ""},
      {"xml", false, "TramontelConverter: OSC_FORMAT [xml] is not known (midi or typed); using midi\n"},
      {"", false, "TramontelConverter: OSC_FORMAT [] is not known (midi or typed); using midi\n"},
      {"mid i", false, "TramontelConverter: OSC_FORMAT [mid i] is not known (midi or typed); using midi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name [") + c.name + "]");
    testing::internal::CaptureStdout();
    EXPECT_EQ(converter.setFormat(c.name), c.known);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    ofxMidiEventArgs args = event(2, 60, 127);
    testing::internal::CaptureStdout();
    converter.newMidiMessage(args);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peer.receive(), midiDatagram(2, 60, 1.0f));
  }
}
