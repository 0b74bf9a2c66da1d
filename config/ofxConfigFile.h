#pragma once

#include <cstddef>
#include <string>

#include "ofxConfigLineReader.h"

// The settings file on disk: reads it line by line and writes a whole text
// to it so that it is never left half written.
//
// Holds no open file between calls. Used by one ofxConfig on the main thread.
class ofxConfigFile {
 public:
  // Reads the file at `path` to its end and hands each line to `onLine`
  // (lines longer than `maxLineLength` marked, see ofxConfigLineReader).
  // Returns 0, or the error number of the step that failed; after a read
  // error the lines before it have been handed on.
  int readLines(const std::string& path, std::size_t maxLineLength,
                const ofxConfigLineReader::LineHandler& onLine);

  // Makes `text` the content of the file at `path`: writes a new file beside
  // it, flushes it to disk and renames it over the old one, keeping the old
  // file's permissions. Returns 0 or the error number of the step that
  // failed; the old file is then unchanged and the new one removed.
  int writeText(const std::string& path, const std::string& text);
};
