#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Splits the bytes of a settings file into lines, fed in chunks of any size:
// a line ends at a line feed, which is not part of it; the text after the
// last line feed is a last line of its own. A line longer than the limit is
// handed on cut to the limit and marked too long, so that the caller can skip
// it whole.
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
  void endLine();

  const std::size_t maxLength_;
  const LineHandler onLine_;
  std::string line_;
  bool tooLong_ = false;
  // True once a byte of the current line has been read (a line may be empty
  // and still count, but the end of the input after a line end does not
  // start one).
  bool lineStarted_ = false;
};
