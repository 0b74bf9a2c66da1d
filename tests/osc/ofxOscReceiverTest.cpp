/*
 * Checks that an OSC receiver turns datagrams into queued messages and drops bad ones with a line
 * on stderr. Most tests call ProcessPacket() directly on the test's own thread, so the queue and
 * the printed text can be checked as soon as it returns. The tests that need a socket call setup()
 * and send over loopback; there the messages arrive from a listening thread and have to be waited
 * for. Tables of hostile packets serve both ways. Leaks of sockets are found by comparing counts
 * of open descriptors before and after.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <oscpack/ip/IpEndpointName.h>

#include "OscPacketBytes.h"
#include "OscTestSupport.h"
#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"

namespace {

using namespace osctest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const IpEndpointName kPeer(127, 0, 0, 1, 9000);

// Decodes on the calling thread, without setup() or a socket, so what the packet queued is there
// when this returns.
void process(ofxOscReceiver& receiver, const std::string& packet) {
  receiver.ProcessPacket(packet.data(), static_cast<int>(packet.size()), kPeer);
}

// Takes messages until the queue is empty and keeps their addresses in order. One message object
// serves all rounds, so it is cleared after each.
std::vector<std::string> drainAddresses(ofxOscReceiver& receiver) {
  std::vector<std::string> addresses;
  ofxOscMessage message;
  while (receiver.getNextMessage(&message)) {
    addresses.push_back(message.address);
    message.clear();
  }
  return addresses;
}

// Counts occurrences of `prefix` anywhere in the text, not just at the start of a line. The search
// goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int countLines(const std::string& text, const std::string& prefix) {
  int count = 0;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++count;
  return count;
}

const std::string kGood = oscMessage("/good", ",i", be32(5));

// Datagrams that must each be dropped whole, without a read outside them.
struct Hostile {
  const char* label;
  // Raw bytes, zeros included: the size of the string is the size of the datagram.
  std::string packet;
};
// Built on the first call, when the tests run, so kGood is initialised by then. Entries with zeros
// inside pass a length, because a plain literal ends at its first zero: std::string("/a\0x", 4)
// keeps four bytes, while "/a\0" becomes the two bytes "/a". Sizes such as 0xfffffffc are negative
// as int32 (-4). A blob of size 5 needs 8 bytes with its padding, but "abcd" gives 4. The last
// entry demands that a packet is checked to its end before its first message is queued.
const std::vector<Hostile>& hostilePackets() {
  static const std::vector<Hostile> packets = {
      {"empty", ""},
      {"size not a multiple of 4", "/a\0"},
      {"neither message nor bundle", oscMessage("xyz", ",")},
      {"address without terminator", "/abc"},
      {"type tags missing", padded("/a")},
      {"type tags without terminator", padded("/a") + ",iii"},
      {"int32 missing", oscMessage("/a", ",i")},
      {"float cut short", oscMessage("/a", ",if", be32(1))},
      {"string without terminator", oscMessage("/a", ",s", "abcd")},
      {"address padded with non-zero bytes", std::string("/a\0x", 4) + padded(",")},
      {"type tags padded with non-zero bytes", padded("/a") + std::string(",i\0x", 4) + be32(1)},
      {"string padded with non-zero bytes", oscMessage("/a", ",s", std::string("ab\0x", 4))},
      {"blob size past the end", oscMessage("/a", ",b", be32(0x7ffffff0) + "abcd")},
      {"blob size negative", oscMessage("/a", ",b", be32(0xfffffffc) + "abcd")},
      {"blob padding past the end", oscMessage("/a", ",b", be32(5) + "abcd")},
      {"blob padded with non-zero bytes", oscMessage("/a", ",b", be32(1) + std::string("a\0x\0", 4))},
      {"blob size at the int32 limit", oscMessage("/a", ",b", be32(0x80000000) + "abcd")},
      {"int64 cut short", oscMessage("/a", ",h", be32(1))},
      {"unknown type tag", oscMessage("/a", ",x", be32(1))},
      {"array never closed", oscMessage("/a", ",[i", be32(1))},
      {"array closed before it opens", oscMessage("/a", ",][", "")},
      {"bytes after the arguments", oscMessage("/a", ",i", be32(1) + be32(2))},
      {"bundle header misspelt", std::string("#bundlX\0", 8) + be32(0) + be32(1) + be32(12) + kGood},
      {"bundle cut inside its time tag", std::string("#bundle\0", 8) + be32(0)},
      {"bundle element size past the end",
       std::string("#bundle\0", 8) + be32(0) + be32(1) + be32(1000) + kGood},
      {"bundle element size negative",
       std::string("#bundle\0", 8) + be32(0) + be32(1) + be32(0xfffffff0) + kGood},
      {"bundle element size zero", std::string("#bundle\0", 8) + be32(0) + be32(1) + be32(0) + kGood},
      {"bundle element size not a multiple of 4",
       std::string("#bundle\0", 8) + be32(0) + be32(1) + be32(6) + kGood},
      {"bundles nested too deep", nestedIn(9, kGood)},
      {"good message beside a malformed one", oscBundle({kGood, oscMessage("/a", ",s", "abcd")})},
  };
  return packets;
}

// Inputs on which the fuzzer once crashed the receiver, kept as they were
// found. Each is dropped whole.
const std::vector<Hostile>& fuzzFindings() {
  // In the second packet the tags start at byte 8 and their closing zero is byte 13. A search that
  // looks at bytes 11, 15 and so on meets 'b' and '#' there and misses it. The lengths 8 and 40
  // keep the zeros inside the packets.
  static const std::vector<Hostile> packets = {
      // Type tags ",dhbb" padded with "b#": oscpack, looking for the end of
      // the tags only at every fourth byte, read on past the packet.
      // Array ends without beginnings: oscpack threw on a packet that the
      // check had passed (a disagreement the fuzzer looks for).
      {"crash-506d9ae7", std::string("/?\x05\0,]]\0", 8)},
      {"crash-356741ee", std::string("/types\0\0,dhbb\0b#\0\x80\0\x08\0\xbe\x02\0\0\0\0\0\0\x02"
                                     "\0\0\0\0\0\0\0\0\0\0",
                                     40)},
  };
  return packets;
}

TEST(ofxOscReceiverTest, GetNextMessageOnAnEmptyQueueLeavesTheMessageAlone) {
  ofxOscReceiver receiver;
  ofxOscMessage message;
  // Filled beforehand, so that a failed call which cleared or overwrote the message would show.
  message.address = "/kept";
  message.addIntArg(3);
  EXPECT_FALSE(receiver.hasWaitingMessages());
  EXPECT_FALSE(receiver.getNextMessage(&message));
  EXPECT_EQ(message.address, "/kept");
  ASSERT_EQ(message.getNumArgs(), 1);
  EXPECT_EQ(message.getArgAsInt32(0), 3);
}

TEST(ofxOscReceiverTest, DecodesArgumentsAndTheSender) {
  ofxOscReceiver receiver;
  // 0xfffffffe is -2 in two's complement. 0x3f000000 is exactly 0.5 as an IEEE float, so it can be
  // compared without a tolerance.
  process(receiver, oscMessage("/m", ",ifs", be32(0xfffffffe) + be32(0x3f000000) + padded("text")));
  ofxOscMessage message;
  ASSERT_TRUE(receiver.getNextMessage(&message));
  EXPECT_EQ(message.address, "/m");
  EXPECT_EQ(message.remoteHost, "127.0.0.1");
  EXPECT_EQ(message.remotePort, 9000);
  ASSERT_EQ(message.getNumArgs(), 3);
  EXPECT_EQ(message.getArgType(0), OFXOSC_TYPE_INT32);
  EXPECT_EQ(message.getArgAsInt32(0), -2);
  EXPECT_EQ(message.getArgType(1), OFXOSC_TYPE_FLOAT);
  EXPECT_EQ(message.getArgAsFloat(1), 0.5f);
  EXPECT_EQ(message.getArgType(2), OFXOSC_TYPE_STRING);
  EXPECT_EQ(message.getArgAsString(2), "text");
  EXPECT_FALSE(receiver.hasWaitingMessages());
}

TEST(ofxOscReceiverTest, DecodesBlobsOfEverySizeWithTheArgumentsAroundThem) {
  ofxOscReceiver receiver;
  // Holds a zero and values above 0x7f, to show that a blob neither ends at a zero nor changes
  // bytes with the top bit set.
  const std::string bytes("\x01\x00\xff\x7f\x80", 5);
  const std::vector<std::size_t> sizes = {0, 1, 3, 4, 5};
  for (std::size_t size : sizes) {
    std::string blob = be32(static_cast<std::uint32_t>(size)) + bytes.substr(0, size);
    // Pads to a multiple of 4. Size 5 gets (4 - 1) % 4 = 3 zeros; for sizes 0 and 4 the outer % 4
    // turns 4 into 0. With the wrong padding the string after the blob would not decode.
    blob.append((4 - size % 4) % 4, '\0');
    process(receiver, oscBundle({oscMessage("/b", ",ibs", be32(7) + blob + padded("after"))}));
  }
  ofxOscMessage message;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(receiver.getNextMessage(&message));
    ASSERT_EQ(message.getNumArgs(), 3);
    EXPECT_EQ(message.getArgAsInt32(0), 7);
    EXPECT_EQ(message.getArgType(1), OFXOSC_TYPE_BLOB);
    EXPECT_EQ(message.getArgAsBlob(1), std::vector<unsigned char>(bytes.begin(), bytes.begin() + size));
    EXPECT_EQ(message.getArgAsString(2), "after");
    message.clear();
  }
}

TEST(ofxOscReceiverTest, BundlesAreHandedOutInOrderIncludingNestedOnes) {
  ofxOscReceiver receiver;
  process(receiver, oscBundle({oscMessage("/1", ","), oscBundle({oscMessage("/2", ","), oscMessage("/3", ",")}),
                               oscMessage("/4", ",")}));
  // Eight levels are accepted, while hostilePackets() has the same nesting with nine, which is
  // dropped: together they pin the limit from both sides.
  process(receiver, nestedIn(8, oscMessage("/deepest", ",")));
  EXPECT_EQ(drainAddresses(receiver), (std::vector<std::string>{"/1", "/2", "/3", "/4", "/deepest"}));
}

// The packet as a whole is well formed, so an unaccepted argument type costs just the message that
// has it. A malformed packet, in contrast, loses all its messages.
TEST(ofxOscReceiverTest, MessagesWithOtherArgumentTypesAreDroppedAlone) {
  ofxOscReceiver receiver;
  CaptureStderr();
  process(receiver, oscBundle({oscMessage("/before", ",i", be32(1)),
                               oscMessage("/double", ",id", be32(1) + be32(0) + be32(0)),
                               oscMessage("/blob", ",b", be32(3) + std::string("abc\0", 4)),
                               oscMessage("/true", ",T"), oscMessage("/array", ",[i]", be32(1)),
                               oscMessage("/after", ",s", padded("x"))}));
  const std::string printed = GetCapturedStderr();
  EXPECT_EQ(drainAddresses(receiver), (std::vector<std::string>{"/before", "/blob", "/after"}));
  EXPECT_NE(printed.find("ofxOscReceiver: dropped a message from 127.0.0.1:9000 with an argument of type 'd'; "
                         "only i, f, s and b are accepted\n"),
            std::string::npos);
  // One line each for /double, /true and /array; the blob is an accepted type.
  EXPECT_EQ(countLines(printed, "ofxOscReceiver: dropped a message"), 3);
}

TEST(ofxOscReceiverTest, MalformedPacketsAreDroppedWholeWithOneLineEach) {
  ofxOscReceiver receiver;
  std::vector<Hostile> packets = hostilePackets();
  packets.insert(packets.end(), fuzzFindings().begin(), fuzzFindings().end());
  for (const Hostile& hostile : packets) {
    SCOPED_TRACE(hostile.label);
    // A copy on the heap of exactly the packet's size, so that the sanitizer
    // build catches any read past it.
    std::vector<char> exact(hostile.packet.begin(), hostile.packet.end());
    // Captured anew for each packet, so the count below cannot include lines from an earlier one.
    CaptureStderr();
    // For the empty packet data() may be null, so the size of 0 has to be enough to refuse it.
    receiver.ProcessPacket(exact.data(), static_cast<int>(exact.size()), kPeer);
    const std::string printed = GetCapturedStderr();
    // The receiver is shared by all rounds, so this also proves that the queue is empty for the
    // next one.
    EXPECT_FALSE(receiver.hasWaitingMessages());
    EXPECT_EQ(countLines(printed, "ofxOscReceiver: dropped a packet of " + std::to_string(exact.size()) +
                                      " bytes from 127.0.0.1:9000: "),
              1)
        << printed;
  }
}

TEST(ofxOscReceiverTest, ARunningReceiverSurvivesHostileDatagrams) {
  ofxOscReceiver receiver;
  const int port = listenOnFreePort(receiver);
  LoopbackSocket peer;
  CaptureStderr();
  int sent = 0;
  for (const Hostile& hostile : hostilePackets()) {
    if (hostile.packet.empty()) continue;  // an empty datagram never reaches the listener
    peer.sendTo(port, hostile.packet);
    ++sent;
  }
  // Far longer than oscpack's own receive buffer of 4,098 bytes: whole.
  peer.sendTo(port, oscMessage("/long", ",s", padded(std::string(60000, 'x'))));
  // Sent last as an end mark: once it waits in the queue, the listener has dealt with the
  // datagrams sent before it, and their lines can be counted.
  peer.sendTo(port, kGood);
  ASSERT_TRUE(eventually([&] { return receiver.hasWaitingMessages(); }));
  ofxOscMessage longest;
  ASSERT_TRUE(receiver.getNextMessage(&longest));
  EXPECT_EQ(longest.address, "/long");
  EXPECT_EQ(longest.getArgAsString(0), std::string(60000, 'x'));
  ASSERT_TRUE(eventually([&] { return receiver.hasWaitingMessages(); }));
  const std::string printed = GetCapturedStderr();
  EXPECT_GE(countLines(printed, "ofxOscReceiver: dropped a packet of"), sent);

  ofxOscMessage message;
  ASSERT_TRUE(receiver.getNextMessage(&message));
  EXPECT_EQ(message.address, "/good");
  EXPECT_EQ(message.getArgAsInt32(0), 5);
  EXPECT_EQ(message.remoteHost, "127.0.0.1");
  // The port the datagram really came from, not the one in kPeer.
  EXPECT_EQ(message.remotePort, peer.port());
  EXPECT_FALSE(receiver.hasWaitingMessages());
}

TEST(ofxOscReceiverTest, SetupAgainListensOnTheNewPortOnly) {
  ofxOscReceiver receiver;
  listenOnFreePort(receiver);
  // Taken while the first listener runs and before `peer` opens a socket of its own. If the second
  // setup() left the old socket open, the count after it would be higher.
  const int descriptorsListening = openDescriptorCount();
  const int port = listenOnFreePort(receiver);
  EXPECT_EQ(openDescriptorCount(), descriptorsListening);
  LoopbackSocket peer;
  peer.sendTo(port, kGood);
  ASSERT_TRUE(eventually([&] { return receiver.hasWaitingMessages(); }));
}

TEST(ofxOscReceiverTest, DestroyingRightAfterSetupStopsTheThread) {
  // The break may reach the loop before the loop has begun; every round must
  // still end.
  const int descriptorsBefore = openDescriptorCount();
  for (int round = 0; round < 100; ++round) {
    ofxOscReceiver receiver;
    // The receiver is destroyed at the end of each round, right after it was set up. A thread that
    // missed the break would hang the test here, and one descriptor leaked per round would add up
    // to 100.
    listenOnFreePort(receiver);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ofxOscReceiverTest, SetupFailuresAreRaisedAndLeaveItIdle) {
  // Keeps its port bound during the test, so that binding the same port again fails.
  LoopbackSocket taken;
  struct Case {
    int port;
    std::string what;
  };
  // Both ends of the range need a check before the bind: port 0 would let the system choose a
  // port, and 70000 cut to 16 bits would be 4464. The line break at the end is part of each text.
  const Case cases[] = {
      {0, "unable to bind udp socket: port 0 is outside 1 to 65535\n"},
      {70000, "unable to bind udp socket: port 70000 is outside 1 to 65535\n"},
      {taken.port(), "unable to bind udp socket\n"},
  };
  const int descriptorsBefore = openDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ofxOscReceiver receiver;
    try {
      receiver.setup(c.port);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.what);
    }
    // Counted while the receiver still exists, so the failed setup() itself must have closed its
    // socket, not the destructor.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  }
}

}  // namespace
