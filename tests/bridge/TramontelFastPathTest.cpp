// The fast ways of the MIDI event path write exactly what the slow ones did:
// the "/midi" text and the console line against snprintf over every input a
// MIDI input can deliver (and some it cannot), the converter's own text and
// lines (sent and not sent) over a grid of them, the typed form's texts against
// snprintf over every data byte of every kind of channel message, and the
// sender's direct packets against the oscpack stream.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "OscTestSupport.h"
#include "TramontelConverter.h"
#include "TramontelMidiFormat.h"
#include "TramontelTypedFormat.h"
#include "ofxMidiEventArgs.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

namespace {

std::string expectedText(int channel, int byteOne, int byteTwo) {
  char text[TramontelConverter::kTextSize];
  snprintf(text, sizeof text, "/midi %d %d %f", channel, byteOne, byteTwo / 127.0f);
  return text;
}

std::string expectedLine(int channel, int byteOne, int byteTwo, const std::string& text) {
  char line[512];
  snprintf(line, sizeof line, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", channel, byteOne,
           byteTwo, byteTwo / 127.0f, text.c_str());
  return line;
}

ofxMidiEventArgs eventOf(int channel, int byteOne, int byteTwo) {
  ofxMidiEventArgs args;
  args.channel = channel;
  args.status = 0x90;
  args.byteOne = byteOne;
  args.byteTwo = byteTwo;
  return args;
}

// Compares one input, as the converter writes it (the "/midi" format's
// text, then the console line); returns false (after one failure message)
// on a difference, so an exhaustive loop stops at the first one.
bool formatsLikeSnprintf(int channel, int byteOne, int byteTwo) {
  static const TramontelMidiFormat format;
  char text[TramontelConverter::kTextSize];
  const int textLength = format.writeText(eventOf(channel, byteOne, byteTwo), text);
  const std::string wantText = expectedText(channel, byteOne, byteTwo);
  if (std::string(text) != wantText || textLength != static_cast<int>(wantText.size())) {
    ADD_FAILURE() << "text of " << channel << " " << byteOne << " " << byteTwo << ": " << text;
    return false;
  }
  char line[256];
  const int lineLength = TramontelOscFormat::formatLine(line, sizeof line, channel, byteOne, byteTwo, text);
  const std::string wantLine = expectedLine(channel, byteOne, byteTwo, wantText);
  if (lineLength != static_cast<int>(wantLine.size()) ||
      (lineLength < static_cast<int>(sizeof line) && std::string(line) != wantLine)) {
    ADD_FAILURE() << "line of " << channel << " " << byteOne << " " << byteTwo << ": " << line;
    return false;
  }
  return true;
}

TEST(TramontelFastPath, TextAndLineEqualSnprintfForEveryChannelAndByteValue) {
  for (int channel = 1; channel <= 16; ++channel) {
    for (int byteOne = 0; byteOne <= 255; ++byteOne) {
      for (int byteTwo = 0; byteTwo <= 255; ++byteTwo) {
        if (!formatsLikeSnprintf(channel, byteOne, byteTwo)) return;
      }
    }
  }
}

TEST(TramontelFastPath, TextAndLineEqualSnprintfOutsideWhatMidiDelivers) {
  const int values[] = {INT_MIN, -1000000, -256, -1, 0, 17, 127, 256, 1000, 99999999, INT_MAX};
  for (int channel : values) {
    for (int byteOne : values) {
      for (int byteTwo : values) {
        if (!formatsLikeSnprintf(channel, byteOne, byteTwo)) return;
      }
    }
  }
}

TEST(TramontelFastPath, LineLongerThanItsBufferReportsTheFullLength) {
  const std::string text(127, 'x');
  char line[64];
  const int length = TramontelOscFormat::formatLine(line, sizeof line, 1, 60, 100, text.c_str());
  EXPECT_EQ(length, static_cast<int>(expectedLine(1, 60, 100, text).size()));
}

// The converter itself, sending and not: its window text and its console
// line, for every channel and the data bytes around each change of digits.
TEST(TramontelFastPath, TheConvertersTextAndLinesEqualSnprintf) {
  osctest::LoopbackSocket peer;
  TramontelConverter sending;
  sending.setOsc("127.0.0.1", peer.port());
  TramontelConverter notSending;  // no destination
  const int bytes[] = {0, 1, 9, 10, 99, 100, 126, 127, 128, 255};
  for (int channel = 1; channel <= 16; ++channel) {
    for (int byteOne : bytes) {
      for (int byteTwo : bytes) {
        ofxMidiEventArgs args = eventOf(channel, byteOne, byteTwo);
        const std::string text = expectedText(channel, byteOne, byteTwo);
        testing::internal::CaptureStdout();
        sending.newMidiMessage(args);
        notSending.newMidiMessage(args);
        fflush(stdout);
        const std::string console = testing::internal::GetCapturedStdout();
        char shown[TramontelConverter::kTextSize];
        sending.getLastMessage(shown);
        char notSent[512];
        snprintf(notSent, sizeof notSent, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC not sent [%s]: %s\n",
                 channel, byteOne, byteTwo, byteTwo / 127.0f, text.c_str(), "no OSC destination");
        ASSERT_EQ(console, expectedLine(channel, byteOne, byteTwo, text) + notSent);
        ASSERT_EQ(shown, text);
        peer.receive();
      }
    }
  }
}

// The typed text of the channel message (status, byteOne, byteTwo) as
// snprintf writes it.
std::string typedTextBySnprintf(int status, int byteOne, int byteTwo) {
  const int channel = (status & 0x0F) + 1;
  char text[TramontelConverter::kTextSize];
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0: {
      const char* address = (status & 0xF0) == 0x80   ? "/midi/note_off"
                            : (status & 0xF0) == 0xA0 ? "/midi/poly_pressure"
                            : (status & 0xF0) == 0xB0 ? "/midi/cc"
                            : byteTwo == 0            ? "/midi/note_off"
                                                      : "/midi/note_on";
      snprintf(text, sizeof text, "%s %d %d %f", address, channel, byteOne, byteTwo / 127.0f);
      break;
    }
    case 0xC0:
      snprintf(text, sizeof text, "/midi/program %d %d", channel, byteOne);
      break;
    case 0xD0:
      snprintf(text, sizeof text, "/midi/pressure %d %f", channel, byteOne / 127.0f);
      break;
    default:
      snprintf(text, sizeof text, "/midi/pitch_bend %d %f", channel, (byteOne + 128 * byteTwo - 8192) / 8192.0f);
      break;
  }
  return text;
}

// Compares one message; false (after one failure message) on a difference.
bool typedTextLikeSnprintf(const TramontelTypedFormat& format, int status, int byteOne, int byteTwo) {
  const unsigned char bytes[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(byteOne),
                                  static_cast<unsigned char>(byteTwo)};
  ofxMidiEventArgs args;
  args.bytes = bytes;
  args.size = (status & 0xE0) == 0xC0 ? 2 : 3;  // program change and channel pressure have one data byte
  char text[TramontelConverter::kTextSize];
  const int length = format.writeText(args, text);
  const std::string want = typedTextBySnprintf(status, byteOne, args.size == 3 ? byteTwo : 0);
  if (std::string(text) != want || length != static_cast<int>(want.size())) {
    ADD_FAILURE() << "typed text of " << status << " " << byteOne << " " << byteTwo << ": " << text;
    return false;
  }
  return true;
}

// Data bytes above 127 included: a MIDI input passes on what it gets.
TEST(TramontelFastPath, TypedTextsEqualSnprintfForEveryKindAndDataByte) {
  const TramontelTypedFormat format;
  for (int kind = 0x80; kind <= 0xE0; kind += 0x10) {
    for (int byteOne = 0; byteOne <= 255; ++byteOne) {
      for (int byteTwo = 0; byteTwo <= 255; ++byteTwo) {
        if (!typedTextLikeSnprintf(format, kind | (byteOne % 16), byteOne, byteTwo)) return;
      }
    }
  }
}

// The datagram the oscpack stream makes of `message`.
std::string streamPacket(ofxOscMessage& message) {
  static char buffer[ofxOscSender::kMaxPacketSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate;
  ofxOscSender().appendMessage(message, packet);
  packet << osc::EndBundle;
  return std::string(packet.Data(), packet.Size());
}

TEST(TramontelFastPath, SentPacketsEqualTheOscpackStream) {
  osctest::LoopbackSocket peer;
  ofxOscSender sender;
  sender.setup("127.0.0.1", peer.port());
  const std::int32_t ints[] = {0, 1, -1, 60, INT32_MIN, INT32_MAX, 0x12345678};
  const float floats[] = {0.0f, -0.0f, 100 / 127.0f, 1.0f, -3.5e-41f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max()};
  std::vector<std::string> addresses = {"", "/", "/m", "/mi", "/mid", "/midi", "/midi/1", "/abcdefgh"};
  for (std::size_t length : {1023u, 1024u, 1025u, 2000u}) addresses.push_back("/" + std::string(length - 1, 'a'));
  int sent = 0;
  for (const std::string& address : addresses) {
    for (int count : {0, 1, 2, 3, 4, 5, 9, 64, 65, 200}) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        ofxOscMessage message;
        message.address = address;
        for (int i = 0; i < count; ++i) {
          const bool isFloat = pattern == 1 || (pattern == 2 && i % 3 == 2);
          if (isFloat) {
            message.addFloatArg(floats[(i + sent) % (sizeof floats / sizeof floats[0])]);
          } else {
            message.addIntArg(ints[(i + sent) % (sizeof ints / sizeof ints[0])]);
          }
        }
        if (pattern == 2 && count == 3) message.addStringArg("abc");  // goes the stream's way
        sender.sendMessage(message);
        ++sent;
        ASSERT_EQ(peer.receive(), streamPacket(message))
            << "address of " << address.size() << " characters, " << message.getNumArgs() << " arguments";
      }
    }
  }
}

}  // namespace
