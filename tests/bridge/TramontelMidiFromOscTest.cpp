// The return path's decoder: OSC messages built and parsed by oscpack into
// MIDI bytes, every kind of refusal, the way back of every message the typed
// and "/midi" forms send, and the console line and window text of a message
// played.
#include "TramontelMidiFromOsc.h"

#include "TramontelMessageKinds.h"
#include "TramontelMidiFormat.h"
#include "TramontelTypedFormat.h"
#include "ofxMidiEventArgs.h"
#include "ofxOscMessage.h"
#include "ofxOscPacketValidator.h"

#include <gtest/gtest.h>

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One argument of a message to build.
struct Arg {
  // The tag decides which field the Packet constructor reads: `integer` for 'i' and 'h', `real`
  // for 'f' and 'd', `text` for 's', `blob` for 'b'. The other fields keep their defaults and are
  // ignored.
  char tag;  // 'i', 'f', 's', 'b', 'h' (int64) or 'd' (double)
  std::int64_t integer = 0;
  double real = 0;
  std::string text = {};
  Bytes blob = {};
};

// These short builders fill Arg by position, so they depend on the order of its fields. The value
// of `i` is cast to 32 bits when written, so it has to fit an int32; a wider one belongs in `h`.
Arg i(std::int64_t value) { return {'i', value}; }
// The float is held as a double, which represents it exactly, so the cast back in Packet writes
// the same float32, including -0.0f and the infinities.
Arg f(float value) { return {'f', 0, value}; }
Arg s(std::string value) { return {'s', 0, 0, std::move(value)}; }
Arg b(Bytes value) { return {'b', 0, 0, {}, std::move(value)}; }
Arg h(std::int64_t value) { return {'h', value}; }
Arg d(double value) { return {'d', 0, value}; }

// NaN compares false with everything, so a range check of the form "below the minimum or above the
// maximum" would let it through. The refusal table holds the decoder to rejecting it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// One message written by oscpack's encoder and parsed by its reader, as the
// receiver of the return path will hand it over.
class Packet {
 public:
  // The buffer starts larger than any message built here (the longest carries a 4000 byte blob),
  // because oscpack throws when a message does not fit instead of growing the buffer.
  Packet(const std::string& address, const std::vector<Arg>& args) : buffer_(70000) {
    osc::OutboundPacketStream stream(buffer_.data(), buffer_.size());
    stream << osc::BeginMessage(address.c_str());
    for (const Arg& arg : args) {
      // oscpack chooses the type tag from the C++ type it is given, so the casts are what make an
      // argument go out as int32 or int64, float or double. Without them `i` and `h` would be
      // written alike.
      switch (arg.tag) {
        case 'i': stream << static_cast<osc::int32>(arg.integer); break;
        case 'f': stream << static_cast<float>(arg.real); break;
        // Passed as a C string, so a text with a zero byte inside would end there.
        case 's': stream << arg.text.c_str(); break;
        case 'b':
          stream << osc::Blob(arg.blob.data(), static_cast<osc::osc_bundle_element_size_t>(arg.blob.size()));
          break;
        case 'h': stream << static_cast<osc::int64>(arg.integer); break;
        case 'd': stream << arg.real; break;
        default: ADD_FAILURE() << "no such tag " << arg.tag;
      }
    }
    stream << osc::EndMessage;
    // Cut to the written size, since the check below and the reader in message() take the buffer's
    // size as the packet's size. Shrinking a vector keeps the bytes already in it.
    buffer_.resize(stream.Size());
    // The decoder is only ever given messages of packets that pass the check.
    EXPECT_EQ(ofxOscPacketValidator::check(buffer_.data(), buffer_.size()), nullptr);
  }

  // The message returned points into `buffer_` and copies nothing, so the Packet has to outlive
  // it. In decode(Packet(...)) the temporary lasts until the call has returned, which is long
  // enough.
  osc::ReceivedMessage message() const {
    const auto size = static_cast<osc::osc_bundle_element_size_t>(buffer_.size());
    return osc::ReceivedMessage(osc::ReceivedPacket(buffer_.data(), size));
  }

 private:
  std::vector<char> buffer_;
};

// The decoder's answer: the bytes, or the error.
struct Decoded {
  // Null when the message was decoded. Only the pointer is kept, and the tests read it after the
  // packet is gone, so the text must not lie in the packet's buffer.
  const char* error;
  Bytes midi;
  std::string device;
};

Decoded decode(const Packet& packet) {
  // Bytes and a device left from an earlier message must not survive.
  Bytes midi = {0x11, 0x22, 0x33, 0x44};
  // An address that names no alias has to overwrite this with an empty string; the rows of the
  // good cases without a device check that. For refused messages the tests look at the bytes only.
  std::string device = "earlier";
  const char* error = TramontelMidiFromOsc::decode(packet.message(), midi, &device);
  return {error, midi, device};
}

// Two upper-case digits and a space per byte, the last one included: {0x90, 60, 127} gives "90 3C
// 7F ". Comparing these strings instead of the vectors makes a failure print readable MIDI.
std::string hex(const Bytes& bytes) {
  std::string text;
  // Two digits, the space and the terminating zero: exactly what one byte needs.
  char piece[4];
  for (unsigned char byte : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", byte);
    text += piece;
  }
  return text;
}

struct GoodCase {
  const char* address;
  std::vector<Arg> args;
  Bytes midi;
  std::string device = "";  // the alias the address names
};

// The expected status byte is the kind's upper four bits plus the channel less one, so channel 16
// of a note on is 0x9F. An integer value is the data byte itself while a float is scaled by 127:
// i(1) gives 1, but f(1.0f) gives 127.
TEST(MidiFromOscDecode, PlaysEveryKindOfMessage) {
  // Bends are 14 bits sent low seven first. A float b stands for (b + 1) * 8192: 0.5 gives 12288,
  // which is 96 * 128 + 0, so the bytes are 0 and 96. 1.0 would give 16384, one too many, and is
  // held at 16383, the same as 8191/8192. An integer is the raw number: 8193 is 64 * 128 + 1,
  // bytes 1 and 64.
  const std::vector<GoodCase> cases = {
      {"/midi/note_on", {i(1), i(60), f(1.0f)}, {0x90, 60, 127}},
      {"/midi/note_on", {i(16), i(127), f(0.5f)}, {0x9F, 127, 64}},
      {"/midi/note_on", {i(3), i(0), i(100)}, {0x92, 0, 100}},
      {"/midi/note_off", {i(1), i(0), f(0.0f)}, {0x80, 0, 0}},
      {"/midi/note_off", {i(2), i(64), i(127)}, {0x81, 64, 127}},
      {"/midi/poly_pressure", {i(3), i(61), f(64 / 127.0f)}, {0xA2, 61, 64}},
      {"/midi/poly_pressure", {i(16), i(1), i(0)}, {0xAF, 1, 0}},
      {"/midi/cc", {i(1), i(7), f(0.5f)}, {0xB0, 7, 64}},
      {"/midi/cc", {i(16), i(127), i(127)}, {0xBF, 127, 127}},
      // To the nearest step (0.5 above is 63.5 exactly: a tie goes up).
      {"/midi/cc", {i(1), i(1), f(0.49f / 127)}, {0xB0, 1, 0}},
      {"/midi/cc", {i(1), i(1), f(0.51f / 127)}, {0xB0, 1, 1}},
      {"/midi/cc", {i(1), i(1), f(-0.0f)}, {0xB0, 1, 0}},
      {"/midi", {i(1), i(7), f(0.5f)}, {0xB0, 7, 64}},
      {"/midi", {i(10), i(0), i(1)}, {0xB9, 0, 1}},
      {"/midi/program", {i(6), i(10)}, {0xC5, 10}},
      {"/midi/program", {i(16), i(127)}, {0xCF, 127}},
      {"/midi/program", {i(1), i(0)}, {0xC0, 0}},
      {"/midi/pressure", {i(2), f(1.0f)}, {0xD1, 127}},
      {"/midi/pressure", {i(1), i(0)}, {0xD0, 0}},
      {"/midi/pitch_bend", {i(1), f(-1.0f)}, {0xE0, 0, 0}},
      {"/midi/pitch_bend", {i(10), f(0.0f)}, {0xE9, 0, 64}},
      {"/midi/pitch_bend", {i(16), f(1.0f)}, {0xEF, 127, 127}},
      {"/midi/pitch_bend", {i(16), f(8191 / 8192.0f)}, {0xEF, 127, 127}},
      {"/midi/pitch_bend", {i(1), f(0.5f)}, {0xE0, 0, 96}},
      {"/midi/pitch_bend", {i(1), i(0)}, {0xE0, 0, 0}},
      {"/midi/pitch_bend", {i(1), i(8193)}, {0xE0, 1, 64}},
      {"/midi/pitch_bend", {i(4), i(16383)}, {0xE3, 127, 127}},
      {"/midi/clock", {}, {0xF8}},
      {"/midi/start", {}, {0xFA}},
      {"/midi/continue", {}, {0xFB}},
      {"/midi/stop", {}, {0xFC}},
      {"/midi/sysex", {b({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7})}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
      {"/midi/sysex", {b({0xF0, 0xF7})}, {0xF0, 0xF7}},
      {"/midi/sysex", {b({0xF0, 0x00, 0x7F, 0xF7})}, {0xF0, 0x00, 0x7F, 0xF7}},
      // The device named after "/midi", in both forms.
      {"/midi/nanokontrol2", {i(1), i(7), f(0.5f)}, {0xB0, 7, 64}, "nanokontrol2"},
      {"/midi/nanokey2_2/note_on", {i(1), i(60), f(1.0f)}, {0x90, 60, 127}, "nanokey2_2"},
      {"/midi/x/sysex", {b({0xF0, 0xF7})}, {0xF0, 0xF7}, "x"},
      {"/midi/stop/stop", {}, {0xFC}, "stop"},
      {"/midi/a23456789012345678901234567890bc/cc", {i(1), i(1), i(1)}, {0xB0, 1, 1},
       "a23456789012345678901234567890bc"},
  };
  for (const GoodCase& c : cases) {
    const Decoded decoded = decode(Packet(c.address, c.args));
    SCOPED_TRACE(std::string(c.address) + " -> " + hex(c.midi));
    // The text after << is evaluated only when the check fails, and then `error` is not null.
    EXPECT_EQ(decoded.error, nullptr) << decoded.error;
    EXPECT_EQ(hex(decoded.midi), hex(c.midi));
    EXPECT_EQ(decoded.device, c.device);
  }
}

struct BadCase {
  const char* address;
  std::vector<Arg> args;
  const char* error;
};

// The alias rows mark the limits of a device name: 32 characters are accepted in the good cases,
// 33 are refused here, as are capitals, a hyphen and an empty name. "/midi/pad/cc" has a
// well-formed alias, so it gets as far as the argument check and fails there.
TEST(MidiFromOscDecode, RefusesWhatItCannotPlayAndSaysWhy) {
  // One text answers both a wrong count and a wrong type. An int64 or a double is refused as well,
  // not converted to the int32 or float that was expected.
  const char* const kThree = "expected arguments i i f or i i i";
  const char* const kTwo = "expected arguments i i";
  const char* const kChannelAndValue = "expected arguments i f or i i";
  const char* const kNone = "expected no arguments";
  const char* const kBlob = "expected one blob argument";
  // 0x10001 among the channel rows would become 1 if it were narrowed to 16 bits before the check,
  // and controller 256 would become 0 as a byte. Both must be refused, so the range has to be
  // tested on the full int32.
  const char* const kChannel = "channel outside 1..16";
  // The type of the last argument decides which range applies and which of the two texts is
  // returned: 2.0f breaks 0..1, while i(2) would be a valid value.
  const char* const kFloatValue = "value outside 0..1";
  const char* const kIntValue = "value outside 0..127";
  const char* const kFloatBend = "bend outside -1..1";
  const char* const kIntBend = "bend outside 0..16383";
  // The two ends are looked at before the data between them. F0 01 F7 00 is therefore refused for
  // its end, and F0 01 F7 F7, whose ends are right, for the F7 inside. A lone F0 or F7 cannot be
  // both ends.
  const char* const kSysExEnds = "sysex must start with F0 and end with F7";
  const char* const kSysExData = "sysex data byte of 80 or more";
  const std::vector<BadCase> cases = {
      // Addresses: only whole, exact ones.
      {"/midi/nope/nothing", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/Nano/cc", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/na-no/cc", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi//cc", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/a23456789012345678901234567890bcd/cc", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/pad/cc", {i(1), i(2)}, "expected arguments i i f or i i i"},
      {"/midi/cc/1", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/MIDI/cc", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/", {i(1), i(2), f(0.5f)}, "unknown address"},
      {"/midi/system", {b({0xF2, 0x10, 0x20})}, "unknown address"},
      {"/midi/cc ", {i(1), i(2), f(0.5f)}, "unknown address"},
      // Argument counts and types.
      {"/midi/cc", {i(1), i(2)}, kThree},
      {"/midi/cc", {i(1), i(2), f(0.5f), f(0.5f)}, kThree},
      {"/midi/cc", {}, kThree},
      {"/midi/cc", {i(1), i(2), s("0.5")}, kThree},
      {"/midi/cc", {s("1"), i(2), f(0.5f)}, kThree},
      {"/midi/cc", {f(1.0f), i(2), f(0.5f)}, kThree},
      {"/midi/cc", {i(1), i(2), d(0.5)}, kThree},
      {"/midi/cc", {i(1), h(2), f(0.5f)}, kThree},
      {"/midi", {i(1), i(2)}, kThree},
      {"/midi/note_on", {i(1), f(60.0f), f(0.5f)}, kThree},
      {"/midi/program", {i(1), f(0.5f)}, kTwo},
      {"/midi/program", {i(1)}, kTwo},
      {"/midi/pressure", {i(1), i(2), i(3)}, kChannelAndValue},
      {"/midi/pressure", {f(0.5f)}, kChannelAndValue},
      {"/midi/pitch_bend", {i(1), s("up")}, kChannelAndValue},
      {"/midi/pitch_bend", {i(1), d(0.5)}, kChannelAndValue},
      {"/midi/clock", {i(1)}, kNone},
      {"/midi/stop", {s("now")}, kNone},
      {"/midi/sysex", {}, kBlob},
      {"/midi/sysex", {i(0xF0)}, kBlob},
      {"/midi/sysex", {b({0xF0, 0xF7}), b({0xF0, 0xF7})}, kBlob},
      // Channels.
      {"/midi/note_on", {i(0), i(60), f(0.5f)}, kChannel},
      {"/midi/note_on", {i(17), i(60), f(0.5f)}, kChannel},
      {"/midi/program", {i(-1), i(0)}, kChannel},
      {"/midi/pitch_bend", {i(0x10001), f(0.0f)}, kChannel},
      // Data bytes.
      {"/midi/note_off", {i(1), i(128), f(0.5f)}, "note outside 0..127"},
      {"/midi/poly_pressure", {i(1), i(-1), f(0.5f)}, "note outside 0..127"},
      {"/midi/cc", {i(1), i(128), f(0.5f)}, "controller outside 0..127"},
      {"/midi", {i(1), i(256), f(0.5f)}, "controller outside 0..127"},
      {"/midi/program", {i(1), i(128)}, "program outside 0..127"},
      // Values.
      {"/midi/cc", {i(1), i(2), f(1.0001f)}, kFloatValue},
      {"/midi/cc", {i(1), i(2), f(-0.001f)}, kFloatValue},
      {"/midi/cc", {i(1), i(2), f(kNaN)}, kFloatValue},
      {"/midi/note_on", {i(1), i(2), f(kInfinity)}, kFloatValue},
      {"/midi/pressure", {i(1), f(2.0f)}, kFloatValue},
      {"/midi/cc", {i(1), i(2), i(128)}, kIntValue},
      {"/midi/pressure", {i(1), i(-1)}, kIntValue},
      // Bends.
      {"/midi/pitch_bend", {i(1), f(1.0001f)}, kFloatBend},
      {"/midi/pitch_bend", {i(1), f(-1.0001f)}, kFloatBend},
      {"/midi/pitch_bend", {i(1), f(kNaN)}, kFloatBend},
      {"/midi/pitch_bend", {i(1), f(-kInfinity)}, kFloatBend},
      {"/midi/pitch_bend", {i(1), i(16384)}, kIntBend},
      {"/midi/pitch_bend", {i(1), i(-1)}, kIntBend},
      // System exclusive.
      {"/midi/sysex", {b({})}, kSysExEnds},
      {"/midi/sysex", {b({0xF0})}, kSysExEnds},
      {"/midi/sysex", {b({0xF7})}, kSysExEnds},
      {"/midi/sysex", {b({0xF0, 0x01})}, kSysExEnds},
      {"/midi/sysex", {b({0x01, 0x02, 0xF7})}, kSysExEnds},
      {"/midi/sysex", {b({0xF0, 0x01, 0xF7, 0x00})}, kSysExEnds},
      {"/midi/sysex", {b({0xF0, 0x01, 0xF7, 0xF7})}, kSysExData},
      {"/midi/sysex", {b({0xF0, 0x80, 0xF7})}, kSysExData},
      {"/midi/sysex", {b({0xF0, 0x01, 0xF8, 0x02, 0xF7})}, kSysExData},
  };
  for (const BadCase& c : cases) {
    const Decoded decoded = decode(Packet(c.address, c.args));
    SCOPED_TRACE(std::string(c.address) + " (" + std::to_string(c.args.size()) + " arguments)");
    // Ends the whole test at the first row that is not refused, so later rows are not run then.
    ASSERT_NE(decoded.error, nullptr);
    // Compares the characters; EXPECT_EQ on two `const char*` would compare addresses.
    EXPECT_STREQ(decoded.error, c.error);
    // The helper hands over a buffer with four old bytes in it, so an empty result shows that a
    // refusal clears it and leaves nothing stale to be sent.
    EXPECT_TRUE(decoded.midi.empty()) << hex(decoded.midi);
  }
}

TEST(MidiFromOscDecode, KeepsTheBuffersRoomOnceGrown) {
  Bytes midi;
  midi.reserve(8);
  // A decoder that swapped in or assigned a fresh vector could still report the right bytes; the
  // changed address would give it away.
  const unsigned char* data = midi.data();
  const Packet note("/midi/note_on", {i(1), i(60), f(1.0f)});
  const Packet clock("/midi/clock", {});
  const Packet bad("/midi/cc", {i(0), i(0), i(0)});
  // The order goes from three bytes to one, then to a refusal that empties the buffer, then back
  // to three, so the room must survive shrinking and clearing.
  for (const Packet* packet : {&note, &clock, &bad, &note}) {
    // Calls the decoder itself, since the decode() helper above starts with a new vector each
    // time.
    TramontelMidiFromOsc::decode(packet->message(), midi);
    EXPECT_EQ(midi.data(), data);
    EXPECT_EQ(midi.capacity(), 8u);
  }
  EXPECT_EQ(hex(midi), "90 3C 7F ");
}

// An ofxOscMessage of a format, as the program would send it, rebuilt by
// oscpack and parsed.
Packet packetOf(const ofxOscMessage& message) {
  std::vector<Arg> args;
  for (int index = 0; index < message.getNumArgs(); ++index) {
    switch (message.getArgType(index)) {
      case OFXOSC_TYPE_INT32: args.push_back(i(message.getArgAsInt32(index))); break;
      case OFXOSC_TYPE_FLOAT: args.push_back(f(message.getArgAsFloat(index))); break;
      case OFXOSC_TYPE_BLOB: args.push_back(b(message.getArgAsBlob(index))); break;
      // A type not handled here is left out of the rebuilt message, after the failure has been
      // recorded.
      default: ADD_FAILURE() << "unexpected argument type"; break;
    }
  }
  return Packet(message.address, args);
}

// `midi` sent out by `format` and decoded back.
Decoded roundTrip(const TramontelOscFormat& format, const Bytes& midi) {
  // Fills in the event the way a parsed MIDI message would look. `midi` must not be empty, as its
  // first byte is read, and the event borrows its bytes, so `midi` has to live until build()
  // returns.
  ofxMidiEventArgs event;
  event.bytes = midi.data();
  event.size = midi.size();
  // Channels count from 1: 0xE9 gives channel 10 and status 0xE0. For system messages the low four
  // bits are no channel, and this number means nothing.
  event.channel = (midi[0] & 0x0F) + 1;
  event.status = midi[0] & 0xF0;
  // Data bytes a message does not have read as 0, so {0xC4, 5} has byteOne 5 and byteTwo 0.
  event.byteOne = midi.size() > 1 ? midi[1] : 0;
  event.byteTwo = midi.size() > 2 ? midi[2] : 0;
  ofxOscMessage message;
  format.build(event, message);
  return decode(packetOf(message));
}

// Every pitch bend the typed form sends, (lsb + 128 * msb - 8192) / 8192 as
// a float32, comes back as the same 14 bits.
TEST(MidiFromOscRoundTrip, EveryPitchBendComesBackAsItWas) {
  const TramontelTypedFormat typed;
  // All 14-bit values. Each survives the float32 exactly, because the division is by a power of
  // two and the number needs no more than 14 bits: raw 8193 goes out as 1/8192 and must come back
  // as bytes 1 and 64.
  for (int raw = 0; raw < 16384; ++raw) {
    // Multiples of 3 go out on channel 1 and the rest on channel 16, so both ends of the channel
    // range meet a spread of bends.
    const Bytes midi = {static_cast<unsigned char>(raw % 3 == 0 ? 0xE0 : 0xEF), static_cast<unsigned char>(raw & 0x7F),
                        static_cast<unsigned char>(raw >> 7)};
    const Decoded decoded = roundTrip(typed, midi);
    // ASSERT, so that one broken rule stops at its first value instead of reporting thousands.
    ASSERT_EQ(decoded.error, nullptr) << raw << ": " << decoded.error;
    ASSERT_EQ(hex(decoded.midi), hex(midi)) << raw;
  }
}

// Every channel message of the typed form with every data byte comes back as
// it was (a note on with velocity 0 as the note off it is sent as), and so
// do system exclusive and real-time messages.
TEST(MidiFromOscRoundTrip, EveryTypedMessageComesBackAsItWas) {
  const TramontelTypedFormat typed;
  // Note off, note on, poly pressure and control change, on channels 1, 2, 3 and 16.
  for (unsigned char status : {0x80, 0x91, 0xA2, 0xBF}) {
    for (int one = 0; one < 128; ++one) {
      for (int two = 0; two < 128; ++two) {
        const Bytes midi = {status, static_cast<unsigned char>(one), static_cast<unsigned char>(two)};
        // The exception for velocity 0: 91 3C 00 is expected back as 81 3C 00.
        const Bytes expected = status == 0x91 && two == 0 ? Bytes{0x81, midi[1], 0} : midi;
        const Decoded decoded = roundTrip(typed, midi);
        ASSERT_EQ(decoded.error, nullptr) << hex(midi) << ": " << decoded.error;
        ASSERT_EQ(hex(decoded.midi), hex(expected));
      }
    }
  }
  // Program change on channel 5 and channel pressure on channel 15, apart from the loop above
  // because they carry a single data byte.
  for (unsigned char status : {0xC4, 0xDE}) {
    for (int one = 0; one < 128; ++one) {
      const Bytes midi = {status, static_cast<unsigned char>(one)};
      const Decoded decoded = roundTrip(typed, midi);
      ASSERT_EQ(decoded.error, nullptr) << hex(midi) << ": " << decoded.error;
      ASSERT_EQ(hex(decoded.midi), hex(midi));
    }
  }
  for (const Bytes& midi : {Bytes{0xF8}, Bytes{0xFA}, Bytes{0xFB}, Bytes{0xFC}, Bytes{0xF0, 0xF7},
                            Bytes{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}) {
    const Decoded decoded = roundTrip(typed, midi);
    EXPECT_EQ(decoded.error, nullptr) << hex(midi) << ": " << decoded.error;
    EXPECT_EQ(hex(decoded.midi), hex(midi));
  }
}

// Every row of the kinds table, both ways: a message of the kind goes out
// under the row's address and comes back as it was, unless the row is not
// played back; and every first byte finds the row of its kind.
TEST(MidiFromOscRoundTrip, EveryKindOfTheTableGoesOutUnderItsAddressAndComesBack) {
  using Kinds = TramontelMessageKinds;
  using Data = Kinds::Data;
  const TramontelTypedFormat typed;
  for (const Kinds::Kind* kind = Kinds::begin(); kind != Kinds::end(); ++kind) {
    SCOPED_TRACE(kind->address);
    // A channel kind's row holds its status with the low four bits clear, and 0x05 puts it on
    // channel 6: 0xB0 becomes 0xB5. The status of another kind is a whole byte and must stay as it
    // is.
    const auto status = static_cast<unsigned char>(kind->isChannelKind() ? kind->status | 0x05 : kind->status);
    Bytes midi;
    // A new Data value needs a case here: without one `midi` stays empty, and midi[0] below has no
    // byte to read.
    switch (kind->data) {
      case Data::kNone: midi = {status}; break;
      // The value must not be 0, or the note on row would go out as a note off and miss its own
      // address.
      case Data::kDataAndValue: midi = {status, 60, 100}; break;
      case Data::kData:
      case Data::kValue: midi = {status, 100}; break;
      // Two different bytes, so that swapping the low and high half would show.
      case Data::kBend: midi = {status, 0x12, 0x34}; break;
      case Data::kBlob: midi = status == 0xF0 ? Bytes{0xF0, 0x01, 0x02, 0xF7} : Bytes{0xF1, 0x10}; break;
    }
    // Compares addresses, not contents: both lookups must return the row of the table itself,
    // which also means that no two rows can answer to the same status or the same address.
    EXPECT_EQ(&Kinds::ofStatus(midi[0]), kind);
    EXPECT_EQ(Kinds::ofAddress(kind->address), kind);
    // Only the bytes and size are set here, unlike in roundTrip(), so the typed form has to find
    // the address from them.
    ofxMidiEventArgs event;
    event.bytes = midi.data();
    event.size = midi.size();
    ofxOscMessage message;
    typed.build(event, message);
    EXPECT_EQ(message.address, kind->address);
    const Decoded decoded = roundTrip(typed, midi);
    if (kind->playedBack) {
      EXPECT_EQ(decoded.error, nullptr) << decoded.error;
      EXPECT_EQ(hex(decoded.midi), hex(midi));
    } else {
      // A row that is not played back is refused with the same text as an address that does not
      // exist.
      EXPECT_STREQ(decoded.error, "unknown address");
    }
  }
  for (int first = 0; first < 256; ++first) {
    const Kinds::Kind& kind = Kinds::ofStatus(static_cast<unsigned char>(first));
    // The status to look for: none (0) for a data byte, without its channel for a channel message
    // (0x9F gives 0x90), and the whole byte from 0xF0 up.
    const int status = first < 0x80 ? 0 : first < 0xF0 ? (first & 0xF0) : first;
    // A byte with no row of its own must land on a row with status 0 that is not played back, so
    // the lookup gives an answer for all 256 values.
    EXPECT_TRUE(kind.status == status || (kind.status == 0 && !kind.playedBack)) << first;
  }
}

// The default form's "/midi" of a control change comes back as it was.
TEST(MidiFromOscRoundTrip, EveryDefaultFormControlChangeComesBackAsItWas) {
  const TramontelMidiFormat midiFormat;
  for (int one = 0; one < 128; ++one) {
    for (int two = 0; two < 128; ++two) {
      // Channel 6. The plain "/midi" address names no kind, and the decoder takes it as a control
      // change.
      const Bytes midi = {0xB5, static_cast<unsigned char>(one), static_cast<unsigned char>(two)};
      const Decoded decoded = roundTrip(midiFormat, midi);
      ASSERT_EQ(decoded.error, nullptr) << hex(midi) << ": " << decoded.error;
      ASSERT_EQ(hex(decoded.midi), hex(midi));
    }
  }
}

// The console line and the window text of a message, each written into a
// buffer of `size` bytes that lies inside a larger one, whose bytes past
// `size` must be left alone.
struct Formatted {
  std::string line;
  int lineLength;
  std::string text;
  int textLength;
};

// Runs both formatters on the same message with the same `size`. The size counts the terminating
// zero, so at most size - 1 characters come back.
Formatted format(const Packet& packet, std::size_t size, const Bytes& midi) {
  constexpr std::size_t kRoom = 1024;
  EXPECT_LE(size, kRoom);
  Formatted formatted;
  // The 16 extra bytes leave something to check behind the buffer even when `size` is the full
  // kRoom.
  std::vector<char> buffer(kRoom + 16, '#');
  formatted.lineLength =
      TramontelMidiFromOsc::formatLine(buffer.data(), size, packet.message(), midi.data(), midi.size());
  EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()),
            std::string(buffer.size() - size, '#'))
      << "line written past its buffer";
  // With size 0 not even a terminating zero is written, so the buffer cannot be read as a string.
  formatted.line = size > 0 ? std::string(buffer.data()) : "(nothing)";
  if (size == 0) {
    EXPECT_EQ(buffer[0], '#');
  }

  // Filled anew, so that nothing left by the line can pass for the text or for an overrun.
  buffer.assign(kRoom + 16, '#');
  formatted.textLength =
      TramontelMidiFromOsc::formatText(buffer.data(), size, packet.message(), midi.data(), midi.size());
  EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()),
            std::string(buffer.size() - size, '#'))
      << "text written past its buffer";
  formatted.text = size > 0 ? std::string(buffer.data()) : "(nothing)";
  return formatted;
}

struct FormatCase {
  const char* what;
  const char* address;
  std::vector<Arg> args;
  std::size_t size;
  const char* line;
  const char* text;
};

// The line for the clock is 34 characters with its newline, so 35 bytes hold it with the zero. At
// 34 the closing bracket gives way and the newline stays; at 5 there is room for "OSC", the
// newline and the zero. The window text has no newline to save and is simply cut: "/mid".
TEST(MidiFromOscFormat, WritesTheLineAndTextOfAMessagePlayed) {
  // Blob arguments are printed in lower-case hex and the MIDI bytes in upper case, so the two
  // halves of a sysex line can be told apart. The bend of -0.25 is 0.75 * 8192 = 6144, which is 48
  // * 128, hence 00 30.
  const std::vector<FormatCase> cases = {
      {"control change", "/midi/cc", {i(1), i(7), f(0.5f)}, 512,
       "OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]\n", "/midi/cc 1 7 0.500000 >> B0 07 40"},
      {"int value", "/midi/note_on", {i(16), i(127), i(100)}, 512,
       "OSC IN [/midi/note_on 16 127 100] >> MIDI [9F 7F 64]\n", "/midi/note_on 16 127 100 >> 9F 7F 64"},
      {"negative bend", "/midi/pitch_bend", {i(1), f(-0.25f)}, 512,
       "OSC IN [/midi/pitch_bend 1 -0.250000] >> MIDI [E0 00 30]\n", "/midi/pitch_bend 1 -0.250000 >> E0 00 30"},
      {"no arguments", "/midi/clock", {}, 512, "OSC IN [/midi/clock] >> MIDI [F8]\n", "/midi/clock >> F8"},
      {"system exclusive", "/midi/sysex", {b({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7})}, 512,
       "OSC IN [/midi/sysex f0 7e 7f 06 01 f7] >> MIDI [F0 7E 7F 06 01 F7]\n",
       "/midi/sysex f0 7e 7f 06 01 f7 >> F0 7E 7F 06 01 F7"},
      // The parts of a message that did not come from the decoder: control
      // characters of the address and strings escaped, other types by tag.
      {"outside text", "/say\x1b[2J", {s("a\nb\x07"), i(-5), h(1), d(2.0)}, 512,
       "OSC IN [/say\\x1b[2J a\\nb\\x07 -5 <h> <d>] >> MIDI []\n", "/say\\x1b[2J a\\nb\\x07 -5 <h> <d> >> "},
      // Exactly fitting, and one byte short: the newline stays.
      {"exact fit", "/midi/clock", {}, 35, "OSC IN [/midi/clock] >> MIDI [F8]\n", "/midi/clock >> F8"},
      {"one short", "/midi/clock", {}, 34, "OSC IN [/midi/clock] >> MIDI [F8\n", "/midi/clock >> F8"},
      {"tiny", "/midi/clock", {}, 5, "OSC\n", "/mid"},
      {"room for the newline only", "/midi/clock", {}, 2, "\n", "/"},
      {"room for the zero only", "/midi/clock", {}, 1, "", ""},
      {"no room", "/midi/clock", {}, 0, "(nothing)", "(nothing)"},
      // An escaped character is cut, not overrun.
      {"escape cut", "/midi", {s("\x01\x01\x01")}, 18, "OSC IN [/midi \\x\n", "/midi \\x01\\x01\\x0"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Packet packet(c.address, c.args);
    Bytes midi;
    // The result is not checked, because some rows hold messages the decoder refuses. Their `midi`
    // is then empty, and the line ends in "MIDI []" if there is room for it.
    TramontelMidiFromOsc::decode(packet.message(), midi);
    const Formatted formatted = format(packet, c.size, midi);
    EXPECT_EQ(formatted.line, c.line);
    EXPECT_EQ(formatted.text, c.text);
    if (c.size > 0) {
      // The length returned is what was written, not what the full text would have needed as with
      // snprintf: 4 for the "tiny" row.
      EXPECT_EQ(formatted.lineLength, static_cast<int>(formatted.line.size()));
      EXPECT_EQ(formatted.textLength, static_cast<int>(formatted.text.size()));
    } else {
      EXPECT_EQ(formatted.lineLength, 0);
      EXPECT_EQ(formatted.textLength, 0);
    }
  }
}

// A long system exclusive message fills the console line and the window's
// 128 bytes and is cut there, still ending its line.
TEST(MidiFromOscFormat, CutsALongSysExToItsBuffer) {
  // 0x5A is below 0x80 and so valid data, which lets the whole message decode.
  Bytes sysex(4000, 0x5A);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  const Packet packet("/midi/sysex", {b(sysex)});
  Bytes midi;
  ASSERT_EQ(TramontelMidiFromOsc::decode(packet.message(), midi), nullptr);
  // The decoded message is complete; the cutting below concerns the printed forms only.
  ASSERT_EQ(midi, sysex);

  const Formatted formatted = format(packet, 128, midi);
  ASSERT_EQ(formatted.line.size(), 127u);
  EXPECT_EQ(formatted.lineLength, 127);
  // rfind with position 0 tries the start of the string alone, which makes it a "begins with"
  // check.
  EXPECT_EQ(formatted.line.rfind("OSC IN [/midi/sysex f0 5a 5a ", 0), 0u) << formatted.line;
  EXPECT_EQ(formatted.line.back(), '\n');
  // The first newline is also the last character, index 126 of 127, so there is none earlier in
  // the line.
  EXPECT_EQ(formatted.line.find('\n'), 126u);
  ASSERT_EQ(formatted.text.size(), 127u);
  EXPECT_EQ(formatted.textLength, 127);
  EXPECT_EQ(formatted.text.rfind("/midi/sysex f0 5a 5a ", 0), 0u) << formatted.text;
  // The MIDI part is the one cut off: blob bytes all the way.
  EXPECT_EQ(formatted.text.find(">>"), std::string::npos);
}

}  // namespace
