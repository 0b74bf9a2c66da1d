// The MIDI-to-OSC path of the mapping rules must not touch the heap once its
// storage has grown: it runs for every MIDI message on the MIDI library's
// thread. CountedAllocations.h counts them.

#include <gtest/gtest.h>

#include <string>

#include "CountedAllocations.h"
#include "TramontelMappings.h"

namespace {

TEST(TramontelMappings, TheEventPathAllocatesNothingOnceItsStorageHasGrown) {
  // Every kind of argument and placeholder, a 14-bit value, a parameter, a
  // toggle and an encoder, among 1,000 other rules.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "cc 2 " + std::to_string(i % 128) + " -> /other/" + std::to_string(i) + "\n";
  text +=
      "cc 1 * -> /{device}/{channel}/{number+1}/{value} \"text of more than sixteen characters\" value int 1 2.5\n"
      "cc14 1 1 -> /fader value\nnrpn 1 5 -> /p int\ncc 1 64 -> /t ; toggle\ncc 1 32 -> /e int ; relative=twos\n"
      "note 1 * -> /n/{number} value ; to=localhost:9000\n";
  TramontelMappings mappings;
  mappings.use(TramontelMappingSet::fromText(text));
  TramontelMappingOutput output;
  const unsigned char messages[][3] = {{0xB0, 7, 127}, {0xB0, 1, 3},  {0xB0, 33, 4}, {0xB0, 99, 0},
                                       {0xB0, 98, 5},  {0xB0, 6, 1},  {0xB0, 38, 2}, {0xB0, 64, 127},
                                       {0xB0, 64, 0},  {0xB0, 32, 1}, {0x90, 60, 1}, {0x80, 60, 0}};
  for (int round = 0; round < 3; ++round) {
    allocations = 0;
    std::size_t made = 0;
    counting = true;
    for (const auto& message : messages) {
      mappings.fromMidi("nanokontrol2", message, sizeof message, output);
      made += output.size();
    }
    counting = false;
    EXPECT_EQ(18u, made);
    // The first round grows the storage; the others allocate nothing.
    if (round > 0) {
      EXPECT_EQ(0, allocations) << "round " << round;
    }
  }
}

}  // namespace
