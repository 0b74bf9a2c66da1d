#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Splits the bytes of a settings file into lines, fed in chunks of any size.
// A line ends at a line feed, a carriage return and line feed pair, or a
// lone carriage return (files from Windows and old Mac editors); the line
// end is not part of the line. The text after the last line end is a last
// line of its own. A UTF-8 byte-order mark at the very start is skipped. A
// line longer than the limit is handed on cut to the limit and marked too
// long, so that the caller can skip it whole.
//
// Owns the line being gathered. One thread at a time.
class ofxConfigLineReader {
 public:
  // Called once per line, in file order, with the line (without its line
  // end) and whether bytes beyond `maxLength` were dropped from it.
  using LineHandler = std::function<void(const std::string& line, bool tooLong)>;

  // `maxLength`: the longest line kept whole, line end excluded.
  ofxConfigLineReader(std::size_t maxLength, LineHandler onLine);

  // Takes the next `size` bytes; hands on every line they complete.
  void feed(const char* data, std::size_t size);
  // Ends the input: hands on a last line that has no line end. Call once,
  // after the last feed().
  void finish();

 private:
  void take(char c);
  void endLine();

  const std::size_t maxLength_;
  const LineHandler onLine_;
  std::string line_;
  bool tooLong_ = false;
  // True once a byte of the current line has been read (a line may be empty
  // and still count, but the end of the input after a line end does not
  // start one).
  bool lineStarted_ = false;
  // The last byte ended a line with a carriage return: a line feed right
  // after it belongs to the same line end.
  bool afterCarriageReturn_ = false;
  // Bytes of the byte-order mark matched so far; -1 once the start is past.
  int markMatched_ = 0;
};
