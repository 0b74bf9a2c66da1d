#include "ofxConfigLineReader.h"

#include <utility>

ofxConfigLineReader::ofxConfigLineReader(std::size_t maxLength, LineHandler onLine)
    : maxLength_(maxLength), onLine_(std::move(onLine)) {}

void ofxConfigLineReader::feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      endLine();
      continue;
    }
    lineStarted_ = true;
    if (line_.size() < maxLength_) {
      line_.push_back(c);
    } else {
      tooLong_ = true;
    }
  }
}

void ofxConfigLineReader::finish() {
  if (lineStarted_) endLine();
}

void ofxConfigLineReader::endLine() {
  onLine_(line_, tooLong_);
  line_.clear();
  tooLong_ = false;
  lineStarted_ = false;
}
