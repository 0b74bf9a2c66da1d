// sendMessage() of a message of int32 and float arguments must not touch the
// heap: the bridge sends one per MIDI event on the MIDI library's thread.
// CountedAllocations.h counts them.

#include <gtest/gtest.h>

#include "CountedAllocations.h"
#include "OscTestSupport.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

namespace {

TEST(ofxOscSenderAllocationTest, NumericMessagesAreSentWithoutAllocating) {
  osctest::LoopbackSocket peer;
  ofxOscSender sender;
  sender.setup("127.0.0.1", peer.port());
  ofxOscMessage message;
  message.address = "/midi";
  message.addIntArg(1);
  message.addIntArg(60);
  message.addFloatArg(0.5f);

  counting = true;
  allocations = 0;
  const bool sent = sender.sendMessage(message);
  counting = false;
  EXPECT_TRUE(sent);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(peer.receive().size(), 48u);

  // The counting itself works: a string argument goes through the encoder's
  // copy of the string.
  message.addStringArg(std::string(64, 's'));
  counting = true;
  allocations = 0;
  sender.sendMessage(message);
  counting = false;
  EXPECT_GT(allocations, 0);
}

}  // namespace
