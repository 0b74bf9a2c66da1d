// The further OSC destinations: what the setting's text makes of them, and
// every message reaching each destination through the converter, across a
// change of the setting and past a destination that is down.

#include "TramontelConverter.h"
#include "TramontelDestinations.h"

#include "OscTestSupport.h"
#include "ofxMidiEventArgs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Item = TramontelDestinations::Item;
using SkippedItem = TramontelDestinations::SkippedItem;
using osctest::LoopbackSocket;

// Each row gives a setting, the items expected from it in their written order, and the rejected
// items with their reasons. One bad item does not cost the others: "good:1, bad, also.good:2"
// still yields two items. Blank items between commas are dropped without a problem.
TEST(TramontelDestinationsParse, TakesGoodItemsAndSaysEachBadOne) {
  // Covers a missing colon and a colon with nothing after it; "a:+" has something there and so
  // counts as a bad port.
  const char* const noPort = "no port (host:port)";
  const char* const noHost = "no host (host:port)";
  const char* const badPort = "the port is not a number within 1 to 65535";
  // Repeats are judged on the parsed item, ignoring the host's letter case: "A:01" repeats "a:1",
  // while "a:2" is a new item.
  const char* const again = "listed already";
  // A second colon is enough for this reason, so "x:y:9000" gets it too, although it is no IPv6
  // address.
  const char* const ipv6 = "IPv6 is not supported (an IPv4 address or a host name)";
  struct Case {
    const char* setting;
    std::vector<Item> items;
    // The rejected text is expected as written, less the spaces around it: "A:01" keeps its
    // capital and its zero.
    std::vector<SkippedItem> problems;
  } cases[] = {
      {"", {}, {}},
      {"  ,  , ", {}, {}},
      {"127.0.0.1:9000", {{"127.0.0.1", 9000}}, {}},
      {" studio.local : 57120 ,239.255.0.1:9001,", {{"studio.local", 57120}, {"239.255.0.1", 9001}}, {}},
      {"a:1,b:65535", {{"a", 1}, {"b", 65535}}, {}},
      {"a:1,a:1", {{"a", 1}}, {{"a:1", again}}},
      {"a:1, A:01,a:2", {{"a", 1}, {"a", 2}}, {{"A:01", again}}},
      // As OSC_PORT reads them.
      {"a:+9,b:09000,c:0000000057120", {{"a", 9}, {"b", 9000}, {"c", 57120}}, {}},
      {"a:+", {}, {{"a:+", badPort}}},
      {"a:++9", {}, {{"a:++9", badPort}}},
      {"[::1]:9000", {}, {{"[::1]:9000", ipv6}}},
      {"::1:9000, fe80::1:9000", {}, {{"::1:9000", ipv6}, {"fe80::1:9000", ipv6}}},
      {"studio.local", {}, {{"studio.local", noPort}}},
      {"studio.local:", {}, {{"studio.local:", noPort}}},
      {":9000", {}, {{":9000", noHost}}},
      {" :9000", {}, {{":9000", noHost}}},
      {"a:0", {}, {{"a:0", badPort}}},
      {"a:65536", {}, {{"a:65536", badPort}}},
      {"a:123456", {}, {{"a:123456", badPort}}},
      {"a:-1", {}, {{"a:-1", badPort}}},
      {"a:9000x", {}, {{"a:9000x", badPort}}},
      {"a:90 00", {}, {{"a:90 00", badPort}}},
      {"x:y:9000", {}, {{"x:y:9000", ipv6}}},
      {"good:1, bad, also.good:2", {{"good", 1}, {"also.good", 2}}, {{"bad", noPort}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::vector<SkippedItem> problems;
    EXPECT_EQ(TramontelDestinations::parse(c.setting, &problems), c.items);
    EXPECT_EQ(problems, c.problems);
    // The problem list is optional: a null pointer must give the same items.
    EXPECT_EQ(TramontelDestinations::parse(c.setting, nullptr), c.items);
  }
}

// Builds a note-on whose number is split over both data bytes. noteOf reads back only byteOne, so
// numbers used with expectNotes must stay below 128: 130 would come back as 2.
ofxMidiEventArgs note(int number) {
  ofxMidiEventArgs args;
  args.channel = 1;
  args.status = 0x90;
  args.byteOne = number % 128;
  args.byteTwo = number / 128;
  return args;
}

// The note of a "/midi" datagram (the second int32 of its message).
int noteOf(const std::string& datagram) {
  // A bundle header of 16 bytes, the message size (4), the padded address (8), the padded type
  // tags (8) and three 4-byte arguments make 48. Other sizes give -1, which equals no expected
  // note.
  if (datagram.size() != 48) return -1;
  // The second int32 fills bytes 40 to 43, big-endian, so its lowest byte is the last one.
  return static_cast<unsigned char>(datagram[43]);
}

// Swallows the console line that the converter prints for each message. Googletest allows one
// stdout capture at a time, so a caller must end its own capture first.
void sendNotes(TramontelConverter& converter, int first, int count) {
  testing::internal::CaptureStdout();
  for (int n = first; n < first + count; ++n) {
    ofxMidiEventArgs args = note(n);
    converter.newMidiMessage(args);
  }
  fflush(stdout);
  testing::internal::GetCapturedStdout();
}

// Reads one datagram per note, so a lost, doubled or reordered one shows as a wrong number. An
// extra copy of the last note stays queued and fails the next call on that peer.
void expectNotes(LoopbackSocket& peer, int first, int count) {
  for (int n = first; n < first + count; ++n) EXPECT_EQ(noteOf(peer.receive()), n) << "peer " << peer.port();
}

TEST(TramontelDestinationsSend, EachDestinationGetsEveryMessageInOrder) {
  LoopbackSocket first, second, third;
  const int closed = osctest::closedLoopbackPort();
  TramontelConverter converter;
  converter.setOsc("127.0.0.1", first.port());
  testing::internal::CaptureStdout();
  converter.setMoreDestinations("127.0.0.1:" + std::to_string(closed) + ", 127.0.0.1:" +
                                std::to_string(second.port()) + ",nonsense");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TramontelConverter: OSC_MORE_DESTINATIONS item [nonsense] is skipped: no port (host:port)\n");
  // The setOsc destination plus the two well-formed items; the closed port counts although nothing
  // listens there.
  EXPECT_EQ(converter.destinationCount(), 3u);

  sendNotes(converter, 0, 20);
  expectNotes(first, 0, 20);
  expectNotes(second, 0, 20);
  // Asked only after the sends, since a refusal can only answer a datagram that has gone out.
  const std::vector<TramontelDestinations::Trouble> troubles = converter.destinationTroubles();
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_EQ(troubles[0].label, "127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(troubles[0].why, "refused: nothing listens");

  // A change: the second stays (no message lost or doubled), the closed one
  // goes, a third comes.
  converter.setMoreDestinations("127.0.0.1:" + std::to_string(second.port()) + ",127.0.0.1:" +
                                std::to_string(third.port()));
  // Numbering goes on from 20, so a leftover from the first batch cannot pass for a new note.
  sendNotes(converter, 20, 20);
  expectNotes(first, 20, 20);
  expectNotes(second, 20, 20);
  expectNotes(third, 20, 20);
  EXPECT_TRUE(converter.destinationTroubles().empty());

  // Back to the first alone: the others get nothing more (the second's
  // next datagram is the one after it comes back).
  converter.setMoreDestinations("");
  // An empty setting removes only the further destinations; the one from setOsc stays.
  EXPECT_EQ(converter.destinationCount(), 1u);
  sendNotes(converter, 40, 1);
  converter.setMoreDestinations("127.0.0.1:" + std::to_string(second.port()));
  sendNotes(converter, 41, 1);
  expectNotes(first, 40, 2);
  expectNotes(second, 41, 1);
}

TEST(TramontelDestinationsSend, AReceiverListedTwiceGetsEachMessageOnce) {
  LoopbackSocket first, other;
  TramontelConverter converter;
  converter.setOsc("127.0.0.1", first.port());
  const std::string p = std::to_string(first.port());
  const std::string q = std::to_string(other.port());
  testing::internal::CaptureStdout();
  // Two receivers under five names, counting setOsc's. The texts within this list all differ, so
  // the repeats show only once localhost is resolved and setOsc's address is compared.
  converter.setMoreDestinations("localhost:" + p + ", 127.0.0.1:" + q + ", localhost:" + q + ", 127.0.0.1:" + p);
  // Until the names are looked up (troubles() marks the repeats too).
  for (int i = 0; i < 500 && !converter.destinationTroubles().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fflush(stdout);
  const std::string said = testing::internal::GetCapturedStdout();
  for (const std::string& line : {"[localhost:" + p + "] is the same receiver as [127.0.0.1:" + p + "]",
                                  "[localhost:" + q + "] is the same receiver as [127.0.0.1:" + q + "]",
                                  "[127.0.0.1:" + p + "] is the same receiver as [127.0.0.1:" + p + "]"}) {
    // Searches for each line instead of comparing the whole output, which leaves their order open.
    EXPECT_NE(said.find("TramontelConverter: OSC destination " + line + ": it gets each message once\n"),
              std::string::npos)
        << said;
  }
  // Repeats still count as destinations, one from setOsc and four from the list, though they get
  // no copies of their own.
  EXPECT_EQ(converter.destinationCount(), 5u);
  sendNotes(converter, 0, 10);
  sendNotes(converter, 10, 1);
  // A second copy per message would make the reads run 0, 0, 1 and fail at the second one.
  expectNotes(first, 0, 11);
  expectNotes(other, 0, 11);
  // Nothing more than one copy of each: the next datagrams are new ones.
  sendNotes(converter, 20, 1);
  expectNotes(first, 20, 1);
  expectNotes(other, 20, 1);
}

}  // namespace
