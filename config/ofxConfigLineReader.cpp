/*
 * Settles the byte-order mark first, then passes the text byte by byte through take(), which
 * gathers a line until endLine() hands it on; the state kept between calls lets chunks split
 * anywhere.
 */
#include "ofxConfigLineReader.h"

#include <utility>

namespace {

// The UTF-8 byte-order mark, U+FEFF.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int kByteOrderMarkLength = 3;

}  // namespace

ofxConfigLineReader::ofxConfigLineReader(std::size_t maxLength, LineHandler onLine)
    : maxLength_(maxLength), onLine_(std::move(onLine)) {}

void ofxConfigLineReader::feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  // The mark may arrive split over several chunks.
  for (; markMatched_ >= 0 && i < size; ++i) {
    if (data[i] == kByteOrderMark[markMatched_]) {
      if (++markMatched_ == kByteOrderMarkLength) markMatched_ = -1;
      continue;
    }
    // Not a mark after all: what matched so far is text.
    const int matched = markMatched_;
    markMatched_ = -1;
    for (int k = 0; k < matched; ++k) take(kByteOrderMark[k]);
    // Leaves i on the mismatching byte for the loop below: EF BB 41 replays EF and BB, then takes
    // 41.
    break;
  }
  for (; i < size; ++i) take(data[i]);
}

void ofxConfigLineReader::finish() {
  // Input that ends inside a possible mark is text too.
  if (markMatched_ > 0) {
    const int matched = markMatched_;
    markMatched_ = -1;
    for (int k = 0; k < matched; ++k) take(kByteOrderMark[k]);
  }
  if (lineStarted_) endLine();
}

void ofxConfigLineReader::take(char c) {
  // In "a\r\nb" the \r has already ended "a", so the \n must not add an empty line.
  const bool pairedLineFeed = afterCarriageReturn_ && c == '\n';
  afterCarriageReturn_ = c == '\r';
  if (pairedLineFeed) return;
  if (c == '\n' || c == '\r') {
    endLine();
    return;
  }
  lineStarted_ = true;
  // A line of exactly maxLength_ bytes is not too long.
  if (line_.size() < maxLength_) {
    line_.push_back(c);
  } else {
    tooLong_ = true;
  }
}

void ofxConfigLineReader::endLine() {
  onLine_(line_, tooLong_);
  line_.clear();
  tooLong_ = false;
  lineStarted_ = false;
}
