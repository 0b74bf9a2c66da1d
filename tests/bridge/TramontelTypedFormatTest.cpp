// The typed OSC form: every kind of MIDI message, as the MIDI decoder hands
// it over, to its datagram, window text and console line; liblo's reading of
// the same datagrams; the channel filter with system messages; a real MIDI
// source through JACK.
#include "TramontelConverter.h"
#include "ofxMidiDevice.h"

#include "JackTestServer.h"
#include "OscPacketBytes.h"
#include "OscTestSupport.h"
#include "VirtualMidiSource.h"
#include "ofxMidiIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using osctest::be32;
using osctest::LoopbackSocket;
using osctest::oscBundle;
using osctest::oscMessage;
using Bytes = std::vector<unsigned char>;

std::string int32(int value) { return be32(static_cast<std::uint32_t>(value)); }

std::string float32(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return be32(bits);
}

// A blob argument's bytes: the size, the bytes, zeros up to a multiple of 4.
std::string blob(const Bytes& bytes) {
  std::string data = be32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes.begin(), bytes.end());
  data.append((4 - bytes.size() % 4) % 4, '\0');
  return data;
}

struct TypedCase {
  const char* what;
  Bytes midi;           // one MIDI message as the MIDI library delivers it
  std::string message;  // the OSC message inside the datagram's bundle
  const char* text;     // the window text
  const char* liblo;    // liblo's reading: address, type tags, values
};

const std::vector<TypedCase>& typedCases() {
  static const std::vector<TypedCase> cases = {
      {"note on", {0x90, 60, 100}, oscMessage("/midi/note_on", ",iif", int32(1) + int32(60) + float32(100 / 127.0f)),
       "/midi/note_on 1 60 0.787402", "/midi/note_on iif 1 60 0.787401556968689"},
      {"note on with velocity 0", {0x9F, 60, 0},
       oscMessage("/midi/note_off", ",iif", int32(16) + int32(60) + float32(0.0f)), "/midi/note_off 16 60 0.000000",
       "/midi/note_off iif 16 60 0.0"},
      {"note off", {0x83, 64, 127}, oscMessage("/midi/note_off", ",iif", int32(4) + int32(64) + float32(1.0f)),
       "/midi/note_off 4 64 1.000000", "/midi/note_off iif 4 64 1.0"},
      {"polyphonic pressure", {0xA2, 61, 64},
       oscMessage("/midi/poly_pressure", ",iif", int32(3) + int32(61) + float32(64 / 127.0f)),
       "/midi/poly_pressure 3 61 0.503937", "/midi/poly_pressure iif 3 61 0.5039370059967041"},
      {"control change", {0xB0, 7, 127}, oscMessage("/midi/cc", ",iif", int32(1) + int32(7) + float32(1.0f)),
       "/midi/cc 1 7 1.000000", "/midi/cc iif 1 7 1.0"},
      {"program change", {0xC5, 10}, oscMessage("/midi/program", ",ii", int32(6) + int32(10)),
       "/midi/program 6 10", "/midi/program ii 6 10"},
      {"channel pressure", {0xD1, 100}, oscMessage("/midi/pressure", ",if", int32(2) + float32(100 / 127.0f)),
       "/midi/pressure 2 0.787402", "/midi/pressure if 2 0.787401556968689"},
      {"pitch bend down", {0xE0, 0, 0}, oscMessage("/midi/pitch_bend", ",if", int32(1) + float32(-1.0f)),
       "/midi/pitch_bend 1 -1.000000", "/midi/pitch_bend if 1 -1.0"},
      {"pitch bend centre", {0xE9, 0, 64}, oscMessage("/midi/pitch_bend", ",if", int32(10) + float32(0.0f)),
       "/midi/pitch_bend 10 0.000000", "/midi/pitch_bend if 10 0.0"},
      {"pitch bend up", {0xEF, 127, 127}, oscMessage("/midi/pitch_bend", ",if", int32(16) + float32(8191 / 8192.0f)),
       "/midi/pitch_bend 16 0.999878", "/midi/pitch_bend if 16 0.9998779296875"},
      {"clock", {0xF8}, oscMessage("/midi/clock", ","), "/midi/clock", "/midi/clock "},
      {"start", {0xFA}, oscMessage("/midi/start", ","), "/midi/start", "/midi/start "},
      {"continue", {0xFB}, oscMessage("/midi/continue", ","), "/midi/continue", "/midi/continue "},
      {"stop", {0xFC}, oscMessage("/midi/stop", ","), "/midi/stop", "/midi/stop "},
      {"system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
       oscMessage("/midi/sysex", ",b", blob({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7})), "/midi/sysex f0 7e 7f 06 01 f7",
       "/midi/sysex b b'\\xf0~\\x7f\\x06\\x01\\xf7'"},
      {"song position", {0xF2, 0x10, 0x20}, oscMessage("/midi/system", ",b", blob({0xF2, 0x10, 0x20})),
       "/midi/system f2 10 20", "/midi/system b b'\\xf2\\x10 '"},
      {"time code quarter frame", {0xF1, 0x35}, oscMessage("/midi/system", ",b", blob({0xF1, 0x35})),
       "/midi/system f1 35", "/midi/system b b'\\xf15'"},
      {"active sensing", {0xFE}, oscMessage("/midi/system", ",b", blob({0xFE})), "/midi/system fe",
       "/midi/system b b'\\xfe'"},
      // Shorter than their kinds: the missing data bytes read 0.
      {"note on without velocity", {0x90, 60},
       oscMessage("/midi/note_off", ",iif", int32(1) + int32(60) + float32(0.0f)), "/midi/note_off 1 60 0.000000",
       "/midi/note_off iif 1 60 0.0"},
      {"control change alone", {0xB3}, oscMessage("/midi/cc", ",iif", int32(4) + int32(0) + float32(0.0f)),
       "/midi/cc 4 0 0.000000", "/midi/cc iif 4 0 0.0"},
      {"pitch bend without msb", {0xE5, 0x10},
       oscMessage("/midi/pitch_bend", ",if", int32(6) + float32((16 - 8192) / 8192.0f)),
       "/midi/pitch_bend 6 -0.998047", "/midi/pitch_bend if 6 -0.998046875"},
      {"program change alone", {0xCF}, oscMessage("/midi/program", ",ii", int32(16) + int32(0)),
       "/midi/program 16 0", "/midi/program ii 16 0"},
      {"no status byte", {0x40, 0x10}, oscMessage("/midi/system", ",b", blob({0x40, 0x10})), "/midi/system 40 10",
       "/midi/system b b'@\\x10'"},
  };
  return cases;
}

// The console line of a message as the decoder fills the record: channel
// from the first byte, the data bytes of messages of 2 and 3 bytes.
std::string consoleLine(const Bytes& midi, const std::string& text) {
  const int channel = (midi[0] & 0x0F) + 1;
  const int byteOne = midi.size() == 2 || midi.size() == 3 ? midi[1] : 0;
  const int byteTwo = midi.size() == 3 ? midi[2] : 0;
  char line[512];
  snprintf(line, sizeof line, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", channel, byteOne, byteTwo,
           byteTwo / 127.0f, text.c_str());
  return line;
}

std::string lastMessage(TramontelConverter& converter, bool* isNew = nullptr) {
  char text[TramontelConverter::kTextSize];
  const bool fresh = converter.getLastMessage(text);
  if (isNew != nullptr) *isNew = fresh;
  return text;
}

// A converter in the typed form, fed through a MIDI input's decoder (its
// port stays closed: messages are handed to the decoder as the MIDI library
// would), sending to a loopback socket.
class TypedConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input.addListener(&converter);
    converter.setOsc("127.0.0.1", peer.port());
    ASSERT_TRUE(converter.setFormat("typed"));
  }

  // One MIDI message through the decoder; returns the console output.
  std::string deliver(Bytes midi) {
    testing::internal::CaptureStdout();
    input.manageNewMessage(0.0, &midi);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  LoopbackSocket peer;
  TramontelConverter converter;
  ofxMidiIn input;  // destroyed first: no event reaches the converter afterwards
};

}  // namespace

TEST_F(TypedConverterTest, EachKindOfMessageGivesItsDatagramTextAndConsoleLine) {
  for (const TypedCase& c : typedCases()) {
    SCOPED_TRACE(c.what);
    const std::string console = deliver(c.midi);
    EXPECT_EQ(peer.receive(), oscBundle({c.message}));
    bool isNew = false;
    EXPECT_EQ(lastMessage(converter, &isNew), c.text);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(console, consoleLine(c.midi, c.text));
  }
}

// The builders of the table above, pinned to whole datagrams written out.
TEST_F(TypedConverterTest, DatagramsByteForByte) {
  deliver({0x90, 60, 100});
  EXPECT_EQ(peer.receive(), std::string("#bundle\0"
                                        "\0\0\0\0\0\0\0\1"
                                        "\0\0\0\x24"
                                        "/midi/note_on\0\0\0"
                                        ",iif\0\0\0\0"
                                        "\0\0\0\1"
                                        "\0\0\0\x3c"
                                        "\x3f\x49\x93\x26",
                                        56));
  deliver({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  EXPECT_EQ(peer.receive(), std::string("#bundle\0"
                                        "\0\0\0\0\0\0\0\1"
                                        "\0\0\0\x1c"
                                        "/midi/sysex\0"
                                        ",b\0\0"
                                        "\0\0\0\x06"
                                        "\xf0\x7e\x7f\x06\x01\xf7\0\0",
                                        48));
  deliver({0xF8});
  EXPECT_EQ(peer.receive(), std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x10/midi/clock\0,\0\0\0", 36));
}

TEST_F(TypedConverterTest, LongSystemExclusiveGoesWholeAndItsTextIsCut) {
  Bytes sysex = {0xF0};
  for (int i = 0; i < 200; ++i) sysex.push_back(static_cast<unsigned char>(i % 128));
  sysex.push_back(0xF7);
  deliver(sysex);
  EXPECT_EQ(peer.receive(), oscBundle({oscMessage("/midi/sysex", ",b", blob(sysex))}));

  std::string fullText = "/midi/sysex";
  for (unsigned char byte : sysex) {
    char hex[4];
    snprintf(hex, sizeof hex, " %02x", byte);
    fullText += hex;
  }
  EXPECT_EQ(lastMessage(converter), fullText.substr(0, 127));
}

// A system-exclusive message goes whole in one datagram or not at all (a
// part of it would mean something else to the receiver): up to 16344 bytes,
// the most a 16384-byte packet holds, it is sent; a larger one is refused
// with one console line, and the window keeps the last message sent.
TEST_F(TypedConverterTest, SystemExclusiveLargerThanAPacketIsRefusedWithALine) {
  deliver({0xFC});
  EXPECT_EQ(peer.receive(), oscBundle({oscMessage("/midi/stop", ",")}));
  lastMessage(converter);
  for (const std::size_t size : {16345u, 20000u, 16344u}) {
    SCOPED_TRACE(size);
    Bytes sysex(size, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const std::string console = deliver(sysex);
    bool isNew = false;
    const std::string text = lastMessage(converter, &isNew);
    std::string fullText = "/midi/sysex";
    for (const unsigned char byte : sysex) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02x", byte);
      fullText += hex;
    }
    const std::string cut = fullText.substr(0, 127);
    if (size == 16344) {
      const std::string datagram = peer.receive();
      EXPECT_EQ(datagram.size(), ofxOscSender::kMaxPacketSize);
      EXPECT_EQ(datagram, oscBundle({oscMessage("/midi/sysex", ",b", blob(sysex))}));
      EXPECT_EQ(console, consoleLine(sysex, cut));
      EXPECT_EQ(text, cut);
      EXPECT_TRUE(isNew);
    } else {
      EXPECT_EQ(console, "MIDI IN ch[1] note[0] = [0] prog[0.00] >> OSC not sent [" + cut +
                             "]: too large for one datagram (at most 16384 bytes)\n");
      EXPECT_EQ(text, "/midi/stop");
      EXPECT_FALSE(isNew);
    }
  }
  // Nothing went out; the next message does.
  deliver({0xFC});
  EXPECT_EQ(peer.receive(), oscBundle({oscMessage("/midi/stop", ",")}));
}

// liblo, an OSC implementation we did not write, reads every datagram of the
// table as the table says.
TEST_F(TypedConverterTest, LibloReadsTheTypedMessages) {
  const std::vector<TypedCase>& cases = typedCases();
  const std::string command =
      std::string("/usr/bin/python3 ") + TRAMONTEL_LIBLO_PEER + " receive " + std::to_string(cases.size());
  FILE* liblo = popen(command.c_str(), "r");
  ASSERT_NE(liblo, nullptr);
  auto readLine = [liblo] {
    char line[512] = "";
    if (fgets(line, sizeof line, liblo) == nullptr) return std::string();
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const int port = std::atoi(readLine().c_str());
  ASSERT_GT(port, 0);
  converter.setOsc("127.0.0.1", port);
  for (const TypedCase& c : cases) deliver(c.midi);
  for (const TypedCase& c : cases) EXPECT_EQ(readLine(), c.liblo) << c.what;
  EXPECT_EQ(pclose(liblo), 0);
}

// Typed: channel messages pass by their channel, system messages only when
// every channel passes. "/midi": every message by its decoded channel, as
// before (a clock, 0xF8, decodes as channel 9).
TEST(TypedConverterFilter, SystemMessagesPassOnlyWithEveryChannel) {
  struct Case {
    const char* format;
    int filter;
    Bytes midi;
    bool passes;
  } cases[] = {
      {"typed", 0, {0x92, 60, 100}, true}, {"typed", 0, {0xF8}, true},
      {"typed", 0, {0xF0, 1, 0xF7}, true}, {"typed", 3, {0x92, 60, 100}, true},
      {"typed", 3, {0xB2, 1, 2}, true},    {"typed", 3, {0x93, 60, 100}, false},
      {"typed", 3, {0xF8}, false},         {"typed", 9, {0xF8}, false},
      {"typed", 1, {0xF0, 1, 0xF7}, false}, {"typed", 3, {0xF2, 1, 2}, false},
      {"typed", 17, {0x90, 1, 2}, false},  {"midi", 9, {0xF8}, true},
      {"midi", 3, {0xF8}, false},          {"midi", 1, {0xF0, 1, 0xF7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " filter " + std::to_string(c.filter) + " first byte " +
                 std::to_string(c.midi[0]));
    LoopbackSocket peer;
    TramontelConverter converter;
    ofxMidiIn input;
    input.addListener(&converter);
    testing::internal::CaptureStdout();
    converter.setMidi(c.filter);  // no MIDI ports here: only the port-layer lines
    converter.setOsc("127.0.0.1", peer.port());
    converter.setFormat(c.format);
    testing::internal::GetCapturedStdout();

    Bytes midi = c.midi;
    testing::internal::CaptureStdout();
    input.manageNewMessage(0.0, &midi);
    fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    bool isNew = false;
    const std::string text = lastMessage(converter, &isNew);
    EXPECT_EQ(isNew, c.passes);
    EXPECT_EQ(text == "/no messages yet", !c.passes);
    EXPECT_EQ(console.empty(), !c.passes);
    // A datagram for the event, or (sent afterwards as a marker) nothing
    // before the marker.
    LoopbackSocket marker;
    marker.sendTo(peer.port(), "marker");
    EXPECT_EQ(peer.receive() != "marker", c.passes);
  }
}

TEST_F(TypedConverterTest, FormatCanBeSwitchedBetweenEvents) {
  struct Case {
    const char* name;
    bool known;
    std::string message;
  } cases[] = {
      {"midi", true, oscMessage("/midi", ",iif", int32(1) + int32(60) + float32(100 / 127.0f))},
      {" TYPED\r", true, oscMessage("/midi/note_on", ",iif", int32(1) + int32(60) + float32(100 / 127.0f))},
      {"xml", false, oscMessage("/midi", ",iif", int32(1) + int32(60) + float32(100 / 127.0f))},
      {"Typed", true, oscMessage("/midi/note_on", ",iif", int32(1) + int32(60) + float32(100 / 127.0f))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(converter.setFormat(c.name), c.known);
    fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, c.known ? ""
                               : "TramontelConverter: OSC_FORMAT [" + std::string(c.name) +
                                     "] is not known (midi or typed); using midi\n");
    deliver({0x90, 60, 100});
    EXPECT_EQ(peer.receive(), oscBundle({c.message}));
  }
}

// A real MIDI source through JACK: the raw bytes of every kind reach the
// typed form (a system-exclusive message whole, real-time messages alone).
TEST(TypedConverterOnJack, MessagesOfEveryKindFromARealSource) {
  JackTestServer server;
  VirtualMidiSource kontrol("nanoKONTROL2");
  LoopbackSocket peer;
  TramontelConverter converter;
  testing::internal::CaptureStdout();
  converter.setFormat("typed");
  converter.setMidi(0);
  converter.setOsc("127.0.0.1", peer.port());
  ofxMidiDevice device(converter, true);  // closed before the converter
  device.open("");
  kontrol.waitUntilConnected(1);

  std::vector<Bytes> messages;
  for (const TypedCase& c : typedCases()) {
    // A source sends whole messages only; JACK does not carry the short ones.
    const bool whole = c.midi[0] >= 0xF0 || c.midi.size() == ((c.midi[0] & 0xE0) == 0xC0 ? 2u : 3u);
    if (whole && c.midi[0] >= 0x80) messages.push_back(c.midi);
  }
  kontrol.send(messages);
  std::vector<std::string> expected, received;
  for (const TypedCase& c : typedCases()) {
    if (std::find(messages.begin(), messages.end(), c.midi) == messages.end()) continue;
    expected.push_back(oscBundle({c.message}));
    received.push_back(peer.receive());
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(received, expected);
}
