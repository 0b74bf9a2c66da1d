/*
 * Checks that a system-exclusive message split by real-time bytes is joined again. Each row feeds
 * a list of messages to a new mender and compares all that it passes on. Real-time bytes go out at
 * once, while the cut part is held until its rest arrives or another message shows that none will.
 */
#include "ofxMidiSysexMender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A new mender for each call keeps a part held in one row from leaking into the next.
std::vector<Bytes> mend(const std::vector<Bytes>& delivered) {
  ofxMidiSysexMender mender;
  std::vector<Bytes> out;
  for (const Bytes& message : delivered) {
    // One delivery can produce two messages: a note that follows a cut part first releases that
    // part, then passes itself.
    mender.take(message, [&out](const Bytes& mended) { out.push_back(mended); });
  }
  return out;
}

// What the MIDI library's ALSA input delivers around a real-time byte that
// came inside a system-exclusive message, and what must come out.
TEST(ofxMidiSysexMender, PutsASystemExclusiveMessageCutByARealTimeByteBackTogether) {
  const struct {
    const char* what;
    std::vector<Bytes> delivered;
    std::vector<Bytes> mended;
  } cases[] = {
      {"whole messages pass as they are",
       {{0x90, 60, 100}, {0xF0, 1, 2, 0xF7}, {0xF8}, {}},
       {{0x90, 60, 100}, {0xF0, 1, 2, 0xF7}, {0xF8}, {}}},
      {"a clock inside: the clock first, then the message whole",
       {{0xF0, 1, 2, 0xF8}, {3, 4, 0xF7}, {0x91, 60, 100}},
       {{0xF8}, {0xF0, 1, 2, 3, 4, 0xF7}, {0x91, 60, 100}}},
      {"two real-time bytes inside, one at a time",
       {{0xF0, 1, 0xF8}, {2, 0xFE}, {3, 0xF7}},
       {{0xF8}, {0xFE}, {0xF0, 1, 2, 3, 0xF7}}},
      {"a real-time byte on its own while the rest is awaited",
       {{0xF0, 1, 0xF8}, {0xF8}, {2, 0xF7}},
       {{0xF8}, {0xF8}, {0xF0, 1, 2, 0xF7}}},
      {"the rest is only the end byte",
       {{0xF0, 1, 2, 0xF8}, {0xF7}},
       {{0xF8}, {0xF0, 1, 2, 0xF7}}},
      {"no rest comes: the cut part as it came, then the next message",
       {{0xF0, 1, 2, 0xF8}, {0x90, 60, 100}},
       {{0xF8}, {0xF0, 1, 2}, {0x90, 60, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mend(c.delivered), c.mended);
  }
}

}  // namespace
