/*
 * Holds one constant table of message kinds and answers every look-up from it. At compile time
 * byStatus() turns the table into a 256-entry index, so finding a kind by first byte costs one
 * array read, while finding one by name or address walks the rows comparing strings. The
 * references and pointers handed out point into the table itself and stay valid for the whole
 * program. The two conversions at the end round OSC floats back to raw MIDI numbers and leave
 * range checks to the caller.
 */
#include "TramontelMessageKinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

using Kind = TramontelMessageKinds::Kind;
using Data = TramontelMessageKinds::Data;

// N counts the literal's closing zero, so "/midi/cc" has N = 9 and a stored length of 8.
template <std::size_t N>
constexpr Kind row(const char (&address)[N], unsigned char status, Data data, const char* dataOutside = nullptr,
                   bool playedBack = true) {
  return {address, N - 1, status, data, dataOutside, playedBack};
}

constexpr const char* kNoteOutside = "note outside 0..127";

constexpr Kind kKinds[] = {
    row("/midi/note_on", 0x90, Data::kDataAndValue, kNoteOutside),
    row("/midi/note_off", 0x80, Data::kDataAndValue, kNoteOutside),
    row("/midi/poly_pressure", 0xA0, Data::kDataAndValue, kNoteOutside),
    row("/midi/cc", 0xB0, Data::kDataAndValue, "controller outside 0..127"),
    row("/midi/program", 0xC0, Data::kData, "program outside 0..127"),
    row("/midi/pressure", 0xD0, Data::kValue),
    row("/midi/pitch_bend", 0xE0, Data::kBend),
    row("/midi/clock", 0xF8, Data::kNone),
    row("/midi/start", 0xFA, Data::kNone),
    row("/midi/continue", 0xFB, Data::kNone),
    row("/midi/stop", 0xFC, Data::kNone),
    row("/midi/sysex", 0xF0, Data::kBlob),
    // Every other system message, and bytes without a status byte: sent
    // on, never played back.
    row("/midi/system", 0x00, Data::kBlob, nullptr, false),
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// The "system" row must stay last: byStatus() uses its index as the fallback and searches only the
// rows before it.
constexpr std::size_t kSystem = kKindCount - 1;

// kByStatus[first]: the row of a message whose first byte is `first`.
constexpr std::array<unsigned char, 256> byStatus() {
  std::array<unsigned char, 256> index{};
  for (std::size_t first = 0; first < 256; ++first) {
    // Channel messages lose their channel bits, so 0x93 finds the 0x90 row; system bytes such as
    // 0xF8 must match whole.
    const unsigned status = first >= 0x80 && first < 0xF0 ? (first & 0xF0) : first;
    index[first] = static_cast<unsigned char>(kSystem);
    for (std::size_t i = 0; i < kSystem; ++i) {
      if (first >= 0x80 && kKinds[i].status == status) index[first] = static_cast<unsigned char>(i);
    }
  }
  return index;
}
constexpr std::array<unsigned char, 256> kByStatus = byStatus();

}  // namespace

const Kind& TramontelMessageKinds::ofStatus(unsigned char first) noexcept { return kKinds[kByStatus[first]]; }

const Kind* TramontelMessageKinds::ofName(const char* name) noexcept {
  for (const Kind& kind : kKinds) {
    if (std::strcmp(kind.name(), name) == 0) return &kind;
  }
  return nullptr;
}

const Kind* TramontelMessageKinds::ofAddress(const char* address) noexcept {
  // The comparison includes the second slash, so a bare "/midi" gives null.
  if (std::strncmp(address, "/midi/", kRootLength + 1) != 0) return nullptr;
  return ofName(address + kRootLength + 1);
}

const Kind* TramontelMessageKinds::begin() noexcept { return kKinds; }

const Kind* TramontelMessageKinds::end() noexcept { return kKinds + kKindCount; }

unsigned char TramontelMessageKinds::byteOf(float value) noexcept {
  // lround takes halves away from zero: 0.5 gives 63.5, hence 64.
  return static_cast<unsigned char>(std::lround(value * 127.0));
}

int TramontelMessageKinds::rawOf(float bend) noexcept {
  // A bend of 1 would give 16384, one more than 14 bits hold, so min() brings it to 16383; -1
  // gives 0.
  return std::min(static_cast<int>(std::lround(bend * 8192.0)) + 8192, 16383);
}
