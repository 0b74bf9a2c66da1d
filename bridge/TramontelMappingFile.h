#pragma once

#include "TramontelMappingSet.h"

#include <memory>
#include <string>

// A mapping file on disk: reads it whole (a regular file of at most 1 MiB,
// with the settings file's line rules; see ofxConfigFile) into a compiled
// TramontelMappingSet, and the texts the console and --check-mappings give
// of it. The file is named in those texts as `shownName` (the MAPPINGS
// setting's value, or the path given on the command line), control
// characters escaped.
//
// Stateless; any thread but the MIDI thread (reading takes its time).
class TramontelMappingFile {
 public:
  struct Outcome {
    // The rules read; null when the file could not be read.
    std::shared_ptr<const TramontelMappingSet> set;
    // Why not, as one console line: "MAPPINGS [show.map] not read: No such
    // file or directory\n" (or "is larger than 1 MiB", "is a FIFO, not a
    // regular file"); empty when read.
    std::string failure;
  };

  static Outcome read(const std::string& path, const std::string& shownName);

  // --check-mappings: prints on standard output each line of the file that
  // holds a rule as the rule's canonical form and each skipped line as its
  // console line, in file order, then "show.map: 12 rules, 1 skipped".
  // Returns the exit status: 0 when every line was read, 1 when one was
  // skipped or the file could not be read (which it says instead).
  static int check(const std::string& path, const std::string& shownName);
};
