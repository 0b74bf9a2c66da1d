/*
 * Folds each event of a run into a running hash, so two runs are compared by three numbers and no
 * event bytes are kept.
 */
#include "ofxMidiJackRereadFilter.h"

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

std::uint64_t mix(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

// Feeds the low byte first whatever the host's byte order: 0x0102 goes in as 02 01 00 00.
std::uint64_t mixWord(std::uint64_t hash, std::uint32_t word) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16),
                                  static_cast<unsigned char>(word >> 24)};
  return mix(hash, bytes, sizeof bytes);
}

}  // namespace

ofxMidiJackRereadFilter::Digest::Digest(std::uint32_t cycleFrame) : cycleFrame_(cycleFrame), hash_(kFnvOffset) {}

void ofxMidiJackRereadFilter::Digest::add(std::uint32_t frame, const unsigned char* bytes, std::size_t size) {
  ++events_;
  // Hashing the size ahead of the bytes makes event boundaries count too.
  hash_ = mix(mixWord(mixWord(hash_, frame), static_cast<std::uint32_t>(size)), bytes, size);
}

bool ofxMidiJackRereadFilter::Digest::operator==(const Digest& other) const {
  return cycleFrame_ == other.cycleFrame_ && events_ == other.events_ && hash_ == other.hash_;
}

bool ofxMidiJackRereadFilter::isRepeat(const Digest& run) {
  // An empty run is never a repeat, yet it still replaces last_ below.
  const bool repeat = run.events() > 0 && remembered_ && run == last_;
  last_ = run;
  remembered_ = true;
  return repeat;
}

// Lasts for one run: the next isRepeat sets the flag again.
void ofxMidiJackRereadFilter::forget() { remembered_ = false; }
