// The mapping rules at work: the datagrams each MIDI message gives, byte
// for byte, through the real sender; the MIDI each OSC message plays back;
// the state of 14-bit values, parameters, toggles and encoders, also across
// a new set of rules; and the reading of a mapping file from disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "OscPacketBytes.h"
#include "OscTestSupport.h"
#include "TramontelMappingFile.h"
#include "TramontelMappings.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

namespace {

using osctest::be32;
using osctest::oscBundle;
using osctest::oscMessage;
using osctest::padded;
using Bytes = std::vector<unsigned char>;

using osctest::f32;
using osctest::i32;
// The datagram of one message as the sender frames it.
std::string datagram(const std::string& address, const std::string& tags, const std::string& data = "") {
  // The tags carry their leading comma, so a message without arguments is given as "," with the
  // data left empty.
  return osctest::sentDatagram(address, tags, data);
}

// Sends what the rules make through a real ofxOscSender to a loopback
// socket, and gives the datagrams that arrive.
class Wire {
 public:
  // Both members are built before this body runs, so the socket already has the port that the
  // sender is pointed at.
  Wire() { sender.setup("127.0.0.1", socket.port()); }
  // Each datagram is received before the next message is sent, so entry i of the result belongs to
  // output[i]. An empty output sends nothing and gives an empty vector, which is what a step
  // without datagrams expects.
  std::vector<std::string> send(const TramontelMappingOutput& output) {
    std::vector<std::string> datagrams;
    for (std::size_t i = 0; i < output.size(); ++i) {
      ofxOscMessage message;
      output[i].writeTo(message);
      EXPECT_TRUE(sender.sendMessage(message));
      datagrams.push_back(socket.receive());
    }
    return datagrams;
  }

 private:
  osctest::LoopbackSocket socket;
  ofxOscSender sender;
};

// Puts rules in place for a test that means all of them to be valid. A skipped line fails the test
// here, rather than showing up later as a message that no rule takes.
void load(TramontelMappings& mappings, const std::string& text) {
  const auto set = TramontelMappingSet::fromText(text);
  // The text after << is evaluated only when the check fails, and then skipped() has at least one
  // entry, so the index 0 is valid.
  EXPECT_TRUE(set->skipped().empty()) << TramontelMappingSet::skippedText("test", set->skipped()[0]);
  mappings.use(set);
}

// One MIDI message, the datagrams it must cause and the result fromMidi must return. The last two
// are separate facts: a release under a press rule is taken but sends nothing, while a message
// that no rule covers is not taken at all.
struct Step {
  Bytes midi;
  std::vector<std::string> datagrams;
  bool taken = true;
};

// The steps of a case run in order on the same mappings, so a toggle, an encoder or a selected
// parameter carries over from one step to the next. A null device stands for a port without an
// alias, which {device} writes as "midi".
struct ForwardCase {
  const char* what;
  const char* rules;
  const char* device;
  std::vector<Step> steps;
};

// About 0.5039. The division is done in float32 because the datagrams are compared byte for byte,
// and a value that differs in its last bit would fail.
const float k64 = 64 / 127.0f;

// Values are scaled linearly from the raw range to the rule's range, and int results are rounded:
// 64 on int(0..1000) is 503.94, sent as 504. In a 14-bit value the MSB counts 128, so 127 alone
// gives 16256, and 127 with LSB 127 gives 16383. The pitch bend centre, 64 * 128 = 8192, must land
// exactly on the middle of the range, although 8192 / 16383 is slightly more than a half.
TEST(TramontelMappings, MakesTheseDatagramsOfTheseMidiMessages) {
  // Encoder steps add to a kept value that is clamped to 0..127. With twos, 127 means -1 and 65
  // means -63; with binary, 70 means 70 - 64 = 6; with signbit, 66 means -2 and 64 means no
  // change. A toggle flips only on a change from released to pressed, so 127 straight after 100
  // does nothing until a 0 has come. An NRPN is selected by 99 and 98 as 8 * 128 + 0 = 1024 before
  // 6, 38, 96 or 97 act on it.
  const ForwardCase cases[] = {
      {"a submaster: CC 7 scaled to 0..1",
       "cc 1 7 -> /eos/sub/1 value(0..1)",
       nullptr,
       {{{0xB0, 7, 0}, {datagram("/eos/sub/1", ",f", f32(0.0f))}},
        {{0xB0, 7, 64}, {datagram("/eos/sub/1", ",f", f32(k64))}},
        {{0xB0, 7, 127}, {datagram("/eos/sub/1", ",f", f32(1.0f))}},
        {{0xB1, 7, 127}, {}, false},
        {{0xB0, 8, 127}, {}, false}}},
      {"GO on a note on; its note off sends nothing",
       "note 1 20 -> /cue/20/go ; press",
       nullptr,
       {{{0x90, 20, 100}, {datagram("/cue/20/go", ",")}},
        {{0x80, 20, 64}, {}},
        {{0x90, 20, 0}, {}},
        {{0x90, 21, 100}, {}, false}}},
      {"pads on any channel; a note off is 0",
       "note * 36..51 -> /pads/{number-35} value(0..1)",
       nullptr,
       {{{0x9F, 36, 127}, {datagram("/pads/1", ",f", f32(1.0f))}},
        {{0x80, 51, 64}, {datagram("/pads/16", ",f", f32(0.0f))}},
        {{0x93, 38, 0}, {datagram("/pads/3", ",f", f32(0.0f))}},
        {{0x90, 52, 127}, {}, false},
        {{0x90, 35, 127}, {}, false}}},
      {"pan of a range of controllers",
       "cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)",
       nullptr,
       {{{0xB0, 16, 0}, {datagram("/mixer/1/pan", ",f", f32(-1.0f))}},
        {{0xB0, 23, 127}, {datagram("/mixer/8/pan", ",f", f32(1.0f))}},
        {{0xB0, 19, 64}, {datagram("/mixer/4/pan", ",f", f32(static_cast<float>(-1.0 + 2.0 * 64 / 127)))}},
        {{0xB0, 24, 64}, {}, false}}},
      {"int32 of every controller of a channel",
       "cc 2 * -> /knob/{channel}/{number} int(0..1000)",
       nullptr,
       {{{0xB1, 0, 0}, {datagram("/knob/2/0", ",i", i32(0))}},
        {{0xB1, 127, 127}, {datagram("/knob/2/127", ",i", i32(1000))}},
        {{0xB1, 5, 64}, {datagram("/knob/2/5", ",i", i32(504))}},  // 503.94 rounded
        {{0xB0, 5, 64}, {}, false}}},
      {"a toggle flips on each press and sends nothing on a release",
       "cc 1 64 -> /sustain value(0..1) ; toggle",
       nullptr,
       {{{0xB0, 64, 127}, {datagram("/sustain", ",f", f32(1.0f))}},
        {{0xB0, 64, 0}, {}},
        {{0xB0, 64, 100}, {datagram("/sustain", ",f", f32(0.0f))}},
        {{0xB0, 64, 127}, {}},
        {{0xB0, 64, 0}, {}},
        {{0xB0, 64, 1}, {datagram("/sustain", ",f", f32(1.0f))}}}},
      {"a toggle on a note flips on each note on",
       "note 1 60 -> /mute ; toggle\nnote 1 61 -> /solo int ; toggle",
       nullptr,
       {{{0x90, 60, 127}, {datagram("/mute", ",")}},
        {{0x80, 60, 0}, {}},
        {{0x90, 61, 1}, {datagram("/solo", ",i", i32(127))}},
        {{0x90, 61, 0}, {}},
        {{0x90, 61, 1}, {datagram("/solo", ",i", i32(0))}}}},
      {"a range upside down",
       "cc 1 10 -> /volume value(1..0)",
       nullptr,
       {{{0xB0, 10, 0}, {datagram("/volume", ",f", f32(1.0f))}},
        {{0xB0, 10, 127}, {datagram("/volume", ",f", f32(0.0f))}}}},
      {"an encoder in two's complement, clamped, from the low end",
       "cc 1 32 -> /encoder value(0..1) ; relative=twos",
       nullptr,
       {{{0xB0, 32, 1}, {datagram("/encoder", ",f", f32(1 / 127.0f))}},
        {{0xB0, 32, 3}, {datagram("/encoder", ",f", f32(4 / 127.0f))}},
        {{0xB0, 32, 127}, {datagram("/encoder", ",f", f32(3 / 127.0f))}},
        {{0xB0, 32, 65}, {datagram("/encoder", ",f", f32(0.0f))}},  // -63, clamped
        {{0xB0, 32, 63}, {datagram("/encoder", ",f", f32(63 / 127.0f))}},
        {{0xB0, 32, 63}, {datagram("/encoder", ",f", f32(126 / 127.0f))}},
        {{0xB0, 32, 5}, {datagram("/encoder", ",f", f32(1.0f))}}}},
      {"an encoder with offset 64",
       "cc 1 33 -> /e int ; relative=binary",
       nullptr,
       {{{0xB0, 33, 70}, {datagram("/e", ",i", i32(6))}},
        {{0xB0, 33, 64}, {datagram("/e", ",i", i32(6))}},
        {{0xB0, 33, 62}, {datagram("/e", ",i", i32(4))}},
        {{0xB0, 33, 0}, {datagram("/e", ",i", i32(0))}}}},
      {"an encoder with a sign bit",
       "cc 1 34 -> /e int ; relative=signbit",
       nullptr,
       {{{0xB0, 34, 10}, {datagram("/e", ",i", i32(10))}},
        {{0xB0, 34, 66}, {datagram("/e", ",i", i32(8))}},
        {{0xB0, 34, 64}, {datagram("/e", ",i", i32(8))}}}},
      {"a 14-bit fader: the MSB at once (LSB 0), then the whole value",
       "cc14 1 1 -> /fader/1 value(0..1)",
       nullptr,
       {{{0xB0, 1, 127}, {datagram("/fader/1", ",f", f32(16256 / 16383.0f))}},
        {{0xB0, 33, 127}, {datagram("/fader/1", ",f", f32(1.0f))}},
        {{0xB0, 1, 64}, {datagram("/fader/1", ",f", f32(8192 / 16383.0f))}},
        {{0xB0, 33, 1}, {datagram("/fader/1", ",f", f32(8193 / 16383.0f))}},
        {{0xB0, 1, 0}, {datagram("/fader/1", ",f", f32(0.0f))}},
        {{0xB0, 33, 0}, {datagram("/fader/1", ",f", f32(0.0f))}},
        {{0xB0, 2, 0}, {}, false},
        {{0xB1, 1, 0}, {}, false}}},
      {"an NRPN: selected, data MSB and LSB, increments clamped",
       "nrpn 1 1024 -> /param/1024 int(0..16383)",
       nullptr,
       {{{0xB0, 99, 8}, {}},
        {{0xB0, 98, 0}, {}},
        {{0xB0, 6, 127}, {datagram("/param/1024", ",i", i32(16256))}},
        {{0xB0, 38, 127}, {datagram("/param/1024", ",i", i32(16383))}},
        {{0xB0, 97, 0}, {datagram("/param/1024", ",i", i32(16382))}},
        {{0xB0, 96, 0}, {datagram("/param/1024", ",i", i32(16383))}},
        {{0xB0, 96, 0}, {datagram("/param/1024", ",i", i32(16383))}},
        {{0xB0, 98, 1}, {}},
        {{0xB0, 6, 1}, {}},  // parameter 1025: no rule, still not sent one by one
        {{0xB0, 7, 1}, {}, false},
        {{0xB1, 6, 1}, {}, false}}},
      {"an RPN, and the null RPN ends the selection",
       "rpn 1 0 -> /bend_range int(0..16383)",
       nullptr,
       {{{0xB0, 101, 0}, {}},
        {{0xB0, 100, 0}, {}},
        {{0xB0, 6, 2}, {datagram("/bend_range", ",i", i32(256))}},
        {{0xB0, 38, 0}, {datagram("/bend_range", ",i", i32(256))}},
        {{0xB0, 101, 127}, {}},
        {{0xB0, 100, 127}, {}},
        {{0xB0, 6, 5}, {}}}},
      {"pitch bend: the centre in the exact middle",
       "pitch_bend 1 -> /pitch value(-1..1)\npitch_bend 2 -> /bend int(-1..0)\npitch_bend 3 -> /bend int(0..1)",
       nullptr,
       {{{0xE0, 0, 64}, {datagram("/pitch", ",f", f32(0.0f))}},
        {{0xE0, 0, 0}, {datagram("/pitch", ",f", f32(-1.0f))}},
        {{0xE0, 127, 127}, {datagram("/pitch", ",f", f32(1.0f))}},
        {{0xE1, 0, 64}, {datagram("/bend", ",i", i32(0))}},  // -0.5 rounded half up
        {{0xE2, 0, 64}, {datagram("/bend", ",i", i32(1))}}}},
      {"the program number in the address",
       "program 1 -> /scene/{value}",
       nullptr,
       {{{0xC0, 5}, {datagram("/scene/5", ",")}},
        {{0xC0, 0}, {datagram("/scene/0", ",")}},
        {{0xC0, 127}, {datagram("/scene/127", ",")}}}},
      {"only the messages of the device with the alias",
       "nanokontrol2/cc 1 41 -> /transport/play ; press",
       "nanokontrol2",
       {{{0xB0, 41, 127}, {datagram("/transport/play", ",")}}, {{0xB0, 41, 0}, {}}}},
      {"a rule of another device",
       "nanokontrol2/cc 1 41 -> /transport/play ; press",
       "nanokey2",
       {{{0xB0, 41, 127}, {}, false}}},
      {"several rules of one message, in file order",
       "cc 1 7 -> /a value\ncc * 7 -> /b int\nmidi/cc 1 7 -> /x\ncc 1 * -> /c \"go\" 1 2.5 -3\ncc 1 7 -> /d ; in",
       nullptr,
       {{{0xB0, 7, 127},
         {datagram("/a", ",f", f32(1.0f)), datagram("/b", ",i", i32(127)),
          datagram("/c", ",sifi", padded("go") + i32(1) + f32(2.5f) + i32(-3))}}}},
      {"the device, the channel, the number and the value in the address",
       "cc * * -> /{device}/{channel}/{number+100}/{value}",
       "launchpad_mini_2",
       {{{0xBF, 3, 9}, {datagram("/launchpad_mini_2/16/103/9", ",")}}}},
      {"a device without an alias",
       "note 1 1 -> /{device}/n",
       nullptr,
       {{{0x90, 1, 1}, {datagram("/midi/n", ",")}}}},
      {"the other kinds",
       "poly_pressure 1 60 -> /poly value\npressure 1 -> /pressure int\nnote_off 1 60 -> /off int\n"
       "note_on 1 60 -> /on int",
       nullptr,
       {{{0xA0, 60, 127}, {datagram("/poly", ",f", f32(1.0f))}},
        {{0xD0, 100}, {datagram("/pressure", ",i", i32(100))}},
        {{0x80, 60, 33}, {datagram("/off", ",i", i32(33))}},
        {{0x90, 60, 0}, {datagram("/off", ",i", i32(0))}},
        {{0x90, 60, 99}, {datagram("/on", ",i", i32(99))}},
        {{0xF8}, {}, false},
        {{0x40, 60, 99}, {}, false}}},
      {"a message short of its data bytes reads them as 0",
       "cc 1 0 -> /c int\nprogram 1 -> /p/{value}",
       nullptr,
       {{{0xB0}, {datagram("/c", ",i", i32(0))}}, {{0xC0}, {datagram("/p/0", ",")}}}},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.what);
    // New mappings for each case, so no toggle, encoder or selected parameter leaks from one case
    // into the next.
    TramontelMappings mappings;
    load(mappings, c.rules);
    TramontelMappingOutput output;
    Wire wire;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      // The output object is reused for every step, so fromMidi has to drop the messages of the
      // call before. If it kept them, a step that expects no datagrams would fail after one that
      // made some.
      EXPECT_EQ(step.taken, mappings.fromMidi(c.device, step.midi.data(), step.midi.size(), output));
      // Comparing the whole vector checks the number of datagrams, their order and their bytes at
      // once.
      EXPECT_EQ(step.datagrams, wire.send(output));
    }
  }
}

// Both rules match the same controller, so one MIDI message makes two outputs that differ in their
// destination. The results stand in file order, which is why index 0 is the rule with to=.
TEST(TramontelMappings, GivesTheDestinationOfARuleWithTo) {
  TramontelMappings mappings;
    load(mappings, 
      "cc 1 7 -> /eos/sub/1 value(0..1) ; to=127.0.0.1:9001\ncc 1 7 -> /all value(0..1)\n");
  TramontelMappingOutput output;
  const unsigned char midi[] = {0xB0, 7, 127};
  ASSERT_TRUE(mappings.fromMidi(nullptr, midi, sizeof midi, output));
  // An ASSERT, since the lines below index both entries and must not run on a shorter output.
  ASSERT_EQ(2u, output.size());
  EXPECT_EQ("/eos/sub/1", output[0].address());
  EXPECT_EQ("127.0.0.1", output[0].toHost());
  EXPECT_EQ(9001, output[0].toPort());
  // An empty host marks a rule without to=.
  EXPECT_EQ("", output[1].toHost());
}

// One OSC message, and the MIDI it must play.
struct BackCase {
  const char* what;
  const char* rules;
  const char* address;
  std::vector<std::pair<char, double>> arguments;  // 'i' int32, 'f' float32, 's' a string
  Bytes midi;  // empty: no rule takes it
  // The alias that the played MIDI must be meant for. It is compared only when a rule takes the
  // message; the empty default stands for rules that name no device.
  const char* device = "";
};

// Fills the caller's message and returns a pointer to that same object, so the call fits inside an
// expression while the caller keeps ownership. A double holds every int32 and float32 exactly, so
// one argument list serves both types. For 's' the number is ignored and a fixed text is added.
ofxOscMessage* messageOf(const BackCase& c, ofxOscMessage& message) {
  message.address = c.address;
  for (const auto& argument : c.arguments) {
    if (argument.first == 'i') message.addIntArg(static_cast<int>(argument.second));
    if (argument.first == 'f') message.addFloatArg(static_cast<float>(argument.second));
    if (argument.first == 's') message.addStringArg("text");
  }
  return &message;
}

// Joins the messages into one run of bytes in playing order. A 14-bit parameter change becomes
// four messages of three bytes, so its case lists twelve bytes.
Bytes bytesOf(const TramontelMappings::Midi& midi) {
  Bytes bytes;
  for (std::size_t i = 0; i < midi.count; ++i) {
    // The copy goes by each message's own size, because not all have three bytes: a program change
    // such as C0 05 has two.
    bytes.insert(bytes.end(), midi.messages[i].bytes, midi.messages[i].bytes + midi.messages[i].size);
  }
  return bytes;
}

// The reverse direction: the value is scaled from the rule's range back to MIDI, clamped and
// rounded half up, so 0.5 on value(0..1) is 63.5 and plays 64. {number} in the address is solved
// for the note or controller: /pads/3 with {number-35} gives 38, and /pads/17 would need 52,
// outside 36..51, so nothing plays.
TEST(TramontelMappings, PlaysTheseMidiMessagesOfTheseOscMessages) {
  // The order matters for /out: its first rule is marked out and must be passed over, so the rule
  // for channel 4 answers and the status byte is 0xB3. For /first the address does not tell the
  // controller, so the first of 1..4 is played.
  const char* const examples =
      "cc 1 7 -> /eos/sub/1 value(0..1)\n"
      "note 1 20 -> /cue/20/go ; press\n"
      "note * 36..51 -> /pads/{number-35} value(0..1)\n"
      "cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)\n"
      "cc 2 * -> /knob/{channel}/{number} int(0..1000)\n"
      "cc 1 64 -> /sustain value(0..1) ; toggle\n"
      "cc 1 10 -> /volume value(1..0)\n"
      "cc 1 32 -> /encoder value(0..1) ; relative=twos\n"
      "cc14 1 1 -> /fader/1 value(0..1)\n"
      "nrpn 1 1024 -> /param/1024 int(0..16383)\n"
      "rpn 1 0 -> /bend_range int(0..16383)\n"
      "pitch_bend 1 -> /pitch value(-1..1)\n"
      "program 1 -> /scene/{value}\n"
      "nanokontrol2/cc 1 41 -> /transport/play ; press\n"
      "cc 3 7 -> /out value ; out\n"
      "cc 4 7 -> /out value\n"
      "note 5 * -> /{device}/note/{number} int\n"
      "cc 6 1..4 -> /first int\n";
  // Some bytes worked out: int 257 on the RPN splits into 2 * 128 + 1, sent as data 2 and 1. The
  // 14-bit fader at 0.5 is 8191.5, rounded to 8192, which is MSB 64 and LSB 0. A dark pad plays a
  // note off, 0x80, rather than a note on with velocity 0.
  const BackCase cases[] = {
      {"a submaster at half, rounded half up", examples, "/eos/sub/1", {{'f', 0.5}}, {0xB0, 7, 64}},
      {"a submaster at 0", examples, "/eos/sub/1", {{'f', 0.0}}, {0xB0, 7, 0}},
      {"a submaster at 1", examples, "/eos/sub/1", {{'f', 1.0}}, {0xB0, 7, 127}},
      {"a submaster above its range, clamped", examples, "/eos/sub/1", {{'f', 2.0}}, {0xB0, 7, 127}},
      {"a submaster below its range, clamped", examples, "/eos/sub/1", {{'f', -1.0}}, {0xB0, 7, 0}},
      {"an int32 for a float32 argument", examples, "/eos/sub/1", {{'i', 1}}, {0xB0, 7, 127}},
      {"NaN plays nothing", examples, "/eos/sub/1", {{'f', std::nan("")}}, {}},
      {"a string plays nothing", examples, "/eos/sub/1", {{'s', 0}}, {}},
      {"no argument plays nothing", examples, "/eos/sub/1", {}, {}},
      {"a press rule plays velocity 127", examples, "/cue/20/go", {}, {0x90, 20, 127}},
      {"a pad lit (a * channel plays on channel 1)", examples, "/pads/3", {{'f', 1.0}}, {0x90, 38, 127}},
      {"a pad dark", examples, "/pads/16", {{'f', 0.0}}, {0x80, 51, 0}},
      {"a pad beyond the range", examples, "/pads/17", {{'f', 1.0}}, {}},
      {"a pad below the range", examples, "/pads/0", {{'f', 1.0}}, {}},
      {"a pan", examples, "/mixer/8/pan", {{'f', 0.0}}, {0xB0, 23, 64}},
      {"a knob on its channel", examples, "/knob/2/5", {{'i', 1000}}, {0xB1, 5, 127}},
      {"a knob on another channel", examples, "/knob/3/5", {{'i', 1000}}, {}},
      {"a knob's number beyond 127", examples, "/knob/2/128", {{'i', 1000}}, {}},
      {"a knob with text in its number", examples, "/knob/2/x", {{'i', 1000}}, {}},
      {"a range upside down", examples, "/volume", {{'f', 1.0}}, {0xB0, 10, 0}},
      {"a 14-bit fader: MSB, then LSB", examples, "/fader/1", {{'f', 1.0}}, {0xB0, 1, 127, 0xB0, 33, 127}},
      {"a 14-bit fader at half", examples, "/fader/1", {{'f', 0.5}}, {0xB0, 1, 64, 0xB0, 33, 0}},
      {"an NRPN: parameter, then data",
       examples,
       "/param/1024",
       {{'i', 16383}},
       {0xB0, 99, 8, 0xB0, 98, 0, 0xB0, 6, 127, 0xB0, 38, 127}},
      {"an RPN", examples, "/bend_range", {{'i', 257}}, {0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 2, 0xB0, 38, 1}},
      {"the bend's centre", examples, "/pitch", {{'f', 0.0}}, {0xE0, 0, 64}},
      {"the bend's low end", examples, "/pitch", {{'f', -1.0}}, {0xE0, 0, 0}},
      {"the bend's high end", examples, "/pitch", {{'f', 1.0}}, {0xE0, 127, 127}},
      {"a program from the address", examples, "/scene/5", {}, {0xC0, 5}},
      {"a program beyond 127", examples, "/scene/128", {}, {}},
      {"a device's rule", examples, "/transport/play", {}, {0xB0, 41, 127}, "nanokontrol2"},
      {"an out rule does not work backwards, the next one does", examples, "/out", {{'f', 1.0}}, {0xB3, 7, 127}},
      {"the device from the address", examples, "/nanokey2/note/60", {{'i', 100}}, {0x94, 60, 100}, "nanokey2"},
      {"a range's first number without {number}", examples, "/first", {{'i', 5}}, {0xB5, 1, 5}},
      {"no rule", examples, "/nothing", {{'f', 1.0}}, {}},
      {"an address longer than the rule's", examples, "/eos/sub/1/x", {{'f', 1.0}}, {}},
  };
  for (const BackCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Playing back also sets encoders and toggles, so each case starts from mappings that have
    // seen no message.
    TramontelMappings mappings;
    load(mappings, c.rules);
    ofxOscMessage message;
    TramontelMappings::Midi midi;
    // Empty expected bytes stand for "not taken", so the same field gives both the expected result
    // and the expected MIDI.
    EXPECT_EQ(!c.midi.empty(), mappings.toMidi(*messageOf(c, message), midi));
    // This also runs for refused messages, where the count must still be 0 and no half-built MIDI
    // may be left behind.
    EXPECT_EQ(c.midi, bytesOf(midi));
    if (!c.midi.empty()) {
      EXPECT_EQ(c.device, midi.device);
    }
  }
}

// Plays `bytes` into `mappings` and gives the first argument of the one
// message it makes as a float32 (-1 when none comes).
float firstValue(TramontelMappings& mappings, Bytes bytes) {
  TramontelMappingOutput output;
  // The returned bool is ignored on purpose: messages that select a parameter are taken without
  // making an output, and the callers use them only for their effect on the state.
  mappings.fromMidi(nullptr, bytes.data(), bytes.size(), output);
  // -1 lies below all values the tests expect, so it cannot be mistaken for a result. The check
  // also guards the access to argument 0.
  if (output.size() != 1 || output[0].argumentCount() != 1) return -1.0f;
  const TramontelMappingOutput::Argument& argument = output[0].argument(0);
  // The int32 values here are at most 14 bits wide, and a float32 holds whole numbers up to 2^24
  // exactly, so exact comparison works for both types.
  return argument.type == TramontelMappingOutput::Argument::Type::int32 ? static_cast<float>(argument.int32)
                                                                        : argument.float32;
}

// Acts as the OSC target reporting its current value. The MIDI it makes is thrown away; what
// counts is the state left in the mappings for the next fromMidi. It returns void because
// ASSERT_TRUE leaves the function with a plain return.
void playBack(TramontelMappings& mappings, const char* address, float value) {
  ofxOscMessage message;
  message.address = address;
  message.addFloatArg(value);
  TramontelMappings::Midi midi;
  ASSERT_TRUE(mappings.toMidi(message, midi)) << address;
}

// An encoder and a toggle keep a value of their own, which would drift from the target's if only
// MIDI could change it. Each part plays a value back first and then checks that the next MIDI
// message goes on from there.
TEST(TramontelMappings, TheTargetsValueSetsEncodersAndToggles) {
  TramontelMappings mappings;
    load(mappings, 
      "cc 1 32 -> /encoder value(0..1) ; relative=twos\n"
      "cc 1 64 -> /sustain value(0..1) ; toggle\n"
      "nrpn 1 5 -> /p int\n");
  playBack(mappings, "/encoder", 0.5f);  // 63.5: 64
  // One step up from 64. Without the value played back the encoder would start from the low end
  // and give 1 / 127.
  EXPECT_EQ(65 / 127.0f, firstValue(mappings, {0xB0, 32, 1}));
  playBack(mappings, "/sustain", 1.0f);
  // The target reported "on", so the first press has to switch off. A fresh toggle would give 1
  // here.
  EXPECT_EQ(0.0f, firstValue(mappings, {0xB0, 64, 127}));
  // The increment goes on from the value played back.
  playBack(mappings, "/p", 100.0f);
  // These two select parameter 0 * 128 + 5 = 5 and make no output, so the helper's -1 is not
  // looked at. Without a selection the increment below would have no parameter to act on.
  firstValue(mappings, {0xB0, 99, 0});
  firstValue(mappings, {0xB0, 98, 5});
  EXPECT_EQ(101.0f, firstValue(mappings, {0xB0, 96, 0}));
}

// State has to follow the rule and not its position in the file: the second set moves the encoder
// from first to third place and puts an unrelated rule where it was. The fader stays too, while
// /gone is dropped and must lose its value.
TEST(TramontelMappings, StateStaysWithTheRulesThatStay) {
  TramontelMappings mappings;
    load(mappings, 
      "cc 1 32 -> /encoder int ; relative=twos\n"
      "cc 1 40 -> /gone int ; relative=twos\n"
      "cc14 1 1 -> /fader int\n");
  EXPECT_EQ(10.0f, firstValue(mappings, {0xB0, 32, 10}));
  EXPECT_EQ(20.0f, firstValue(mappings, {0xB0, 40, 20}));
  // Only the MSB has come, so the LSB counts as 0 and the value is 640.
  EXPECT_EQ(5.0f * 128, firstValue(mappings, {0xB0, 1, 5}));
  mappings.use(TramontelMappingSet::fromText(
      "cc 1 0 -> /new int\n"
      "cc14 1 1 -> /fader int\n"
      "cc 1 32 -> /encoder int ; relative=twos\n"));
  // 10 from before the switch plus 1. A restarted encoder would give 1.
  EXPECT_EQ(11.0f, firstValue(mappings, {0xB0, 32, 1}));
  // Controller 33 carries the LSB of controller 1. The MSB 5 was received under the old set and
  // has to survive the switch to give 640 + 3 = 643.
  EXPECT_EQ(5.0f * 128 + 3, firstValue(mappings, {0xB0, 33, 3}));  // now the fader's LSB
  mappings.use(TramontelMappingSet::fromText("cc 1 40 -> /gone int ; relative=twos\n"));
  // The value 20 went with the rule when the second set left it out, so this step counts from 0
  // and gives 1, not 21.
  EXPECT_EQ(1.0f, firstValue(mappings, {0xB0, 40, 1}));  // a rule that went starts again
  // A null set means no rules: messages are no longer taken, and the output comes back empty.
  mappings.use(nullptr);
  TramontelMappingOutput output;
  const unsigned char midi[] = {0xB0, 40, 1};
  EXPECT_FALSE(mappings.fromMidi(nullptr, midi, sizeof midi, output));
  EXPECT_EQ(0u, output.size());
}

// A new set while messages flow: each message meets one set whole, and an
// encoder's value goes on through every switch.
TEST(TramontelMappings, ANewSetLosesNoMessageAndSendsNoneTwice) {
  // The encoder rule stands first in one set and second in the other, so its value has to be
  // carried to a new place at every switch. The address /a or /b tells which set a message met.
  TramontelMappings mappings;
  const auto first = TramontelMappingSet::fromText("cc 1 32 -> /e int ; relative=twos\ncc 1 32 -> /a\n");
  const auto second =
      TramontelMappingSet::fromText("cc 1 0 -> /other\ncc 1 32 -> /e int ; relative=twos\ncc 1 32 -> /b\n");
  mappings.use(first);
  std::atomic<bool> done{false};
  std::atomic<int> switches{0};
  std::thread switcher([&] {
    for (int i = 0; !done.load(); ++i) {
      // Begins with the second set because the first is already in use, so every call is a real
      // change. Both sets outlive the thread, which is joined before the test returns.
      mappings.use(i % 2 == 0 ? second : first);
      switches.fetch_add(1);
    }
  });
  TramontelMappingOutput output;
  const unsigned char up[] = {0xB0, 32, 1};
  const unsigned char down[] = {0xB0, 32, 127};
  // A failure ends the loop through this flag instead of an ASSERT. Returning early would destroy
  // a thread that is still joinable, and that ends the whole program.
  bool ok = true;
  // Goes on past 20000 messages until at least 200 switches have happened, so a switcher thread
  // that gets going late still overlaps with the messages.
  for (int i = 0; (i < 20000 || switches.load() < 200) && ok; ++i) {
    // Up to 100, then down to 0 and up again: the value follows each step.
    const int step = i % 200;
    const bool goingUp = step < 100;
    mappings.fromMidi(nullptr, goingUp ? up : down, 3, output);
    // The value after this message: steps 0 to 99 give 1 to 100, step 100 gives 99 and step 199
    // gives 0, ready for the next climb. The peak of 100 stays below the encoder's top of 127, so
    // clamping cannot hide a step counted twice on the way up.
    const int expected = goingUp ? step + 1 : 199 - step;
    // The size is tested first, which keeps the indexing below valid. Exactly two messages must
    // come: both sets hold the encoder rule and one other rule for this controller, so a mix of
    // two sets would show as a missing or an extra message.
    ok = output.size() == 2 && output[0].address() == "/e" && output[0].argument(0).int32 == expected &&
         (output[1].address() == "/a" || output[1].address() == "/b");
    EXPECT_TRUE(ok) << "message " << i;
  }
  // Has to come before the join, since the switcher loops until it sees this flag.
  done = true;
  switcher.join();
}

TEST(TramontelMappings, ParametersArePerDeviceAndChannel) {
  TramontelMappings mappings;
  mappings.use(TramontelMappingSet::fromText("nrpn * 1 -> /one/{channel}/{device} int\n"));
  TramontelMappingOutput output;
  // Returns the address of the one message made, or an empty string when there is none or more
  // than one, so a selection step and a parameter without a rule both give "".
  auto play = [&](const char* device, Bytes bytes) {
    mappings.fromMidi(device, bytes.data(), bytes.size(), output);
    return output.size() == 1 ? output[0].address() : std::string();
  };
  // The selections are interleaved before any data is sent. Device a on channel 1 picks parameter
  // 1, while device b, and then device a on channel 2, send a 2. Were the selection shared, the
  // last 2 would replace the 1 and the first check below would find no rule.
  play("a", {0xB0, 99, 0});
  play("a", {0xB0, 98, 1});
  play("b", {0xB0, 99, 0});
  play("b", {0xB0, 98, 2});
  play("a", {0xB1, 98, 2});
  EXPECT_EQ("/one/1/a", play("a", {0xB0, 6, 1}));
  EXPECT_EQ("", play("b", {0xB0, 6, 1}));
  EXPECT_EQ("", play("a", {0xB1, 6, 1}));
}

// The same message gives the same datagram with one rule or 10,000 around
// it, found through the index (with rules for other devices, channels,
// numbers and kinds, and rules of wide ranges).
TEST(TramontelMappings, TenThousandRulesFindTheSameRules) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    // The kind repeats every 5 rules, the channel every 16 and the number every 128, so each kind
    // is spread over many channels and numbers.
    const int kind = i % 5;
    const int channel = i % 16 + 1;
    const int number = i % 128;
    if (kind == 0) text += "cc " + std::to_string(channel) + " " + std::to_string(number) + " -> /cc/" + std::to_string(i) + "\n";
    if (kind == 1) text += "other/note " + std::to_string(channel) + " * -> /note/" + std::to_string(i) + "\n";
    if (kind == 2) text += "nrpn " + std::to_string(channel) + " " + std::to_string(i) + " -> /nrpn/" + std::to_string(i) + "\n";
    // Each of these covers every channel and parameter, yet marked "in" they work only from OSC to
    // MIDI. load() also fails if any rule is skipped, so all of them have to find room.
    if (kind == 3) text += "nrpn * 0..16383 -> /wide/" + std::to_string(i) + " ; in\n";
    if (kind == 4) text += "pitch_bend " + std::to_string(channel) + " -> /bend/" + std::to_string(i) + " ; out\n";
  }
  TramontelMappings mappings;
    load(mappings, text);
  TramontelMappingOutput output;
  // Status 0xB5 is channel 6, which fits controller 5: when i % 128 is 5, i % 16 is 5 as well, and
  // the rule's channel is 5 + 1.
  const unsigned char cc[] = {0xB5, 5, 1};
  mappings.fromMidi(nullptr, cc, sizeof cc, output);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < output.size(); ++i) addresses.push_back(output[i].address());
  std::vector<std::string> expected;
  for (int i = 0; i < 10000; ++i) {
    // The channel needs no test of its own, because 128 is a multiple of 16. The matches are i =
    // 5, 645, 1285 and so on, and they must come out in file order.
    if (i % 5 == 0 && i % 128 == 5) expected.push_back("/cc/" + std::to_string(i));
  }
  // Without this, two empty lists would compare as equal and the test would prove nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, addresses);
  const unsigned char note[] = {0x90, 5, 1};
  mappings.fromMidi(nullptr, note, sizeof note, output);
  // The note rules all belong to the alias "other", so a message from a port without an alias must
  // find none of them.
  EXPECT_EQ(0u, output.size());
  mappings.fromMidi("other", note, sizeof note, output);
  std::size_t notes = 0;
  // Adds 1 for each note rule on channel 1, where i % 16 is 0: i = 16, 96, 176 and so on, 125 in
  // all.
  for (int i = 0; i < 10000; ++i) notes += i % 5 == 1 && i % 16 == 0;
  EXPECT_EQ(notes, output.size());
}

// check() prints its report and returns 1 if a line was skipped, else 0; read() hands back either
// a set or the reason there is none. Both show the name passed as second argument and not the
// path, so the expected text does not depend on where the temporary folder lies.
TEST(TramontelMappingFile, ChecksAFileAndSaysWhyItCannotBeRead) {
  configtest::TempFolder folder;
  const std::string path = folder.file("show.map");
  configtest::writeWholeFile(path, "cc 1 7 -> /a value\n\ncc 17 7 -> /b\n");
  {
    configtest::ConsoleCapture console;
    EXPECT_EQ(1, TramontelMappingFile::check(path, "show.map"));
    EXPECT_EQ("cc 1 7 -> /a value(0..1)\n"
              "MAPPINGS [show.map] line 3 skipped: channel 17 outside 1..16\n"
              "show.map: 1 rule, 1 skipped\n",
              console.stop());
  }
  configtest::writeWholeFile(path, "cc 1 7 -> /a value\n");
  {
    configtest::ConsoleCapture console;
    EXPECT_EQ(0, TramontelMappingFile::check(path, "show.map"));
    EXPECT_EQ("cc 1 7 -> /a value(0..1)\nshow.map: 1 rule\n", console.stop());
  }
  const std::string fifo = folder.file("fifo.map");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the reader
  // has to notice the file type instead of waiting for data.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // 1048577 bytes, one more than the limit. The content is a single comment, so only the size can
  // be the reason for the refusal.
  configtest::writeWholeFile(folder.file("large.map"), std::string((1 << 20) + 1, '#'));
  const struct {
    std::string path;
    const char* line;
  } failures[] = {
      {folder.file("missing.map"), "MAPPINGS [x.map] not read: No such file or directory\n"},
      {fifo, "MAPPINGS [x.map] not read: is a FIFO, not a regular file\n"},
      {folder.file("large.map"), "MAPPINGS [x.map] not read: is larger than 1 MiB\n"},
  };
  for (const auto& failure : failures) {
    // The whole text is compared, with its prefix and line end, so it can be printed as it stands.
    EXPECT_EQ(failure.line, TramontelMappingFile::read(failure.path, "x.map").failure);
    // A failed read gives no set at all, which keeps it apart from a readable file without rules.
    EXPECT_EQ(nullptr, TramontelMappingFile::read(failure.path, "x.map").set);
  }
}

}  // namespace
