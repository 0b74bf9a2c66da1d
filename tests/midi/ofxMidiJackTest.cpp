// The MIDI port layer against the real MIDI library on a private JACK server
// with virtual sources made by python-rtmidi.
#include "JackTestServer.h"
#include "RecordingListener.h"
#include "VirtualMidiSource.h"
#include "ofxMidiDevices.h"
#include "ofxMidiIn.h"
#include "ofxMidiJackClient.h"
#include "ofxMidiJackSession.h"
#include "ofxMidiQuiet.h"
#include "ofxMidiOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Messages = std::vector<std::vector<unsigned char>>;

// The client and the port both carry the source's name, so "nanoPAD" becomes "nanoPAD:nanoPAD MIDI
// 1", the full name the input is expected to list.
std::string portOf(const std::string& source) { return source + ":" + source + " MIDI 1"; }

std::string notFound(const char* name) {
  return std::string("ofxMidiIn: Device [") + name + "] not found...\n";
}

// Must match the console line exactly, newline included; `port` is the position in the input's
// port list, so it depends on the order in which the sources were made.
std::string bestDevice(const std::string& source, int port) {
  return "ofxMidiIn: Best device : [" + portOf(source) + "] port " + std::to_string(port) + "\n";
}

// One search on a server of its own. An expectedPort of -1 stands for no device, and
// expectedOutput is the whole console text of the search, compared character by character.
struct DeviceCase {
  const char* what;
  std::vector<std::string> sources;  // in port order
  std::string wantedName;
  bool verbose;
  int expectedPort;
  std::string expectedOutput;
};

TEST(ofxMidiInOnJack, ChoosesTheDeviceByPortName) {
  // The verbose case shows the order of the search: nanoKONTROL, nanoPAD, nanoKEY, then KONTROL.
  // That is why nanoKONTROL2 on port 1 beats nanoPAD on port 0, and nanoKEY2 on port 1 beats
  // Komplete-KONTROL on port 0.
  const DeviceCase cases[] = {
      {"the list's order wins over port order", {"nanoPAD", "nanoKONTROL2"}, "", false, 1,
       bestDevice("nanoKONTROL2", 1)},
      {"two matching ports: the lower number", {"nanoKONTROL2", "nanoKONTROL"}, "", false, 0,
       bestDevice("nanoKONTROL2", 0)},
      {"KONTROL only once nanoKEY has failed", {"Komplete-KONTROL", "nanoKEY2"}, "", false, 1,
       bestDevice("nanoKEY2", 1)},
      {"KONTROL as the last resort", {"microKEY", "Komplete-KONTROL"}, "", false, 1,
       bestDevice("Komplete-KONTROL", 1)},
      {"the models are case-sensitive: the first real source", {"nanokontrol"}, "", false, 0,
       "ofxMidiIn: 1 ports available \n0: " + portOf("nanokontrol") + "\n" + bestDevice("nanokontrol", 0)},
      {"verbose: every miss, then the list", {"nanokontrol", "microKEY"}, "", true, 0,
       notFound("nanoKONTROL") + notFound("nanoPAD") + notFound("nanoKEY") + notFound("KONTROL") +
           "ofxMidiIn: No devices found! Let's use the first...\n"
           "ofxMidiIn: 2 ports available \n0: " + portOf("nanokontrol") + "\n1: " +
           portOf("microKEY") + "\n" + bestDevice("nanokontrol", 0)},
      {"a wanted name, in any case, before a nano model", {"nanoKONTROL2", "microKEY-25"},
       "MICROkey", false, 1, bestDevice("microKEY-25", 1)},
      {"a wanted name that matches nothing: said once, then the usual choice", {"nanoPAD"},
       "Launchpad", false, 0,
       "ofxMidiIn: no MIDI input matches MIDI_DEVICE [Launchpad]; choosing as usual\n" +
           bestDevice("nanoPAD", 0)},
      {"Midi Through before a real source: the real one", {"Midi Through Port-0", "microKEY"}, "",
       false, 1,
       "ofxMidiIn: 2 ports available \n0: " + portOf("Midi Through Port-0") + "\n1: " +
           portOf("microKEY") + "\n" + bestDevice("microKEY", 1)},
      {"Midi Through only: no device", {"Midi Through Port-0"}, "", false, -1,
       "ofxMidiIn: 1 ports available \n0: " + portOf("Midi Through Port-0") +
           "\nofxMidiIn: no MIDI device yet\n"},
      {"no sources at all", {}, "", false, -1,
       "ofxMidiIn: 0 ports available \nofxMidiIn: no MIDI device yet\n"},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A server per case, so that port numbers follow the order of creation.
    JackTestServer server;
    // Declared after the server and before the input, so at the end of each case the input goes
    // first, then the sources, then the server they are connected to.
    std::vector<std::unique_ptr<VirtualMidiSource>> sources;
    for (const std::string& name : c.sources) sources.push_back(std::make_unique<VirtualMidiSource>(name));
    ofxMidiIn input;
    ASSERT_TRUE(input.isAvailable());
    input.setVerbose(c.verbose);

    // Capturing starts only after the input is built and configured, so the expected text holds
    // the search's own lines and nothing else.
    testing::internal::CaptureStdout();
    const int port = input.findMyDevicePort(c.wantedName);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expectedOutput);
    EXPECT_EQ(port, c.expectedPort);
    // The same choice is checked by a second route: in this list the entry with value 0 marks the
    // chosen device, and its index is the port. With nanoPAD and nanoKONTROL2 the 0 must stand at
    // index 1; no 0 at all counts as -1.
    const std::vector<int> devices = ofxMidiDevices::listInputPorts(c.wantedName).device;
    const auto chosen = std::find(devices.begin(), devices.end(), 0);
    EXPECT_EQ(chosen == devices.end() ? -1 : static_cast<int>(chosen - devices.begin()), c.expectedPort);
  }
}

// Under JACK this program has no source of its own (its input is a
// destination, and it opens no output there). Another program on the same
// MIDI library, with the library's default client name, is a device like any
// other.
TEST(ofxMidiInOnJack, ChoosesAnotherRtMidiProgramsPortsLikeAnyOther) {
  JackTestServer server;
  VirtualMidiSource through("Midi Through Port-0");
  ofxMidiIn reader;  // this program's own input, open
  reader.openPort(0);
  ofxMidiQuiet quiet;
  const auto jack = ofxMidiJackSession::instance().openClient("RtMidi Input Client");
  ASSERT_NE(jack, nullptr);
  VirtualMidiSource other("RtMidi Output Client");

  ofxMidiIn input;
  const std::vector<std::string> names = input.getPortNames();
  // Exactly two names, in order of creation: the open input of `reader` must not show up as a
  // source, and the other program's port must not be left out.
  ASSERT_EQ(names, (std::vector<std::string>{through.portName(), other.portName()}));
  EXPECT_EQ(jack->sourceNames(), names);  // listed as the MIDI library lists them

  const std::string list = "ofxMidiIn: 2 ports available \n0: " + names[0] + "\n1: " + names[1] + "\n";
  // Without a wanted name no model matches, so the ports are listed and the first one that is not
  // Midi Through is taken, port 1. The wanted name matches regardless of case, so the list is not
  // printed.
  const struct {
    const char* wanted;
    std::string console;
  } cases[] = {
      {"", list + "ofxMidiIn: Best device : [" + other.portName() + "] port 1\n"},
      {"rtmidi output", "ofxMidiIn: Best device : [" + other.portName() + "] port 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    testing::internal::CaptureStdout();
    EXPECT_EQ(input.findMyDevicePort(c.wanted), 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
  }
}

// GoogleTest builds a new fixture for each test, so each starts with nanoKONTROL2 as the only
// source, on port 0. Inputs and outputs local to a test body are destroyed before these members,
// while the server still runs.
class MidiOnJack : public testing::Test {
 protected:
  JackTestServer server;  // first in, last out
  VirtualMidiSource kontrol{"nanoKONTROL2"};
};

TEST_F(MidiOnJack, OpeningRefusesPortsThatDoNotExist) {
  ofxMidiIn input;
  ofxMidiOut output;  // nothing on the server reads MIDI: no destinations
  ASSERT_TRUE(output.isAvailable());
  testing::internal::CaptureStdout();
  // With one source only port 0 exists, so 1 is the first number out of range. The output has an
  // empty list instead, which gives the other message.
  input.openPort(1);
  output.openPort(0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The selected port is not available\nNo ports available!\n");
}

TEST_F(MidiOnJack, DeliversDecodedMessagesToListenersOnTheMidiThread) {
  RecordingListener listener;  // outlives the input
  ofxMidiIn input;
  input.addListener(&listener);
  input.openPort(static_cast<unsigned int>(input.findMyDevicePort()));
  // Messages sent before the connection exists would not reach the input, and the wait for the
  // full count would then fail.
  kontrol.waitUntilConnected(1);

  // The decoded channel is the status byte's low four bits plus one, and the status its high four
  // bits: 0x93 gives channel 4 and 144. System messages are split the same way, so 0xF8 gives
  // channel 9 and 240. For the system-exclusive message both data bytes are expected as 0.
  const Messages sent = {{0x93, 0x40, 0x7F}, {0xC5, 0x0A}, {0xF8}, {0xFE},
                         {0xF0, 0x42, 0x40, 0x00, 0x01, 0xF7}, {0xF2, 0x10, 0x20}};
  // channel, status, byteOne, byteTwo of each
  const std::vector<std::vector<int>> expected = {{4, 144, 64, 127}, {6, 192, 10, 0}, {9, 240, 0, 0},
                                                  {15, 240, 0, 0},  {1, 240, 0, 0},   {3, 240, 16, 32}};
  kontrol.send(sent);
  ASSERT_TRUE(listener.waitForCount(sent.size()));

  const auto events = listener.events();
  // Fatal on a mismatch, because the loop below uses the event's index to read `expected`.
  ASSERT_EQ(events.size(), sent.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((std::vector<int>{events[i].channel, events[i].status, events[i].byteOne,
                                events[i].byteTwo}),
              expected[i]);
    EXPECT_GE(events[i].timestamp, 0.0);
  }
  // The raw bytes must arrive unchanged too, including the system-exclusive body that the decoded
  // fields leave out.
  EXPECT_EQ(listener.rawMessages(), sent);
  for (std::thread::id thread : listener.threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(MidiOnJack, TwoInputsOnOneDeviceEachReceiveEveryMessage) {
  RecordingListener firstListener, secondListener;
  ofxMidiIn first, second;
  first.addListener(&firstListener);
  second.addListener(&secondListener);
  first.openPort(0);
  second.openPort(0);
  // Both connections must be in place first; otherwise the input connected later could miss the
  // start of the sequence.
  kontrol.waitUntilConnected(2);

  kontrol.send({{0xB0, 1, 10}, {0xB0, 2, 20}, {0xB0, 3, 30}});
  for (RecordingListener* listener : {&firstListener, &secondListener}) {
    ASSERT_TRUE(listener->waitForCount(3));
    std::vector<int> controls;
    for (const ofxMidiEventArgs& event : listener->events()) controls.push_back(event.byteOne);
    EXPECT_EQ(controls, (std::vector<int>{1, 2, 3}));
  }
}

TEST_F(MidiOnJack, ABurstArrivesCompleteAndInOrder) {
  RecordingListener listener;
  ofxMidiIn input;
  input.addListener(&listener);
  input.openPort(0);
  kontrol.waitUntilConnected(1);

  // Message i carries i in its channel and two data bytes.
  const int count = 3000;
  Messages burst;
  for (int i = 0; i < count; ++i) {
    // For i = 300 the data bytes are 44 and 2, since 300 = 2 * 128 + 44. Up to 2999 the shift by
    // 14 gives 0, so the whole burst stays on one channel.
    burst.push_back({static_cast<unsigned char>(0x90 | (i >> 14)),
                     static_cast<unsigned char>(i & 0x7F),
                     static_cast<unsigned char>((i >> 7) & 0x7F)});
  }
  kontrol.send(burst);
  ASSERT_TRUE(listener.waitForCount(count)) << "received " << listener.count();

  const auto events = listener.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
  int firstWrong = -1;
  for (int i = 0; i < count && firstWrong < 0; ++i) {
    // Reverses the packing above; the decoded channel counts from 1, hence the subtraction. Bytes
    // 44 and 2 on channel 1 give 300 again.
    const int received = ((events[i].channel - 1) << 14) | (events[i].byteTwo << 7) | events[i].byteOne;
    if (received != i) firstWrong = i;
  }
  EXPECT_EQ(firstWrong, -1);
}

// Counts its calls and any call made after its input was destroyed.
class WatchedListener : public ofxMidiListener {
 public:
  // Runs on the MIDI thread while the test's thread reads the counters and sets the flag, hence
  // the atomics. `calls` is raised last, so a count the test sees stands for calls that have done
  // their work.
  void newMidiMessage(ofxMidiEventArgs& args) override {
    if (inputDestroyed.load()) callsAfterDestruction.fetch_add(1);
    lastValue = args.byteOne;  // touches the listener's state like a real consumer
    calls.fetch_add(1);
  }
  std::atomic<bool> inputDestroyed{false};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterDestruction{0};
  std::atomic<int> lastValue{0};
};

TEST_F(MidiOnJack, AnInputDestroyedWhileMessagesArriveCallsNoListenerAfterwards) {
  // A witness input stays open: what it receives proves that the source
  // kept sending after each destruction.
  RecordingListener witnessListener;
  ofxMidiIn witness;
  witness.addListener(&witnessListener);
  witness.openPort(0);
  kontrol.waitUntilConnected(1);

  std::atomic<bool> stop{false};
  // From here until the join only this thread uses `kontrol`; the rounds below follow progress
  // through the listeners' counters instead.
  std::thread sender([&] {
    Messages chunk;
    for (unsigned char i = 0; i < 64; ++i) chunk.push_back({0xB0, i, 127});
    while (!stop.load()) kontrol.send(chunk);
  });

  const int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // Declared before the input and alive until the round ends, so a late call would still find a
    // valid object and be counted.
    WatchedListener watched;
    auto input = std::make_unique<ofxMidiIn>();
    input->addListener(&watched);
    input->openPort(0);
    // Destroy it once messages flow into it.
    while (watched.calls.load() < 10 + round * 7) std::this_thread::yield();
    // The calls waited for grow by 7 a round, from 10 to 59, so destruction falls at different
    // points of the 64-message chunks. The flag is set only once reset() has returned, as calls
    // made during destruction are still allowed.
    input.reset();
    watched.inputDestroyed.store(true);

    // Another 200 messages are more than three chunks of 64, so the source has gone on sending
    // after the destruction before the late calls are checked.
    const std::size_t seen = witnessListener.count();
    ASSERT_TRUE(witnessListener.waitForCount(seen + 200));
    EXPECT_EQ(watched.callsAfterDestruction.load(), 0);
  }
  // The sender must have ended before the fixture destroys `kontrol`, and before `stop` goes out
  // of scope.
  stop.store(true);
  sender.join();
}

}  // namespace
