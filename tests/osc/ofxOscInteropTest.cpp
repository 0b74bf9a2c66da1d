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

const std::string kPeer = std::string("/usr/bin/python3 ") + TRAMONTEL_LIBLO_PEER;

std::string readLine(FILE* stream) {
  char line[512] = "";
  if (std::fgets(line, sizeof line, stream) == nullptr) return "";
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(ofxOscInteropTest, LibloDecodesOurPackets) {
  struct Case {
    std::function<void(ofxOscMessage&)> fill;
    const char* decoded;
  };
  const std::vector<Case> cases = {
      {[](ofxOscMessage& m) {
         m.address = "/midi";
         m.addIntArg(1);
         m.addIntArg(60);
         m.addFloatArg(0.5f);
       },
       "/midi iif 1 60 0.5"},
      {[](ofxOscMessage& m) { m.address = "/a"; }, "/a "},
      {[](ofxOscMessage& m) {
         m.address = "/mixed/path";
         m.addStringArg("abc");
         m.addIntArg(-2147483647 - 1);
         m.addFloatArg(-2.75f);
         m.addStringArg("");
       },
       "/mixed/path sifs 'abc' -2147483648 -2.75 ''"},
  };
  FILE* peer = popen((kPeer + " receive " + std::to_string(cases.size())).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  const int port = std::atoi(readLine(peer).c_str());
  ASSERT_GT(port, 0);
  ofxOscSender sender;
  sender.setup("127.0.0.1", port);
  for (const Case& c : cases) {
    ofxOscMessage message;
    c.fill(message);
    sender.sendMessage(message);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(readLine(peer), c.decoded);
  }
  EXPECT_EQ(pclose(peer), 0);
}

TEST(ofxOscInteropTest, WeDecodeLiblosMessagesAndBundles) {
  ofxOscReceiver receiver;
  const int port = osctest::listenOnFreePort(receiver);
  ASSERT_EQ(std::system((kPeer + " send " + std::to_string(port)).c_str()), 0);

  std::vector<std::string> decoded;
  ofxOscMessage message;
  ASSERT_TRUE(osctest::eventually([&] {
    while (receiver.getNextMessage(&message)) {
      std::string text = message.address;
      for (int i = 0; i < message.getNumArgs(); ++i) {
        switch (message.getArgType(i)) {
          case OFXOSC_TYPE_INT32: text += " i:" + std::to_string(message.getArgAsInt32(i)); break;
          case OFXOSC_TYPE_FLOAT: text += " f:" + std::to_string(message.getArgAsFloat(i)); break;
          case OFXOSC_TYPE_STRING: text += " s:" + message.getArgAsString(i); break;
          default: text += " ?"; break;
        }
      }
      EXPECT_EQ(message.remoteHost, "127.0.0.1");
      EXPECT_GT(message.remotePort, 0);
      decoded.push_back(text);
      message.clear();
    }
    return decoded.size() >= 6;
  }));
  EXPECT_EQ(decoded, (std::vector<std::string>{"/one i:7 f:0.250000 s:text", "/b1 i:1", "/b2 i:2", "/b3 i:3",
                                               "/outer i:10", "/inner i:20"}));
}

}  // namespace
