#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "OscTestSupport.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

namespace {

using osctest::LoopbackSocket;
using osctest::openDescriptorCount;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string bytes(std::vector<unsigned char> values) { return std::string(values.begin(), values.end()); }

// The 20 bytes in front of every message: "#bundle", time tag 1, element size.
std::string bundleHead(unsigned char elementSize) {
  return bytes({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, elementSize});
}

// Fills `message` as "/b" with one blob holding `blob`.
void blobMessage(ofxOscMessage& message, std::vector<unsigned char> blob) {
  message.address = "/b";
  message.addBlobArg(blob.data(), blob.size());
}

// Sends a message whose only content is the address "/" followed by
// `letter`; returns what sendMessage() returns.
bool sendBare(ofxOscSender& sender, char letter) {
  ofxOscMessage message;
  message.address = std::string("/") + letter;
  return sender.sendMessage(message);
}

// The datagram sendBare() sends for `letter`.
std::string bareDatagram(char letter) {
  return bundleHead(8) + bytes({0x2f, static_cast<unsigned char>(letter), 0, 0, 0x2c, 0, 0, 0});
}

// Checks that `socket` got nothing from the sender: a datagram sent to it
// after the sender's turn must be the first one to arrive.
void expectNothingArrivedAt(LoopbackSocket& socket) {
  LoopbackSocket other;
  other.sendTo(socket.port(), "marker");
  EXPECT_EQ(socket.receive(), "marker");
}

TEST(ofxOscSenderTest, DatagramsAreByteExact) {
  struct Case {
    const char* label;
    std::function<void(ofxOscMessage&)> fill;
    std::string datagram;
  };
  const Case cases[] = {
      {"/midi 1 60 0.5",
       [](ofxOscMessage& m) {
         m.address = "/midi";
         m.addIntArg(1);
         m.addIntArg(60);
         m.addFloatArg(0.5f);
       },
       bundleHead(0x1c) + bytes({0x2f, 0x6d, 0x69, 0x64, 0x69, 0, 0, 0, 0x2c, 0x69, 0x69, 0x66, 0, 0, 0, 0,
                                 0, 0, 0, 0x01, 0, 0, 0, 0x3c, 0x3f, 0, 0, 0})},
      {"no arguments", [](ofxOscMessage& m) { m.address = "/a"; },
       bundleHead(8) + bytes({0x2f, 0x61, 0, 0, 0x2c, 0, 0, 0})},
      {"string abc",
       [](ofxOscMessage& m) {
         m.address = "/s";
         m.addStringArg("abc");
       },
       bundleHead(12) + bytes({0x2f, 0x73, 0, 0, 0x2c, 0x73, 0, 0, 0x61, 0x62, 0x63, 0})},
      {"string ends at its first zero",
       [](ofxOscMessage& m) {
         m.address = "/s";
         m.addStringArg(std::string("ab\0cd", 5));
       },
       bundleHead(12) + bytes({0x2f, 0x73, 0, 0, 0x2c, 0x73, 0, 0, 0x61, 0x62, 0, 0})},
      {"empty string",
       [](ofxOscMessage& m) {
         m.address = "/s";
         m.addStringArg("");
       },
       bundleHead(12) + bytes({0x2f, 0x73, 0, 0, 0x2c, 0x73, 0, 0, 0, 0, 0, 0})},
      {"blob of 0 bytes", [](ofxOscMessage& m) { blobMessage(m, {}); },
       bundleHead(12) + bytes({0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 0})},
      {"blob of 1 byte", [](ofxOscMessage& m) { blobMessage(m, {0xff}); },
       bundleHead(16) + bytes({0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 1, 0xff, 0, 0, 0})},
      {"blob of 3 bytes", [](ofxOscMessage& m) { blobMessage(m, {1, 0, 3}); },
       bundleHead(16) + bytes({0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 3, 1, 0, 3, 0})},
      {"blob of 4 bytes", [](ofxOscMessage& m) { blobMessage(m, {1, 2, 3, 4}); },
       bundleHead(16) + bytes({0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4})},
      {"blob of 5 bytes", [](ofxOscMessage& m) { blobMessage(m, {1, 2, 3, 4, 5}); },
       bundleHead(20) + bytes({0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0})},
      {"blob between numbers",
       [](ofxOscMessage& m) {
         m.address = "/n";
         m.addIntArg(7);
         m.addBlobArg("\x80", 1);
         m.addFloatArg(0.5f);
       },
       bundleHead(28) + bytes({0x2f, 0x6e, 0, 0, 0x2c, 0x69, 0x62, 0x66, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0x80, 0,
                               0, 0, 0x3f, 0, 0, 0})},
  };
  LoopbackSocket destination;
  ofxOscSender sender;
  sender.setup("127.0.0.1", destination.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ofxOscMessage message;
    c.fill(message);
    sender.sendMessage(message);
    EXPECT_EQ(destination.receive(), c.datagram);
  }
  EXPECT_EQ(cases[0].datagram.size(), 48u);
}

TEST(ofxOscSenderTest, SetupTwiceKeepsOneSocketToTheSecondDestination) {
  LoopbackSocket first;
  LoopbackSocket second;
  const int descriptorsBefore = openDescriptorCount();
  {
    ofxOscSender sender;
    sender.setup("127.0.0.1", first.port());
    sender.setup("localhost", second.port());
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1);

    ofxOscMessage message;
    message.address = "/x";
    sender.sendMessage(message);
    EXPECT_EQ(second.receive(), bundleHead(8) + bytes({0x2f, 0x78, 0, 0, 0x2c, 0, 0, 0}));
    expectNothingArrivedAt(first);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ofxOscSenderTest, SwapExchangesDestinations) {
  LoopbackSocket first;
  LoopbackSocket second;
  const int descriptorsBefore = openDescriptorCount();
  {
    ofxOscSender inUse;
    inUse.setup("127.0.0.1", first.port());
    // Set up aside, swapped in, the old destination leaving with `fresh`.
    ofxOscSender fresh;
    fresh.setup("127.0.0.1", second.port());
    inUse.swap(fresh);
    EXPECT_TRUE(sendBare(inUse, 'x'));
    EXPECT_EQ(second.receive(), bareDatagram('x'));
    EXPECT_TRUE(sendBare(fresh, 'y'));
    EXPECT_EQ(first.receive(), bareDatagram('y'));

    // With a sender that has no socket: the socket moves across.
    ofxOscSender empty;
    empty.swap(inUse);
    EXPECT_FALSE(sendBare(inUse, 'z'));
    expectNothingArrivedAt(second);
    EXPECT_TRUE(sendBare(empty, 'z'));
    EXPECT_EQ(second.receive(), bareDatagram('z'));
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 2);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ofxOscSenderTest, SendBeforeSetupDoesNothing) {
  const int descriptorsBefore = openDescriptorCount();
  ofxOscSender sender;
  ofxOscMessage message;
  message.address = "/x";
  EXPECT_NO_THROW(EXPECT_FALSE(sender.sendMessage(message)));
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ofxOscSenderTest, PortOutsideTheUdpRangeIsRefusedAndLeavesNoSocket) {
  LoopbackSocket earlier;
  const int descriptorsBefore = openDescriptorCount();
  for (int port : {0, -1, 65536, 100000}) {
    SCOPED_TRACE(port);
    ofxOscSender sender;
    sender.setup("127.0.0.1", earlier.port());
    try {
      sender.setup("127.0.0.1", port);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "unable to connect udp socket: port " + std::to_string(port) +
                                               " is outside 1 to 65535\n");
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    ofxOscMessage message;
    message.address = "/x";
    sender.sendMessage(message);
    expectNothingArrivedAt(earlier);
  }
}

TEST(ofxOscSenderTest, OnlyAHostThatDoesNotResolveIsReported) {
  struct Case {
    const char* host;
    std::string printed;
  };
  const Case cases[] = {
      {"no-such-host.invalid",
       "ofxOscSender: host \"no-such-host.invalid\" does not resolve; sending to 0.0.0.0 port 9000\n"},
      {"", "ofxOscSender: host \"\" does not resolve; sending to 0.0.0.0 port 9000\n"},
      // Control characters cannot break or fake a console line.
      {"fake\r\nofxOscSender: host \"x\"\tdoes not resolve\x01\x1b[2J\x7f\xc3\xa9",
       "ofxOscSender: host \"fake\\r\\nofxOscSender: host \"x\"\\tdoes not resolve\\x01\\x1b[2J\\x7f\xc3\xa9\" does not "
       "resolve; sending to 0.0.0.0 port 9000\n"},
      {"127.0.0.1", ""},
      {"localhost", ""},
      {"0.0.0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ofxOscSender sender;
    CaptureStderr();
    EXPECT_NO_THROW(sender.setup(c.host, 9000));
    EXPECT_EQ(GetCapturedStderr(), c.printed);
    EXPECT_EQ(sender.hostResolves(), c.printed.empty());
  }
}

TEST(ofxOscSenderTest, OversizedMessageRaisesTheEncoderErrorAndSendsNothing) {
  LoopbackSocket destination;
  ofxOscSender sender;
  sender.setup("127.0.0.1", destination.port());
  ofxOscMessage message;
  message.address = "/big";
  message.addStringArg(std::string(ofxOscSender::kMaxPacketSize, 'x'));
  EXPECT_THROW(sender.sendMessage(message), osc::OutOfBufferMemoryException);
  expectNothingArrivedAt(destination);
}

TEST(ofxOscSenderTest, OversizedBlobsRaiseTheEncoderErrorAndSendNothing) {
  LoopbackSocket destination;
  ofxOscSender sender;
  sender.setup("127.0.0.1", destination.port());
  // Just too large for the packet, and larger than the packet itself.
  for (std::size_t size : {ofxOscSender::kMaxPacketSize - 32, ofxOscSender::kMaxPacketSize + 1}) {
    SCOPED_TRACE(size);
    const std::vector<unsigned char> blob(size, 0xaa);
    ofxOscMessage message;
    message.address = "/big";
    message.addBlobArg(blob.data(), blob.size());
    EXPECT_THROW(sender.sendMessage(message), osc::OutOfBufferMemoryException);
    expectNothingArrivedAt(destination);
  }
}

// A datagram sent while nothing listens brings back an ICMP "port
// unreachable", which the connected socket keeps as an error for its next
// send, which the kernel then drops. After an odd number of messages into
// the void that used to lose the first message to a peer that had just
// started.
TEST(ofxOscSenderTest, APeerThatStartsLateGetsEveryMessage) {
  for (int intoTheVoid : {1, 3, 5}) {
    SCOPED_TRACE(intoTheVoid);
    const int port = osctest::closedLoopbackPort();
    ofxOscSender sender;
    sender.setup("127.0.0.1", port);
    CaptureStderr();
    for (int i = 0; i < intoTheVoid; ++i) EXPECT_TRUE(sendBare(sender, 'v'));
    LoopbackSocket peer(port);
    for (char letter : {'a', 'b', 'c'}) EXPECT_TRUE(sendBare(sender, letter));
    EXPECT_EQ(GetCapturedStderr(), "");
    for (char letter : {'a', 'b', 'c'}) EXPECT_EQ(peer.receive(), bareDatagram(letter));
  }
}

// The line for `count` messages to 10.77.0.2:9000 that met no route.
std::string unreachableLine(int count) {
  return "ofxOscSender: " + std::to_string(count) + (count == 1 ? " message" : " messages") +
         " to 10.77.0.2:9000 could not be sent: Network is unreachable\n";
}

TEST(ofxOscSenderTest, FailedSendsAreCountedAndReportedAtMostOnceASecond) {
  using Clock = std::chrono::steady_clock;
  std::string whyNot;
  const bool ran = osctest::inPrivateNetwork(
      [] {
        ofxOscSender sender;
        sender.setup("10.77.0.2", 9000);
        ASSERT_TRUE(osctest::ip("route del 10.77.0.0/24 dev osc0"));

        // The first failure is reported at once.
        CaptureStderr();
        EXPECT_FALSE(sendBare(sender, 'a'));
        const Clock::time_point firstReport = Clock::now();
        EXPECT_EQ(GetCapturedStderr(), unreachableLine(1));

        // Failures within the second are counted, not printed...
        CaptureStderr();
        for (int i = 0; i < 19; ++i) EXPECT_FALSE(sendBare(sender, 'b'));
        const bool withinTheSecond = Clock::now() - firstReport < std::chrono::milliseconds(900);
        const std::string duringTheSecond = GetCapturedStderr();
        if (withinTheSecond) {
          EXPECT_EQ(duringTheSecond, "");
        }

        // ...and reported with the first failure after it.
        std::this_thread::sleep_until(firstReport + std::chrono::milliseconds(1100));
        CaptureStderr();
        EXPECT_FALSE(sendBare(sender, 'c'));
        const std::string afterTheSecond = GetCapturedStderr();
        if (withinTheSecond) {
          EXPECT_EQ(afterTheSecond, unreachableLine(20));
        }

        // What is left is reported when the destination changes (at once,
        // or by the second failure if a second has passed by then).
        CaptureStderr();
        EXPECT_FALSE(sendBare(sender, 'd'));
        EXPECT_FALSE(sendBare(sender, 'e'));
        sender.setup("127.0.0.1", 9000);
        EXPECT_EQ(GetCapturedStderr(), unreachableLine(2));

        // And when the sender goes.
        ASSERT_TRUE(osctest::ip("route add 10.77.0.0/24 dev osc0"));
        auto leaving = std::make_unique<ofxOscSender>();
        leaving->setup("10.77.0.2", 9000);
        EXPECT_TRUE(sendBare(*leaving, 'f'));
        ASSERT_TRUE(osctest::ip("route del 10.77.0.0/24 dev osc0"));
        CaptureStderr();
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(sendBare(*leaving, 'g'));
        leaving.reset();
        EXPECT_EQ(GetCapturedStderr(), unreachableLine(1) + unreachableLine(2));
      },
      &whyNot);
  if (!ran) GTEST_SKIP() << whyNot;
}

// The text of what setup() throws, or "" when it throws nothing.
std::string setupError(ofxOscSender& sender, const std::string& host, int port) {
  try {
    sender.setup(host, port);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(ofxOscSenderTest, ASocketThatCannotBeMadeOrConnectedIsRaisedAndLeavesNone) {
  LoopbackSocket earlier;
  const int descriptorsBefore = openDescriptorCount();
  {
    // No descriptor left for a socket. The name lookup has read its
    // configuration by the first setup, and nothing else runs meanwhile:
    // even the sanitizers' checks of memory need descriptors.
    ofxOscSender sender;
    sender.setup("127.0.0.1", earlier.port());
    rlimit limits{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit none = limits;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::string what;
    try {
      sender.setup("127.0.0.1", earlier.port());
      setrlimit(RLIMIT_NOFILE, &limits);
    } catch (const std::runtime_error& error) {
      setrlimit(RLIMIT_NOFILE, &limits);
      what = error.what();
    }
    EXPECT_EQ(what, "unable to create udp socket\n");
    EXPECT_FALSE(sendBare(sender, 'x'));
  }
  std::string whyNot;
  const bool ran = osctest::inPrivateNetwork(
      [] {
        // No route to the host: the connection fails, the earlier socket
        // being gone already.
        ofxOscSender sender;
        sender.setup("10.77.0.2", 9000);
        EXPECT_EQ(setupError(sender, "10.99.0.1", 9000), "unable to connect udp socket\n");
        EXPECT_FALSE(sendBare(sender, 'x'));
      },
      &whyNot);
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  if (!ran) GTEST_SKIP() << whyNot;
}

// Sees the IPv4 packets that arrive at one network interface, as they came
// over the wire, so a test can tell that a datagram really left by it.
class InterfaceCapture {
 public:
  explicit InterfaceCapture(const char* interface) {
    fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd_ < 0) throw std::runtime_error("packet socket");
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = static_cast<int>(if_nametoindex(interface));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
      close(fd_);
      throw std::runtime_error("bind packet socket");
    }
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  InterfaceCapture(const InterfaceCapture&) = delete;
  InterfaceCapture& operator=(const InterfaceCapture&) = delete;
  ~InterfaceCapture() { close(fd_); }

  // The payload of the next UDP datagram to `destination` (dotted decimal)
  // and `port`; empty when none came within 10 s.
  std::string nextUdpPayloadTo(const char* destination, int port) {
    in_addr wanted{};
    inet_aton(destination, &wanted);
    unsigned char packet[65536];
    for (;;) {
      const ssize_t size = recv(fd_, packet, sizeof packet, 0);
      if (size <= 0) return "";
      const std::size_t headerSize = 4u * (packet[0] & 0x0f);
      const bool isUdp = packet[9] == IPPROTO_UDP;
      if (!isUdp || static_cast<std::size_t>(size) < headerSize + 8) continue;
      const unsigned char* udp = packet + headerSize;
      if (std::memcmp(packet + 16, &wanted, 4) != 0 || ((udp[2] << 8) | udp[3]) != port) continue;
      return std::string(reinterpret_cast<const char*>(udp + 8), static_cast<std::size_t>(size) - headerSize - 8);
    }
  }

 private:
  int fd_ = -1;
};

// Sent to a broadcast address, a datagram leaves by the interface of that
// network (seen arriving at the peer interface osc1) and, looped back,
// reaches a socket of this host bound to every address.
TEST(ofxOscSenderTest, BroadcastAddressesAreSentToAsBroadcasts) {
  std::string whyNot;
  const bool ran = osctest::inPrivateNetwork(
      [] {
        // The limited broadcast leaves by the default route's interface.
        ASSERT_TRUE(osctest::ip("route add default dev osc0"));
        LoopbackSocket everyAddress(0, INADDR_ANY);
        InterfaceCapture wire("osc1");
        for (const char* broadcast : {"10.77.0.255", "255.255.255.255"}) {
          SCOPED_TRACE(broadcast);
          ofxOscSender sender;
          CaptureStderr();
          EXPECT_EQ(setupError(sender, broadcast, everyAddress.port()), "");
          EXPECT_EQ(GetCapturedStderr(), "");
          EXPECT_TRUE(sendBare(sender, 'b'));
          EXPECT_EQ(wire.nextUdpPayloadTo(broadcast, everyAddress.port()), bareDatagram('b'));
          EXPECT_EQ(everyAddress.receive(), bareDatagram('b'));
        }
      },
      &whyNot);
  if (!ran) GTEST_SKIP() << whyNot;
}

}  // namespace
