#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Poco/DigestEngine.h"

#include "ofxConfigLineReader.h"

// The settings file on disk: reads it line by line, writes a whole text to
// it so that it is never left half written, and remembers what it last read
// there or wrote there, so that a change made by someone else can be told.
// A file larger than kMaxSize is refused: no more than that is ever read or
// hashed, so that a huge file (or one that keeps growing) costs neither
// memory nor time.
//
// Holds no open file between calls. Used by one ofxConfig on the main thread.
class ofxConfigFile {
 public:
  // The largest file read, in bytes: 1 MiB, far more than any settings
  // file needs.
  static constexpr std::size_t kMaxSize = std::size_t{1} << 20;

  // Outcome of reading or writing the file.
  struct Result {
    // 0, or the error number of the step that failed.
    int error = 0;
    // When the path leads to something other than a regular file, what that
    // is ("a FIFO", "a folder", ...); `error` is then EISDIR for a folder and
    // EINVAL for the rest. Null otherwise.
    const char* kind = nullptr;
    // True when the file is larger than kMaxSize (`error` is then EFBIG):
    // it was not read.
    bool tooLarge = false;

    bool ok() const { return error == 0; }
  };

  // Reads the whole file at `path` into `text` (emptied first). Only a
  // regular file (or a link to one) of at most kMaxSize bytes is read;
  // anything else is neither opened nor waited for (a FIFO with no writer, a
  // device), and a larger file is refused from its size before any of it is
  // read, or once more than kMaxSize bytes came (a file that grows, or one
  // whose size says less than it holds). `text` is empty after a failure.
  Result readText(const std::string& path, std::string& text);
  // readText(), then hands each line of the text to `onLine` (lines longer
  // than `maxLineLength` marked, see ofxConfigLineReader). After a failure
  // no line has been handed on.
  Result readLines(const std::string& path, std::size_t maxLineLength,
                   const ofxConfigLineReader::LineHandler& onLine);

  // Makes `text` the content of the file at `path`, through symbolic links
  // to the file they lead to. Only a regular file is written; anything else
  // at the path is left as it is.
  //
  // A file that cannot be opened for writing is left as it is (EACCES for a
  // read-only file of another user, and so on). Otherwise the text goes to a
  // new file beside the old one, flushed to disk and renamed over it with
  // the old file's mode, owner and group, so that a crash leaves the old or
  // the new file whole. The file is written in place instead (its content
  // replaced and cut to length, then flushed) when a rename would lose
  // something: the file has other hard links or extended attributes (ACLs),
  // its owner or group cannot be given to a new file, or no new file can be
  // made or renamed in its folder. A failed write leaves the old file whole
  // except when writing in place fails midway (after room for the text has
  // been reserved, only a failure of the disk itself does that).
  //
  // Temporary files of this program beside the file ("NAME.tmpPID-N") that
  // processes no longer running have left behind are removed.
  Result writeText(const std::string& path, const std::string& text);

  // True when the file at `path` is not what the last readLines() or
  // successful writeText() of this object found or left there: its content
  // differs, it appeared or went, it can be read now or no longer (or fails
  // otherwise than then); also true when that call was for another path or
  // there was none. Content is compared (by its SHA-1 digest), so two saves
  // by an editor within one tick of the file system's clock count, and a
  // file written again with the same bytes does not. Reads the file (no more
  // than readText() does: a file too large counts as one failure).
  bool changedSinceLastUse(const std::string& path) const;

  // The paths from `path` through each symbolic link on the way to the file
  // it leads to: `path` first, that file's path last (which need not exist).
  // A relative link is taken from its own folder. Returns 0, or ELOOP when
  // the links go round or are too many (`chain` then holds those followed).
  // Any thread.
  static int resolveLinks(const std::string& path, std::vector<std::string>& chain);

 private:
  // What a read found at a path, or what a write left there.
  struct Identity {
    Result result;
    // Of the content; empty when `result` is a failure.
    Poco::DigestEngine::Digest digest;

    bool operator==(const Identity& other) const {
      return result.error == other.result.error && result.kind == other.result.kind &&
             result.tooLarge == other.result.tooLarge && digest == other.digest;
    }
  };

  // Reads the regular file at `path` to its end, handing each piece read to
  // `consume`, and fills `identity` with what it found. Reads kMaxSize bytes
  // and one more at most (the one that tells a file too large, which neither
  // `consume` nor the digest gets); `consume` may have had pieces of a file
  // found too large.
  static Result readAll(const std::string& path, const std::function<void(const char*, std::size_t)>& consume,
                        Identity& identity);
  // writeText() on the file that the links lead to.
  static Result writeTo(const std::string& target, const std::string& text);
  void remember(const std::string& path, const Identity& identity);

  // The path of the last read or successful write, and what it found or left.
  std::string lastPath_;
  std::optional<Identity> lastUse_;
};
