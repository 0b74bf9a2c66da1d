// Interoperability with liblo, an OSC implementation we did not write: it
// decodes what our sender sends, and our receiver decodes what it sends.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "OscTestSupport.h"
#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"

namespace {

// The peer's script path is pasted in from a macro that the build has to define. Both popen() and
// std::system() hand this text to a shell, so the mode and its argument can simply be appended,
// each after a space.
const std::string kPeer = std::string("/usr/bin/python3 ") + TRAMONTEL_LIBLO_PEER;

// End of stream and an empty line both come back as "". A line of more than 511 characters would
// arrive in pieces over several calls.
std::string readLine(FILE* stream) {
  char line[512] = "";
  if (std::fgets(line, sizeof line, stream) == nullptr) return "";
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A message for the peer to decode, filled in by the test.
using Fill = std::function<void(ofxOscMessage&)>;

// Starts the peer in `mode` ("receive" or "receive-blobs") for as many
// messages as `fills`, sends it one message per fill and returns the lines
// it printed for them.
std::vector<std::string> decodedByLiblo(const char* mode, const std::vector<Fill>& fills) {
  FILE* peer = popen((kPeer + " " + mode + " " + std::to_string(fills.size())).c_str(), "r");
  if (peer == nullptr) {
    ADD_FAILURE() << "cannot start the peer";
    return {};
  }
  // The peer's first line is its port, and reading it blocks until the peer has printed it, so
  // nothing is sent before then. An empty or non-numeric line becomes 0, which skips the sending.
  const int port = std::atoi(readLine(peer).c_str());
  EXPECT_GT(port, 0);
  std::vector<std::string> lines;
  if (port > 0) {
    ofxOscSender sender;
    sender.setup("127.0.0.1", port);
    for (const Fill& fill : fills) {
      ofxOscMessage message;
      fill(message);
      sender.sendMessage(message);
    }
    // If the peer ends early, the remaining reads give "", so the list still has one entry per
    // fill and the caller's comparison shows which are lacking.
    for (std::size_t i = 0; i < fills.size(); ++i) lines.push_back(readLine(peer));
  }
  // pclose() waits for the peer to exit and returns its status, so a peer that printed the right
  // lines but then failed is noticed too.
  EXPECT_EQ(pclose(peer), 0);
  return lines;
}

// The messages waiting in `receiver`, each as one line: the address, then
// each argument as "i:", "f:", "s:" or "b:" (bytes in hex) and its value.
// Waits until `count` have arrived.
std::vector<std::string> decodedByUs(ofxOscReceiver& receiver, std::size_t count) {
  std::vector<std::string> decoded;
  ofxOscMessage message;
  EXPECT_TRUE(osctest::eventually([&] {
    // Each poll drains whatever has arrived, and `decoded` keeps growing across polls. Messages
    // beyond `count` that are already waiting are taken as well, so a surplus shows up in the
    // comparison.
    while (receiver.getNextMessage(&message)) {
      std::string text = message.address;
      for (int i = 0; i < message.getNumArgs(); ++i) {
        switch (message.getArgType(i)) {
          case OFXOSC_TYPE_INT32: text += " i:" + std::to_string(message.getArgAsInt32(i)); break;
          // std::to_string() writes six decimals, so 0.25 becomes "f:0.250000".
          case OFXOSC_TYPE_FLOAT: text += " f:" + std::to_string(message.getArgAsFloat(i)); break;
          case OFXOSC_TYPE_STRING: text += " s:" + message.getArgAsString(i); break;
          case OFXOSC_TYPE_BLOB: {
            text += " b:";
            char hex[3];
            // The byte has to be unsigned: a negative char would be widened to int and print as
            // "ffffffff" instead of "ff", cut off by the three-byte buffer.
            for (unsigned char byte : message.getArgAsBlob(i)) {
              std::snprintf(hex, sizeof hex, "%02x", byte);
              text += hex;
            }
            break;
          }
          default: text += " ?"; break;
        }
      }
      EXPECT_EQ(message.remoteHost, "127.0.0.1");
      EXPECT_GT(message.remotePort, 0);
      decoded.push_back(text);
      message.clear();
    }
    return decoded.size() >= count;
  }));
  return decoded;
}

TEST(ofxOscInteropTest, LibloDecodesOurPackets) {
  const std::vector<Fill> fills = {
      [](ofxOscMessage& m) {
        m.address = "/midi";
        m.addIntArg(1);
        m.addIntArg(60);
        m.addFloatArg(0.5f);
      },
      [](ofxOscMessage& m) { m.address = "/a"; },
      [](ofxOscMessage& m) {
        m.address = "/mixed/path";
        m.addStringArg("abc");
        // Written as a subtraction because 2147483648 does not fit an int, so negating it would
        // not be an int expression.
        m.addIntArg(-2147483647 - 1);
        m.addFloatArg(-2.75f);
        m.addStringArg("");
      },
  };
  EXPECT_EQ(decodedByLiblo("receive", fills),
            (std::vector<std::string>{"/midi iif 1 60 0.5", "/a ", "/mixed/path sifs 'abc' -2147483648 -2.75 ''"}));
}

TEST(ofxOscInteropTest, LibloDecodesOurBlobsByteForByte) {
  const unsigned char pattern[] = {0xff, 0x00, 0x80, 0x7f, 0x01};
  std::vector<Fill> fills;
  // The sizes surround OSC's four-byte alignment: 3 bytes need one byte of padding, 4 need none
  // and 5 need three.
  for (std::size_t size : {0, 1, 3, 4, 5}) {
    // `size` is captured by value because the fill runs after the loop variable has gone;
    // `pattern` outlives the fills.
    fills.push_back([&pattern, size](ofxOscMessage& m) {
      m.address = "/blob";
      m.addBlobArg(pattern, size);
    });
  }
  fills.push_back([](ofxOscMessage& m) {
    m.address = "/mixed";
    m.addIntArg(7);
    // The length is passed explicitly, as the data begins with a zero byte. The string that
    // follows is decoded correctly only if the blob's padding is right.
    m.addBlobArg("\x00\xff\x10", 3);
    m.addStringArg("after");
  });
  EXPECT_EQ(decodedByLiblo("receive-blobs", fills),
            (std::vector<std::string>{"/blob b 0:", "/blob b 1:ff", "/blob b 3:ff0080", "/blob b 4:ff00807f",
                                      "/blob b 5:ff00807f01", "/mixed ibs 7 3:00ff10 'after'"}));
}

TEST(ofxOscInteropTest, WeDecodeLiblosMessagesAndBundles) {
  ofxOscReceiver receiver;
  const int port = osctest::listenOnFreePort(receiver);
  // The receiver has to be listening before this call. std::system() returns once the peer has
  // exited, so the messages are sent before the first poll.
  ASSERT_EQ(std::system((kPeer + " send " + std::to_string(port)).c_str()), 0);
  // Bundles leave no trace in the list: their messages come out one by one, the outer bundle's
  // before the nested one's.
  EXPECT_EQ(decodedByUs(receiver, 6), (std::vector<std::string>{"/one i:7 f:0.250000 s:text", "/b1 i:1", "/b2 i:2",
                                                                "/b3 i:3", "/outer i:10", "/inner i:20"}));
}

TEST(ofxOscInteropTest, WeDecodeLiblosBlobsByteForByte) {
  ofxOscReceiver receiver;
  const int port = osctest::listenOnFreePort(receiver);
  ASSERT_EQ(std::system((kPeer + " send-blobs " + std::to_string(port)).c_str()), 0);
  EXPECT_EQ(decodedByUs(receiver, 5),
            (std::vector<std::string>{"/blob1 b:ff", "/blob3 b:ff0080", "/blob4 b:ff00807f", "/blob5 b:ff00807f01",
                                      "/mixed i:7 b:00ff10 s:after"}));
}

}  // namespace
