// The background lookup of OSC host names: nobody waits for a name server,
// a name that does not resolve is tried again with growing pauses, and an
// owner that goes while a lookup hangs is neither waited for nor called back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OscTestSupport.h"
#include "ofxOscHostLookup.h"

namespace {

using namespace std::chrono_literals;
using osctest::StandInNameServer;
using Outcome = ofxOscHostLookup::Outcome;

// The outcomes a lookup hands over, and the threads it hands them over on.
// Shared with the handler, which may be called until the lookup has gone.
struct Outcomes {
  std::mutex mutex;
  std::vector<Outcome> list;
  std::vector<std::thread::id> threads;

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return list.size();
  }
  bool waitFor(std::size_t count) {
    return osctest::eventually([&] { return size() >= count; });
  }
  Outcome at(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return list.at(index);
  }
  std::thread::id threadAt(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.at(index);
  }
};

ofxOscHostLookup::Handler recordInto(const std::shared_ptr<Outcomes>& outcomes) {
  return [outcomes](const Outcome& outcome) {
    std::lock_guard<std::mutex> lock(outcomes->mutex);
    outcomes->list.push_back(outcome);
    outcomes->threads.push_back(std::this_thread::get_id());
  };
}

void expectOutcome(const Outcome& outcome, const std::string& host, int port, std::optional<std::uint32_t> address,
                   bool afterRetry) {
  EXPECT_EQ(outcome.host, host);
  EXPECT_EQ(outcome.port, port);
  EXPECT_EQ(outcome.address, address);
  EXPECT_EQ(outcome.afterRetry, afterRetry);
}

constexpr std::uint32_t kAddress = 0x7f000002;

}  // namespace

TEST(ofxOscHostLookupTest, TheSystemsLookup) {
  const struct {
    const char* host;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},       {"10.1.2.3", 0x0a010203}, {"255.255.255.255", 0xffffffff},
      {"0.0.0.0", 0},                  {"localhost", 0x7f000001}, {"", std::nullopt},
      {"no-such-host.invalid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ofxOscHostLookup::lookUp(c.host), c.address);
  }
}

TEST(ofxOscHostLookupTest, ADottedAddressIsHandedOverAtOnceWithoutALookup) {
  auto nameServer = StandInNameServer::make();
  auto outcomes = std::make_shared<Outcomes>();
  ofxOscHostLookup lookup(recordInto(outcomes));
  lookup.setResolver(nameServer->resolver());
  lookup.start("10.1.2.3", 9000);
  ASSERT_EQ(outcomes->size(), 1u);
  expectOutcome(outcomes->at(0), "10.1.2.3", 9000, 0x0a010203, false);
  EXPECT_EQ(outcomes->threadAt(0), std::this_thread::get_id());
  EXPECT_FALSE(lookup.awaitsFirstOutcome());
  EXPECT_TRUE(nameServer->lookupTimes().empty());
}

// A lookup that hangs holds up neither start() nor a later start(), whose
// series replaces the hanging one: its late outcome is dropped.
TEST(ofxOscHostLookupTest, ANameIsLookedUpElsewhereAndALaterStartTakesOver) {
  auto nameServer = StandInNameServer::make();
  nameServer->answer("first.test", kAddress);
  nameServer->answer("second.test", kAddress + 1);
  auto outcomes = std::make_shared<Outcomes>();
  {
    ofxOscHostLookup lookup(recordInto(outcomes));
    lookup.setResolver(nameServer->resolver());
    nameServer->hold();
    lookup.start("first.test", 1);
    ASSERT_TRUE(nameServer->waitForLookups(1));
    EXPECT_TRUE(lookup.awaitsFirstOutcome());
    lookup.start("second.test", 2);
    ASSERT_TRUE(nameServer->waitForLookups(2));
    EXPECT_EQ(outcomes->size(), 0u);
    nameServer->release();
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_FALSE(lookup.awaitsFirstOutcome());
  }
  ASSERT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
  ASSERT_EQ(outcomes->size(), 1u);
  expectOutcome(outcomes->at(0), "second.test", 2, kAddress + 1, false);
  EXPECT_NE(outcomes->threadAt(0), std::this_thread::get_id());
}

// The owner may go while a lookup hangs (the program quits): its destructor
// does not wait, and the lookup, once back, hands over nothing. stop() ends
// a series the same way.
TEST(ofxOscHostLookupTest, AHangingLookupHoldsUpNoEndAndHandsOverNothingAfterIt) {
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destructor" : "stop()");
    auto nameServer = StandInNameServer::make();
    nameServer->answer("slow.test", kAddress);
    auto outcomes = std::make_shared<Outcomes>();
    auto lookup = std::make_unique<ofxOscHostLookup>(recordInto(outcomes));
    lookup->setResolver(nameServer->resolver());
    nameServer->hold();
    lookup->start("slow.test", 1);
    ASSERT_TRUE(nameServer->waitForLookups(1));
    const auto begun = std::chrono::steady_clock::now();
    if (destroy) {
      lookup.reset();
    } else {
      lookup->stop();
      EXPECT_FALSE(lookup->awaitsFirstOutcome());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    nameServer->release();
    lookup.reset();
    ASSERT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
    EXPECT_EQ(outcomes->size(), 0u);
  }
}

// A name that does not resolve: the first outcome says so, then lookups
// follow after pauses that double up to the longest, and only the one that
// resolves is handed over.
TEST(ofxOscHostLookupTest, ANameThatDoesNotResolveIsTriedAgainWithGrowingPauses) {
  auto nameServer = StandInNameServer::make();
  auto outcomes = std::make_shared<Outcomes>();
  ofxOscHostLookup lookup(recordInto(outcomes));
  lookup.setResolver(nameServer->resolver(), 40ms, 160ms);
  lookup.start("late.test", 7);
  ASSERT_TRUE(outcomes->waitFor(1));
  expectOutcome(outcomes->at(0), "late.test", 7, std::nullopt, false);
  ASSERT_TRUE(nameServer->waitForLookups(6));
  nameServer->answer("late.test", kAddress);
  ASSERT_TRUE(outcomes->waitFor(2));
  expectOutcome(outcomes->at(1), "late.test", 7, kAddress, true);

  const auto times = nameServer->lookupTimes();
  const std::chrono::milliseconds expected[] = {40ms, 80ms, 160ms, 160ms, 160ms};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto pause = times[i + 1] - times[i];
    EXPECT_GE(pause, expected[i]);
    EXPECT_LT(pause, expected[i] + 500ms);
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(outcomes->size(), 2u);
  EXPECT_EQ(nameServer->lookupTimes().size(), times.size());
}

// retryNow() cuts a pause short; one made while a lookup is in progress
// brings another right after it.
TEST(ofxOscHostLookupTest, RetryNowLooksUpAgainAtOnce) {
  for (const bool duringTheLookup : {false, true}) {
    SCOPED_TRACE(duringTheLookup ? "during a lookup" : "during a pause");
    auto nameServer = StandInNameServer::make();
    auto outcomes = std::make_shared<Outcomes>();
    {
      ofxOscHostLookup lookup(recordInto(outcomes));
      lookup.setResolver(nameServer->resolver(), 60s, 60s);
      if (duringTheLookup) nameServer->hold();
      lookup.start("late.test", 7);
      ASSERT_TRUE(nameServer->waitForLookups(1));
      if (duringTheLookup) {
        lookup.retryNow();
        nameServer->release();
      }
      ASSERT_TRUE(outcomes->waitFor(1));
      if (!duringTheLookup) lookup.retryNow();
      ASSERT_TRUE(nameServer->waitForLookups(2));
      EXPECT_EQ(outcomes->size(), 1u);
      nameServer->answer("late.test", kAddress);
      lookup.retryNow();
      ASSERT_TRUE(outcomes->waitFor(2));
      expectOutcome(outcomes->at(1), "late.test", 7, kAddress, true);
    }
    ASSERT_TRUE(StandInNameServer::waitUntilUnused(nameServer));
  }
}
