/*
 * Adds a memory of the last use to the file access done by readAll(), resolveLinks() and
 * writeTo(). Reads, failed or not, and successful writes store their outcome through remember(),
 * and changedSinceLastUse() compares it with a fresh read. One path is held at a time.
 */
#include "ofxConfigFile.h"

#include "Poco/SHA1Engine.h"

using Result = ofxConfigFile::Result;

Result ofxConfigFile::readText(const std::string& path, std::string& text) {
  text.clear();
  Identity seen;
  const Result result =
      readAll(path, [&text](const char* data, std::size_t size) { text.append(data, size); }, seen);
  if (!result.ok()) text.clear();
  // Failures are remembered too: a file missing then and still missing now gives ENOENT twice and
  // counts as unchanged.
  remember(path, seen);
  return result;
}

Result ofxConfigFile::readLines(const std::string& path, std::size_t maxLineLength,
                                const ofxConfigLineReader::LineHandler& onLine) {
  // The whole text first, so that a file that fails midway (or turns out too
  // large) hands on nothing.
  std::string text;
  const Result result = readText(path, text);
  if (result.ok()) {
    ofxConfigLineReader lines(maxLineLength, onLine);
    lines.feed(text.data(), text.size());
    lines.finish();
  }
  return result;
}

bool ofxConfigFile::changedSinceLastUse(const std::string& path) const {
  if (!lastUse_ || lastPath_ != path) return true;
  Identity now;
  readAll(path, [](const char*, std::size_t) {}, now);
  return !(now == *lastUse_);
}

void ofxConfigFile::remember(const std::string& path, const Identity& identity) {
  lastPath_ = path;
  lastUse_ = identity;
}

Result ofxConfigFile::writeText(const std::string& path, const std::string& text) {
  std::vector<std::string> chain;
  if (const int error = resolveLinks(path, chain)) return Result{error, nullptr, false};
  const std::string& target = chain.back();
  Result result = writeTo(target, text);
  if (result.ok()) {
    Poco::SHA1Engine digest;
    digest.update(text);
    // Kept under the caller's path, not `target`, since changedSinceLastUse() compares that one.
    // Hashing `text` instead of reading back lets another program's write right after this one
    // still show.
    remember(path, Identity{result, digest.digest()});
  }
  return result;
}
