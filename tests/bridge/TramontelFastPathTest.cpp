// The fast ways of the MIDI event path write exactly what the slow ones did:
// the converter's text and console line against snprintf over every input a
// MIDI input can deliver (and some it cannot), and the sender's direct
// packets against the oscpack stream.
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

// Compares one input; returns false (after one failure message) on a
// difference, so an exhaustive loop stops at the first one.
bool formatsLikeSnprintf(int channel, int byteOne, int byteTwo) {
  char text[TramontelConverter::kTextSize];
  const int textLength = TramontelConverter::formatText(text, channel, byteOne, byteTwo);
  const std::string wantText = expectedText(channel, byteOne, byteTwo);
  if (std::string(text) != wantText || textLength != static_cast<int>(wantText.size())) {
    ADD_FAILURE() << "text of " << channel << " " << byteOne << " " << byteTwo << ": " << text;
    return false;
  }
  char line[256];
  const int lineLength = TramontelConverter::formatLine(line, sizeof line, channel, byteOne, byteTwo, text);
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
  const int length = TramontelConverter::formatLine(line, sizeof line, 1, 60, 100, text.c_str());
  EXPECT_EQ(length, static_cast<int>(expectedLine(1, 60, 100, text).size()));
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
