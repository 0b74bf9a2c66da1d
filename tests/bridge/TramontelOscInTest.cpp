// The return path without a MIDI system: datagrams fed in as the receiving
// thread feeds them, played to the program's MIDI devices on controllers of
// the tests' own (FakeMidiBackend); the control state behind the echo
// filter and the state sent again.
#include "FakeMidiBackend.h"
#include "TramontelControlState.h"
#include "TramontelControlStates.h"
#include "TramontelOscIn.h"
#include "ofxMidiDevices.h"

#include <gtest/gtest.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kKontrol = "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0";
const std::string kKey = "nanoKEY2:nanoKEY2 KEYBOARD 28:0";

// One controller: its port both ways, and what reached it through the
// return output, in order. Written by the OSC input's threads, read by the
// test: `mutex` guards the writes.
class Controller : public FakeMidiBackend {
 public:
  std::chrono::nanoseconds delay{0};

  std::chrono::nanoseconds returnOutputDelay() override { return delay; }
  bool writeReturnOutput(const unsigned char* bytes, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    return FakeMidiBackend::writeReturnOutput(bytes, size);
  }
  std::vector<Bytes> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return returnWrites;
  }

 private:
  std::mutex mutex;
};

// What the controllers send: not looked at here.
struct Unheard : ofxMidiListener {
  void newMidiMessage(ofxMidiEventArgs&) override {}
};

// The program's MIDI devices on the controllers of `ports`, opened with
// `setting` and the return output on (without watching threads).
struct Controllers {
  std::vector<std::string> ports;
  std::chrono::nanoseconds delay{0};
  std::vector<Controller*> made;  // one per device, in order; owned by `devices`
  Unheard unheard;
  ofxMidiDevices devices{{&unheard}, [this] {
    auto controller = std::make_unique<Controller>();
    for (const std::string& port : ports) {
      controller->sources.push_back({port});
      controller->destinations.push_back({port});
    }
    controller->delay = delay;
    made.push_back(controller.get());
    return std::unique_ptr<ofxMidiBackend>(std::move(controller));
  }};

  Controllers(std::vector<std::string> portNames, const std::string& setting,
              std::chrono::nanoseconds outputDelay = std::chrono::nanoseconds(0))
      : ports(std::move(portNames)), delay(outputDelay) {
    testing::internal::CaptureStdout();
    devices.setReturnOutput(true, "");
    devices.open(setting);
    devices.runRound();
    testing::internal::GetCapturedStdout();
  }
  ~Controllers() {
    testing::internal::CaptureStdout();
    devices.close();
    testing::internal::GetCapturedStdout();
  }

  std::vector<Bytes> taken(std::size_t device = 0) { return made.at(device)->taken(); }
};

// A time tag `seconds` from now (negative: in the past).
osc::uint64 timeTagIn(double seconds) {
  // OSC time tags count seconds from 1900, the system clock here from 1970; the constant is the
  // distance between the two. Wall time is needed, as a steady clock has no relation to either
  // date.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                     2208988800.0 + seconds;
  const auto whole = static_cast<osc::uint64>(now);
  // Whole seconds fill the upper 32 bits and the fraction, in units of 1 / 2^32 s, the lower ones:
  // half a second becomes 0x80000000.
  return (whole << 32) | static_cast<osc::uint64>((now - static_cast<double>(whole)) * 4294967296.0);
}

// The stream holds the address of the buffer beside it, so a Packet is built and fed where it
// stands, and the buffer is declared first.
struct Packet {
  char buffer[1024];
  osc::OutboundPacketStream stream{buffer, sizeof buffer};
};

// Channel 1 and value 1.0 make the bytes B0, controller, 127, which is what controlChange()
// returns. The controller number serves as the message's name in the order checks.
void addControlChange(osc::OutboundPacketStream& stream, int controller) {
  stream << osc::BeginMessage("/midi/cc") << 1 << controller << 1.0f << osc::EndMessage;
}

Bytes controlChange(int controller) { return {0xB0, static_cast<unsigned char>(controller), 127}; }

struct Fixture : testing::Test {
  TramontelControlStates states;
  TramontelControlState& state = *states.of("");
  Controllers controllers{{kKontrol}, "nanoKONTROL2"};
  std::unique_ptr<TramontelOscIn> in = std::make_unique<TramontelOscIn>(states, controllers.devices);

  void feed(Packet& packet) { in->processPacket(packet.stream.Data(), packet.stream.Size(), "127.0.0.1:9"); }
};

}  // namespace

TEST_F(Fixture, BundlesAheadWaitWithoutHoldingUpTheRestAndKeepTheirOrder) {
  Packet later;
  later.stream << osc::BeginBundle(timeTagIn(0.3));
  addControlChange(later.stream, 1);
  addControlChange(later.stream, 2);
  // Bundles inside timed earlier (in the past, immediately): with it.
  later.stream << osc::BeginBundle(timeTagIn(-10));
  addControlChange(later.stream, 8);
  later.stream << osc::EndBundle << osc::BeginBundleImmediate;
  addControlChange(later.stream, 9);
  later.stream << osc::EndBundle << osc::EndBundle;
  Packet sooner;  // due before the first one, sent after it
  sooner.stream << osc::BeginBundle(timeTagIn(0.15));
  addControlChange(sooner.stream, 3);
  sooner.stream << osc::EndBundle;
  Packet now;
  addControlChange(now.stream, 4);
  Packet past;
  past.stream << osc::BeginBundle(timeTagIn(-10));
  addControlChange(past.stream, 5);
  past.stream << osc::EndBundle;
  Packet immediately;
  immediately.stream << osc::BeginBundleImmediate;
  addControlChange(immediately.stream, 6);
  // A bundle inside keeps its own time.
  immediately.stream << osc::BeginBundle(timeTagIn(0.05));
  addControlChange(immediately.stream, 7);
  immediately.stream << osc::EndBundle << osc::EndBundle;

  testing::internal::CaptureStdout();
  feed(later);
  feed(sooner);
  feed(now);
  feed(past);
  feed(immediately);
  EXPECT_EQ(controllers.taken(), (std::vector<Bytes>{controlChange(4), controlChange(5), controlChange(6)}));
  ASSERT_TRUE(in->waitUntilScheduledPlayed(std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last one is written
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(),
            (std::vector<Bytes>{controlChange(4), controlChange(5), controlChange(6), controlChange(7),
                                controlChange(3), controlChange(1), controlChange(2), controlChange(8),
                                controlChange(9)}));
}

TEST_F(Fixture, FarAheadIsPlayedAtOnceAndSaidOnce) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) {
    Packet farAhead;
    farAhead.stream << osc::BeginBundle(timeTagIn(3600));
    addControlChange(farAhead.stream, i);
    farAhead.stream << osc::EndBundle;
    feed(farAhead);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(), (std::vector<Bytes>{controlChange(0), controlChange(1)}));
  std::size_t said = 0;
  for (std::size_t at = console.find("more than 60 s ahead"); at != std::string::npos;
       at = console.find("more than 60 s ahead", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << console;
}

TEST_F(Fixture, DropsAreCountedAndSaidAtMostOnceASecond) {
  testing::internal::CaptureStdout();
  const char garbage[] = "\0\0\0\0junk";
  for (int i = 0; i < 3; ++i) in->processPacket(garbage, 8, "10.0.0.1:5");
  Packet unknown;
  unknown.stream << osc::BeginMessage("/midi/nothing") << 1 << osc::EndMessage;
  feed(unknown);
  in.reset();  // what was not said yet is said at the end
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(controllers.taken().empty());
  EXPECT_NE(console.find("OSC IN dropped 1 message(s) not played; the last: a packet of 8 bytes from 10.0.0.1:5"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("OSC IN dropped 3 message(s) not played; the last: [/midi/nothing] from 127.0.0.1:9"),
            std::string::npos)
      << console;
}

TEST(TramontelOscInOutput, WithoutOutputNothingIsWrittenButTheStateIsKept) {
  TramontelControlStates states;
  Unheard unheard;
  ofxMidiDevices none({&unheard});  // no device opened: no output
  TramontelOscIn in(states, none);
  testing::internal::CaptureStdout();
  Packet packet;
  addControlChange(packet.stream, 7);
  in.processPacket(packet.stream.Data(), packet.stream.Size(), "127.0.0.1:9");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find(">> MIDI not sent [B0 07 7F]: no MIDI output open"), std::string::npos) << console;
  std::vector<Bytes> remembered;
  states.of("")->forEach(
      [&](const unsigned char* bytes, std::size_t size) { remembered.emplace_back(bytes, bytes + size); });
  EXPECT_EQ(remembered, std::vector<Bytes>{controlChange(7)});
}

// Every control state in `states` of `key`, in its order.
std::vector<Bytes> remembered(const TramontelControlStates& states, const char* key) {
  std::vector<Bytes> all;
  if (const TramontelControlState* state = states.find(key)) {
    state->forEach([&](const unsigned char* bytes, std::size_t size) { all.emplace_back(bytes, bytes + size); });
  }
  return all;
}

// With several devices, an address that names a device goes to that device
// and is remembered in its state; one that names none goes to the first
// device; an alias no device has is dropped.
TEST(TramontelOscInDevices, EachMessageGoesToTheDeviceItsAddressNames) {
  TramontelControlStates states;
  Controllers controllers({kKontrol, kKey}, "nanoKONTROL2, nanoKEY2");
  TramontelOscIn in(states, controllers.devices);
  Packet packet;
  packet.stream << osc::BeginBundle(1);
  packet.stream << osc::BeginMessage("/midi/nanokey2/cc") << 1 << 7 << 1.0f << osc::EndMessage;
  packet.stream << osc::BeginMessage("/midi/cc") << 1 << 8 << 1.0f << osc::EndMessage;
  packet.stream << osc::BeginMessage("/midi/nanokontrol2") << 1 << 9 << 1.0f << osc::EndMessage;
  packet.stream << osc::BeginMessage("/midi/nanokey2/note_on") << 2 << 60 << 1.0f << osc::EndMessage;
  packet.stream << osc::BeginMessage("/midi/pad/cc") << 1 << 10 << 1.0f << osc::EndMessage;
  packet.stream << osc::EndBundle;
  testing::internal::CaptureStdout();
  in.processPacket(packet.stream.Data(), packet.stream.Size(), "127.0.0.1:9");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(0), (std::vector<Bytes>{controlChange(8), controlChange(9)}));
  EXPECT_EQ(controllers.taken(1), (std::vector<Bytes>{controlChange(7), Bytes{0x91, 60, 127}}));
  EXPECT_NE(console.find("OSC IN [/midi/nanokey2/cc 1 7 1.000000] >> MIDI [B0 07 7F]"), std::string::npos) << console;
  EXPECT_NE(console.find("[/midi/pad/cc] from 127.0.0.1:9: no MIDI device of that alias"), std::string::npos)
      << console;
  EXPECT_EQ(remembered(states, "nanokey2"), (std::vector<Bytes>{controlChange(7), Bytes{0x91, 60, 127}}));
  EXPECT_EQ(remembered(states, "nanokontrol2"), (std::vector<Bytes>{controlChange(8), controlChange(9)}));
  EXPECT_EQ(remembered(states, ""), std::vector<Bytes>{});
}

// With one device, its alias in the address or none: it gets every
// message, and one state (key "") remembers them all.
TEST(TramontelOscInDevices, WithOneDeviceEveryMessageSharesOneState) {
  TramontelControlStates states;
  Controllers controllers({kKontrol}, "nanoKONTROL2");
  TramontelOscIn in(states, controllers.devices);
  Packet packet;
  packet.stream << osc::BeginBundle(1);
  packet.stream << osc::BeginMessage("/midi/nanokontrol2/cc") << 1 << 7 << 1.0f << osc::EndMessage;
  packet.stream << osc::BeginMessage("/midi/cc") << 1 << 8 << 1.0f << osc::EndMessage;
  packet.stream << osc::EndBundle;
  testing::internal::CaptureStdout();
  in.processPacket(packet.stream.Data(), packet.stream.Size(), "127.0.0.1:9");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(), (std::vector<Bytes>{controlChange(7), controlChange(8)}));
  EXPECT_EQ(remembered(states, ""), (std::vector<Bytes>{controlChange(7), controlChange(8)}));
  EXPECT_EQ(remembered(states, "nanokontrol2"), std::vector<Bytes>{});
}

TEST(TramontelControlStates, OneStatePerKeyFoundWithoutWaiting) {
  TramontelControlStates states;
  TramontelControlState* first = states.of("a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(states.of("a"), first);
  EXPECT_EQ(states.find("a"), first);
  EXPECT_EQ(states.find("b"), nullptr);
  for (std::size_t i = 1; i < TramontelControlStates::kMaxKeys; ++i) {
    EXPECT_NE(states.of("k" + std::to_string(i)), nullptr);
  }
  EXPECT_EQ(states.of("one too many"), nullptr);
  EXPECT_EQ(states.of("a"), first);
}

TEST_F(Fixture, APortInUseIsSaidAndNotListenedOn) {
  // Left open until both listen() calls are done; closing it earlier would free the port.
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which asks the system for a free one; getsockname() then tells which
  // it chose.
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(in->listen("127.0.0.1", port));
  EXPECT_FALSE(in->listen("my.host", port));
  const std::string console = testing::internal::GetCapturedStdout();
  close(taken);
  // Compared only up to the colon, as the reason after it is the system's own wording.
  EXPECT_NE(console.find("OSC IN: cannot listen on 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos)
      << console;
  EXPECT_NE(console.find("OSC IN: cannot listen on my.host:" + std::to_string(port) +
                         ": not an IPv4 address (such as 127.0.0.1 or 0.0.0.0)"),
            std::string::npos)
      << console;
}

// A port no socket of this machine's loopback holds now.
int freeUdpPort() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// What the console and the window say of where OSC input is listened for:
// every interface (255.255.255.255 is as 0.0.0.0), a multicast group, or
// why not.
TEST_F(Fixture, WhereItListensIsSaidOnTheConsoleAndTheWindow) {
  const char* everyInterface =
      "OSC IN: every network interface is open: any machine that reaches this one can play the controller";
  struct Case {
    const char* address;
    bool listens;
    const char* console;  // a line said, or null
    const char* window;   // the end of the window's text
  };
  const Case cases[] = {
      {"127.0.0.1", true, nullptr, ""},
      {"0.0.0.0", true, everyInterface, " (every interface)"},
      {"255.255.255.255", true, everyInterface, " (every interface)"},
      {"my.host", false, nullptr, ": cannot listen: not an IPv4 address (such as 127.0.0.1 or 0.0.0.0)"},
      {"", false, nullptr, ": cannot listen: not an IPv4 address (such as 127.0.0.1 or 0.0.0.0)"},
  };
  for (const Case& c : cases) {
    const int port = freeUdpPort();
    testing::internal::CaptureStdout();
    EXPECT_EQ(in->listen(c.address, port), c.listens) << c.address;
    const std::string console = testing::internal::GetCapturedStdout();
    if (c.console != nullptr) {
      EXPECT_NE(console.find(c.console), std::string::npos) << console;
    } else {
      EXPECT_EQ(console.find(everyInterface), std::string::npos) << console;
    }
    const std::string text = in->listeningText();
    const std::string ending = c.window;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending) << text;
    EXPECT_EQ(text.find("port"), std::string::npos) << text;
  }
}

// A multicast group is joined, and what is sent to it is played.
TEST_F(Fixture, AMulticastGroupIsJoined) {
  const int port = freeUdpPort();
  testing::internal::CaptureStdout();
  const bool listens = in->listen("239.255.77.1", port);
  const std::string console = testing::internal::GetCapturedStdout();
  if (!listens) GTEST_SKIP() << "no interface carries multicast here: " << console;
  EXPECT_NE(console.find("OSC IN: joined the multicast group 239.255.77.1: "), std::string::npos) << console;
  EXPECT_NE(in->listeningText().find(" (multicast)"), std::string::npos);
  Packet packet;
  addControlChange(packet.stream, 3);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_addr.s_addr = htonl(0xEFFF4D01);  // 239.255.77.1
  group.sin_port = htons(static_cast<std::uint16_t>(port));
  testing::internal::CaptureStdout();
  sendto(sender, packet.stream.Data(), packet.stream.Size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  close(sender);
  for (int i = 0; i < 200 && controllers.taken().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(), std::vector<Bytes>{controlChange(3)});
}

TEST(TramontelControlState, RemembersTheLastValuePerControlAndTellsEchoes) {
  TramontelControlState state;
  const unsigned char cc10[] = {0xB0, 7, 10};
  const unsigned char cc20[] = {0xB0, 7, 20};
  const unsigned char noteOn[] = {0x91, 36, 127};
  const unsigned char noteOff[] = {0x81, 36, 0};
  const unsigned char program[] = {0xC2, 5};
  const unsigned char clock[] = {0xF8};
  state.record(cc10, 3, 1000);
  state.record(cc20, 3, 2000);
  state.record(noteOn, 3, 2000);
  state.record(noteOff, 3, 3000);  // the same control as the note on
  state.record(program, 2, 3000);
  state.record(clock, 1, 3000);    // no control
  std::vector<Bytes> remembered;
  state.forEach([&](const unsigned char* bytes, std::size_t size) { remembered.emplace_back(bytes, bytes + size); });
  EXPECT_EQ(remembered, (std::vector<Bytes>{{0xB0, 7, 20}, {0x81, 36, 0}, {0xC2, 5}}));
  // Written again when the controller comes back: no note.
  remembered.clear();
  state.forEachSentAgain(
      [&](const unsigned char* bytes, std::size_t size) { remembered.emplace_back(bytes, bytes + size); });
  EXPECT_EQ(remembered, (std::vector<Bytes>{{0xB0, 7, 20}, {0xC2, 5}}));

  // echo: same control and value within the window only
  EXPECT_TRUE(state.isEcho(cc20, 3, 2000 + 49999, 50000));
  EXPECT_FALSE(state.isEcho(cc20, 3, 2000 + 50000, 50000));
  EXPECT_FALSE(state.isEcho(cc10, 3, 2001, 50000));
  EXPECT_FALSE(state.isEcho(noteOn, 3, 3001, 50000));
  EXPECT_TRUE(state.isEcho(noteOff, 3, 3001, 50000));
  EXPECT_FALSE(state.isEcho(nullptr, 0, 3001, 50000));

  state.clear();
  remembered.clear();
  state.forEach([&](const unsigned char* bytes, std::size_t size) { remembered.emplace_back(bytes, bytes + size); });
  EXPECT_TRUE(remembered.empty());
  EXPECT_FALSE(state.isEcho(cc20, 3, 2001, 50000));
}

// A system message the return path wrote comes back as an echo too: the
// same status, and for a sysex the same bytes, within the window; it is
// never part of the state written again.
TEST(TramontelControlState, SystemMessagesAreEchoesButNoState) {
  TramontelControlState state;
  const Bytes clock = {0xF8}, start = {0xFA}, stop = {0xFC};
  const Bytes sysex = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  const Bytes otherSysex = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7};
  for (const Bytes& message : {clock, start, sysex}) state.record(message.data(), message.size(), 1000);
  struct Case {
    const Bytes& message;
    std::int64_t at;
    bool echo;
  };
  const Case cases[] = {
      {clock, 1001, true},       {start, 50999, true},  {start, 51000, false},
      {stop, 1001, false},       {sysex, 1001, true},   {otherSysex, 1001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state.isEcho(c.message.data(), c.message.size(), c.at, 50000), c.echo)
        << std::hex << int(c.message[0]) << " at " << std::dec << c.at;
  }
  int remembered = 0;
  state.forEach([&](const unsigned char*, std::size_t) { ++remembered; });
  EXPECT_EQ(remembered, 0);
  state.clear();
  EXPECT_FALSE(state.isEcho(clock.data(), clock.size(), 1001, 50000));
}

TEST(TramontelOscInDelay, ABundleAheadIsWrittenHalfTheOutputDelayEarly) {
  TramontelControlStates states;
  // An output whose messages leave up to 10 s after they are written: one
  // timed 3 s ahead is written at once (3 s - 10 s / 2 is past).
  Controllers controllers({kKontrol}, "nanoKONTROL2", std::chrono::seconds(10));
  TramontelOscIn in(states, controllers.devices);
  Packet ahead;
  ahead.stream << osc::BeginBundle(timeTagIn(3));
  addControlChange(ahead.stream, 9);
  ahead.stream << osc::EndBundle;
  testing::internal::CaptureStdout();
  in.processPacket(ahead.stream.Data(), ahead.stream.Size(), "127.0.0.1:9");
  EXPECT_TRUE(in.waitUntilScheduledPlayed(std::chrono::seconds(2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last one is written
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controllers.taken(), std::vector<Bytes>{controlChange(9)});
}
