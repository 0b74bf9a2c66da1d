#include "ofxMidiSysexMender.h"

namespace {

bool isRealTime(unsigned char byte) { return byte >= 0xF8; }

}  // namespace

void ofxMidiSysexMender::take(const std::vector<unsigned char>& message, const Out& out) {
  std::vector<unsigned char> whole;
  if (!cut_.empty()) {
    if (message.size() == 1 && isRealTime(message[0])) {
      out(message);  // between two chunks: the rest is still to come
      return;
    }
    const bool isRest = !message.empty() && (message[0] < 0x80 || message[0] == 0xF7);
    if (!isRest) {
      out(cut_);
      cut_.clear();
      out(message);
      return;
    }
    whole.swap(cut_);
    whole.insert(whole.end(), message.begin(), message.end());
  } else {
    if (message.empty() || message[0] != 0xF0) {
      out(message);
      return;
    }
    whole = message;
  }
  // A system-exclusive message: whole when it ends with 0xF7; cut when the
  // library appended a real-time byte to it.
  std::size_t end = whole.size();
  while (end > 1 && isRealTime(whole[end - 1])) --end;
  if (end == whole.size()) {
    out(whole);
    return;
  }
  for (std::size_t i = end; i < whole.size(); ++i) out({whole[i]});
  whole.resize(end);
  cut_.swap(whole);
}
