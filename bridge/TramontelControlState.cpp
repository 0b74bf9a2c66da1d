/*
 * Packs each written message and its time into one 64-bit word, in a slot chosen by the control or
 * system status it belongs to. record() overwrites that slot; isEcho() rebuilds the low bits from
 * an incoming message and compares them with the slot, then checks the age; the forEach variants
 * unpack channel slots back into MIDI bytes. Because a word is complete in itself, relaxed loads
 * and stores are enough: a reader cannot pair one message with another's time.
 */
#include "TramontelControlState.h"

namespace {

// One "remembered" bit, eight status bits and two data bytes of seven bits fill the low 23 bits,
// which leaves 41 for the time.
constexpr int kTimeShift = 23;
constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << (64 - kTimeShift)) - 1;

// Bytes 1 and 2 of a channel message as they are compared and remembered:
// programs and channel pressures have one data byte.
std::uint64_t packMessage(const unsigned char* bytes, std::size_t size) {
  const std::uint64_t data1 = size > 1 ? (bytes[1] & 0x7F) : 0;
  const unsigned kind = bytes[0] & 0xF0;
  // A stray third byte of a program change or channel pressure is ignored, so the two-byte and
  // three-byte forms compare equal.
  const std::uint64_t data2 = (kind != 0xC0 && kind != 0xD0 && size > 2) ? (bytes[2] & 0x7F) : 0;
  // Note on 0x90, 60, 100 packs to 1 + 288 + 30720 + 6553600 = 6584609.
  return 1u | (std::uint64_t{bytes[0]} << 1) | (data1 << 9) | (data2 << 16);
}

constexpr std::uint64_t kMessageMask = (std::uint64_t{1} << kTimeShift) - 1;

// A system message as it is compared: FNV-1a of its bytes, folded to 22
// bits, above the "remembered" bit.
std::uint64_t packSystemMessage(const unsigned char* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  // The top 10 bits of the hash are folded into its low 22, so they still count in the comparison.
  const std::uint64_t folded = (hash >> 22) ^ (hash & 0x3FFFFFu);
  return 1u | (folded << 1);
}

bool isSystem(const unsigned char* bytes) { return bytes[0] >= 0xF0; }

}  // namespace

TramontelControlState::TramontelControlState() { clear(); }

std::atomic<std::uint64_t>* TramontelControlState::slotOf(const unsigned char* bytes, std::size_t size) const {
  // A first byte below 0x80 is no status byte, so such data has no control to belong to.
  if (bytes == nullptr || size == 0 || bytes[0] < 0x80) return nullptr;
  if (isSystem(bytes)) return &systemSlots_[bytes[0] & 0x0F];
  const int channel = bytes[0] & 0x0F;
  const int number = size > 1 ? (bytes[1] & 0x7F) : 0;
  int offset;
  switch (bytes[0] & 0xF0) {
    case 0x80:
    case 0x90:
      offset = number;  // a note on and its note off are one control
      break;
    case 0xA0:
      offset = 128 + number;
      break;
    case 0xB0:
      offset = 256 + number;
      break;
    case 0xC0:
      offset = 384;
      break;
    case 0xD0:
      offset = 385;
      break;
    default:
      offset = 386;  // pitch bend
      break;
  }
  // Controller 7 on status 0xB2 lands in slot 2 * 387 + 256 + 7 = 1037.
  return &slots_[channel * kSlotsPerChannel + offset];
}

void TramontelControlState::record(const unsigned char* bytes, std::size_t size,
                                   std::int64_t nowMicros) {
  std::atomic<std::uint64_t>* slot = slotOf(bytes, size);
  if (slot == nullptr) return;
  const std::uint64_t time = static_cast<std::uint64_t>(nowMicros) & kTimeMask;
  const std::uint64_t message = isSystem(bytes) ? packSystemMessage(bytes, size) : packMessage(bytes, size);
  slot->store(message | (time << kTimeShift), std::memory_order_relaxed);
}

bool TramontelControlState::isEcho(const unsigned char* bytes, std::size_t size,
                                   std::int64_t nowMicros, std::int64_t windowMicros) const {
  const std::atomic<std::uint64_t>* slot = slotOf(bytes, size);
  if (slot == nullptr) return false;
  const std::uint64_t word = slot->load(std::memory_order_relaxed);
  const std::uint64_t message = isSystem(bytes) ? packSystemMessage(bytes, size) : packMessage(bytes, size);
  // An unused slot has bit 0 clear while a packed message has it set, so an empty slot never
  // matches. A note off shares its note on's slot but differs in status, so it is no echo of it.
  if ((word & kMessageMask) != message) return false;
  const std::uint64_t written = word >> kTimeShift;
  const std::uint64_t now = static_cast<std::uint64_t>(nowMicros) & kTimeMask;
  // Masking the difference keeps the age right across a wrap: written 10 before the wrap and read
  // 5 after it gives 15.
  const std::uint64_t age = (now - written) & kTimeMask;
  return age < static_cast<std::uint64_t>(windowMicros);
}

void TramontelControlState::forEach(
    const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const {
  forEachFrom(0, write);
}

void TramontelControlState::forEachSentAgain(
    const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const {
  // Past the notes (0..127) and the polyphonic pressures (128..255).
  forEachFrom(256, write);
}

void TramontelControlState::forEachFrom(
    int firstOffset, const std::function<void(const unsigned char* bytes, std::size_t size)>& write) const {
  // Only channel slots are visited: a system slot holds a hash, from which no message could be
  // rebuilt.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot % kSlotsPerChannel < firstOffset) continue;
    const std::uint64_t word = slots_[slot].load(std::memory_order_relaxed);
    if ((word & 1u) == 0) continue;
    const unsigned char message[3] = {static_cast<unsigned char>(word >> 1),
                                      static_cast<unsigned char>((word >> 9) & 0x7F),
                                      static_cast<unsigned char>((word >> 16) & 0x7F)};
    const unsigned kind = message[0] & 0xF0;
    write(message, (kind == 0xC0 || kind == 0xD0) ? 2 : 3);
  }
}

void TramontelControlState::clear() {
  // Slots are emptied one at a time, so a record() running meanwhile may survive in a slot already
  // passed.
  for (auto& slot : slots_) slot.store(0, std::memory_order_relaxed);
  for (auto& slot : systemSlots_) slot.store(0, std::memory_order_relaxed);
}
