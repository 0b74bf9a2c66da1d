#include "ofxMidiJackRereadFilter.h"

namespace {

// 64-bit FNV-1a.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

std::uint64_t mix(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

std::uint64_t mixWord(std::uint64_t hash, std::uint32_t word) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16),
                                  static_cast<unsigned char>(word >> 24)};
  return mix(hash, bytes, sizeof bytes);
}

}  // namespace

void ofxMidiJackRereadFilter::start(std::uint32_t cycleFrame) {
  current_ = Run{cycleFrame, 0, kFnvOffset, true};
}

void ofxMidiJackRereadFilter::add(std::uint32_t frame, const unsigned char* bytes, std::size_t size) {
  ++current_.events;
  current_.hash = mix(mixWord(mixWord(current_.hash, frame), static_cast<std::uint32_t>(size)), bytes, size);
}

bool ofxMidiJackRereadFilter::isRepeat() {
  const bool repeat = current_.events > 0 && last_.described && last_.cycleFrame == current_.cycleFrame &&
                      last_.events == current_.events && last_.hash == current_.hash;
  last_ = current_;
  return repeat;
}
