// Which runs of the JACK input's process callback are a cycle read again.
#include "ofxMidiJackRereadFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Event {
  std::uint32_t frame;
  std::vector<unsigned char> bytes;
};

struct Run {
  std::uint32_t cycleFrame;
  std::vector<Event> events;
};

bool describe(ofxMidiJackRereadFilter& filter, const Run& run) {
  ofxMidiJackRereadFilter::Digest digest(run.cycleFrame);
  for (const Event& event : run.events) digest.add(event.frame, event.bytes.data(), event.bytes.size());
  return filter.isRepeat(digest);
}

const std::vector<Event> kNotes = {{0, {0x90, 60, 100}}, {17, {0x90, 62, 100}}, {40, {0x80, 60, 0}}};

struct Case {
  const char* what;
  Run before;
  Run run;
  bool repeat;
};

}  // namespace

TEST(ofxMidiJackRereadFilter, TakesOnlyTheSameEventsInTheSameCycleForARereading) {
  const std::vector<Case> cases = {
      {"the same cycle read again", {640, kNotes}, {640, kNotes}, true},
      {"the next cycle with the same events", {640, kNotes}, {704, kNotes}, false},
      {"the same cycle, the source wrote more since", {640, kNotes}, {640, {kNotes[2], {50, {0xB0, 7, 1}}}},
       false},
      {"the same cycle, one event fewer", {640, kNotes}, {640, {kNotes[0], kNotes[1]}}, false},
      {"the same bytes at another frame", {640, kNotes}, {640, {kNotes[0], kNotes[1], {41, {0x80, 60, 0}}}},
       false},
      {"a byte differs", {640, kNotes}, {640, {kNotes[0], kNotes[1], {40, {0x80, 60, 1}}}}, false},
      {"a sysex read again", {640, {{3, {0xF0, 0x7E, 1, 2, 0xF7}}}}, {640, {{3, {0xF0, 0x7E, 1, 2, 0xF7}}}},
       true},
      {"an empty cycle twice", {640, {}}, {640, {}}, false},
      {"events after an empty run of the same cycle", {640, {}}, {640, kNotes}, false},
  };
  for (const Case& c : cases) {
    ofxMidiJackRereadFilter filter;
    EXPECT_FALSE(describe(filter, c.before)) << c.what;
    EXPECT_EQ(describe(filter, c.run), c.repeat) << c.what;
  }
}

TEST(ofxMidiJackRereadFilter, ComparesWithTheRunJustBeforeOnly) {
  ofxMidiJackRereadFilter filter;
  EXPECT_FALSE(describe(filter, {640, kNotes}));
  EXPECT_TRUE(describe(filter, {640, kNotes}));
  // Read a third time: still the same cycle.
  EXPECT_TRUE(describe(filter, {640, kNotes}));
  EXPECT_FALSE(describe(filter, {704, {}}));
  // The events of two runs back, under their cycle's frame: not the run
  // just before.
  EXPECT_FALSE(describe(filter, {640, kNotes}));
  // After a run whose buffer changed under it, the next is not compared.
  filter.forget();
  EXPECT_FALSE(describe(filter, {640, kNotes}));
  EXPECT_TRUE(describe(filter, {640, kNotes}));
}
