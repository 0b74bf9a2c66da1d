// Splitting settings-file bytes into lines: every kind of line end, the
// byte-order mark, overlong lines, and the same lines whatever the chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ofxConfigLineReader.h"

namespace {

// The lines of `bytes`, fed in chunks of `chunk` bytes; overlong ones are
// given as "TOO LONG:" and their kept start.
std::vector<std::string> linesOf(const std::string& bytes, std::size_t chunk, std::size_t maxLength = 64) {
  std::vector<std::string> lines;
  // The callback appends to `lines` by reference, so `lines` is declared before the reader and
  // outlives it.
  ofxConfigLineReader reader(maxLength, [&](const std::string& line, bool tooLong) {
    lines.push_back(tooLong ? "TOO LONG:" + line : line);
  });
  // Five bytes in chunks of 2 go in as 2, 2 and 1; with no bytes at all nothing is fed and only
  // finish() runs.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    reader.feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
  }
  // The reader cannot know that the input has ended, so the "b" of "a\nb" has to wait for this
  // call.
  reader.finish();
  return lines;
}

TEST(ConfigLineReader, SplitsAtEveryLineEndWhateverTheChunks) {
  const std::string bom = "\xEF\xBB\xBF";
  // "\xEF\xBB" "a" is written in two pieces because a hex escape swallows every hex digit after
  // it, and 'a' is one.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"CR", "a\rb\r", {"a", "b"}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"empty lines", "\n\r\n\r", {"", "", ""}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"byte-order mark", bom + "a\nb", {"a", "b"}},
      {"byte-order mark alone", bom, {}},
      {"byte-order mark and a line end", bom + "\r\n", {""}},
      {"a second byte-order mark is text", bom + bom + "a", {bom + "a"}},
      {"byte-order mark later on is text", "a\n" + bom + "b", {"a", bom + "b"}},
      {"start of a byte-order mark", "\xEF\xBB" "a", {"\xEF\xBB" "a"}},
      {"start of a byte-order mark alone", "\xEF", {"\xEF"}},
      {"start of a byte-order mark and a line end", "\xEF\xBB\n", {"\xEF\xBB"}},
      {"NUL bytes are text", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"overlong line", std::string(70, 'x') + "\nb", {"TOO LONG:" + std::string(64, 'x'), "b"}},
      {"line of the limit", std::string(64, 'x') + "\r\n", {std::string(64, 'x')}},
  };
  for (const auto& c : cases) {
    // Chunks of 1 part each CR from its LF, chunks of 2 cut the three-byte mark after its second
    // byte, and 4096 takes every case whole, the longest being 72 bytes.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(c.lines, linesOf(c.bytes, chunk));
    }
  }
}

}  // namespace
