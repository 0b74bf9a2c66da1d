#include "TramontelConverter.h"
#include "TramontelMappings.h"

#include "OscPacketBytes.h"
#include "OscTestSupport.h"
#include "ofxMidiEventArgs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The mapping rules in the converter: each matching rule's message to every
// destination or to its to= destination alone, the console line and the
// window's text of each, OSC_UNMAPPED.

namespace {

using osctest::be32;
using osctest::LoopbackSocket;
using osctest::oscBundle;
using osctest::oscMessage;

using osctest::f32;
using osctest::i32;
// The datagram of one message as the sender frames it.
std::string datagram(const std::string& address, const std::string& tags, const std::string& data = "") {
  return osctest::sentDatagram(address, tags, data);
}

// Two destinations, rules that reach both, one of them, or none.
class ConverterMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    converter.setOsc("127.0.0.1", first.port());
    converter.setMoreDestinations("127.0.0.1:" + std::to_string(second.port()));
    const std::string text = "cc 1 7 -> /eos/sub/1 value(0..1)\n"
                             "cc 1 7 -> /also int\n"
                             "note 1 20 -> /cue/20/go ; press\n"
                             "cc 1 8 -> /second int ; to=127.0.0.1:" + std::to_string(second.port()) + "\n"
                             "cc 1 9 -> /nowhere ; to=127.0.0.1:1\n"
                             "cc 16 127 -> /marker\n";
    mappings.use(TramontelMappingSet::fromText(text));
    converter.setMappings(&mappings);
  }

  // Hands `bytes` to the converter as a MIDI input would; returns the
  // console output.
  std::string play(std::vector<unsigned char> bytes) {
    ofxMidiEventArgs args;
    args.status = bytes[0] & 0xF0;
    args.channel = (bytes[0] & 0x0F) + 1;
    args.byteOne = bytes.size() > 1 ? bytes[1] : 0;
    args.byteTwo = bytes.size() > 2 ? bytes[2] : 0;
    args.bytes = bytes.data();
    args.size = bytes.size();
    testing::internal::CaptureStdout();
    converter.newMidiMessage(args);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // The datagrams `socket` got before the marker (which every step ends
  // with, so that a datagram that should not have come shows).
  std::vector<std::string> upToMarker(LoopbackSocket& socket) {
    std::vector<std::string> got;
    const std::string marker = datagram("/marker", ",");
    for (std::string datagram = socket.receive(); datagram != marker; datagram = socket.receive()) {
      if (datagram.empty()) {
        ADD_FAILURE() << "no marker";
        break;
      }
      got.push_back(datagram);
    }
    return got;
  }

  LoopbackSocket first;
  LoopbackSocket second;
  TramontelMappings mappings;
  TramontelConverter converter;
};

}  // namespace

TEST_F(ConverterMappingTest, EachRuleSendsInFileOrderToItsDestinations) {
  const std::string sub = datagram("/eos/sub/1", ",f", f32(1.0f));
  const std::string also = datagram("/also", ",i", i32(127));
  const std::string go = datagram("/cue/20/go", ",");
  const std::string unmapped = oscBundle({oscMessage("/midi", ",iif", i32(1) + i32(10) + f32(5 / 127.0f))});
  struct Case {
    std::vector<unsigned char> midi;
    bool drop;  // OSC_UNMAPPED:drop
    std::vector<std::string> atFirst;
    std::vector<std::string> atSecond;
    std::string console;
  } cases[] = {
      {{0xB0, 7, 127}, false, {sub, also}, {sub, also},
       "MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/eos/sub/1 1]\n"
       "MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/also 127]\n"},
      {{0x90, 20, 100}, false, {go}, {go}, "MIDI IN ch[1] note[20] = [100] prog[0.79] >> OSC [/cue/20/go]\n"},
      // a press rule's release: taken, nothing sent, nothing said
      {{0x80, 20, 0}, false, {}, {}, ""},
      {{0xB0, 8, 5}, false, {}, {datagram("/second", ",i", i32(5))},
       "MIDI IN ch[1] note[8] = [5] prog[0.04] >> OSC [/second 5]\n"},
      // never to a host that is none of the destinations
      {{0xB0, 9, 5}, false, {}, {},
       "MIDI IN ch[1] note[9] = [5] prog[0.04] >> OSC not sent [/nowhere]: to=127.0.0.1:1 is none of the OSC "
       "destinations\n"},
      {{0xB0, 10, 5}, false, {unmapped}, {unmapped},
       "MIDI IN ch[1] note[10] = [5] prog[0.04] >> OSC [/midi 1 10 0.039370]\n"},
      {{0xB0, 10, 5}, true, {}, {}, ""},
      {{0xB0, 7, 127}, true, {sub, also}, {sub, also},
       "MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/eos/sub/1 1]\n"
       "MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/also 127]\n"},
  };
  for (const Case& c : cases) {
    converter.setDropsUnmapped(c.drop);
    EXPECT_EQ(play(c.midi), c.console) << int(c.midi[1]);
    play({0xBF, 127, 0});
    EXPECT_EQ(upToMarker(first), c.atFirst) << int(c.midi[1]);
    EXPECT_EQ(upToMarker(second), c.atSecond) << int(c.midi[1]);
  }
}

TEST_F(ConverterMappingTest, TheWindowShowsTheLastMappedMessage) {
  play({0xB0, 7, 127});
  char text[TramontelConverter::kTextSize];
  EXPECT_TRUE(converter.getLastMessage(text));
  EXPECT_STREQ(text, "/also 127");
  // Nothing sent: the text stays.
  play({0xB0, 9, 5});
  EXPECT_FALSE(converter.getLastMessage(text));
  EXPECT_STREQ(text, "/also 127");
}

TEST_F(ConverterMappingTest, NoRulesInForceSendsAsWithout) {
  mappings.use(nullptr);
  EXPECT_EQ(play({0xB0, 7, 127}), "MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/midi 1 7 1.000000]\n");
  const std::string plain = oscBundle({oscMessage("/midi", ",iif", i32(1) + i32(7) + f32(1.0f))});
  EXPECT_EQ(first.receive(), plain);
  EXPECT_EQ(second.receive(), plain);
}
