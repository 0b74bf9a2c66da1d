/*
 * Reads a mapping file through ofxConfigFile, compiles its text into a TramontelMappingSet, and
 * can print the result for a command-line check. The check starts with the same read, so an
 * unreadable file gives the same line in both uses.
 */
#include "TramontelMappingFile.h"

#include "ofEscapeControls.h"
#include "ofxConfigFile.h"

#include <cstdio>
#include <cstring>

TramontelMappingFile::Outcome TramontelMappingFile::read(const std::string& path, const std::string& shownName) {
  Outcome outcome;
  std::string text;
  ofxConfigFile file;
  const ofxConfigFile::Result result = file.readText(path, text);
  if (result.ok()) {
    outcome.set = TramontelMappingSet::fromText(text);
    return outcome;
  }
  static_assert(ofxConfigFile::kMaxSize == 1 << 20, "the line below names the limit");
  // Too large is tested first, then a non-null kind, which marks something other than a regular
  // file. Only what is left is an errno value that strerror() can explain.
  const std::string why = result.tooLarge       ? std::string("is larger than 1 MiB")
                          : result.kind != nullptr ? std::string("is ") + result.kind + ", not a regular file"
                                                   : std::string(std::strerror(result.error));
  outcome.failure = "MAPPINGS [" + ofEscapeControls(shownName) + "] not read: " + why + "\n";
  return outcome;
}

int TramontelMappingFile::check(const std::string& path, const std::string& shownName) {
  const Outcome outcome = read(path, shownName);
  if (outcome.set == nullptr) {
    std::fputs(outcome.failure.c_str(), stdout);
    return 1;
  }
  const TramontelMappingSet& set = *outcome.set;
  // A record with a negative rule index belongs to the skipped list instead, so walking the
  // records keeps both sorts in file order.
  for (const TramontelMappingSet::Line& line : set.lines()) {
    if (line.rule >= 0) {
      std::printf("%s\n", ofEscapeControls(set.rules()[static_cast<std::size_t>(line.rule)].canonical()).c_str());
    } else {
      std::fputs(TramontelMappingSet::skippedText(shownName, set.skipped()[static_cast<std::size_t>(line.skipped)]).c_str(),
                 stdout);
    }
  }
  std::printf("%s\n", set.countText(shownName).c_str());
  return set.skipped().empty() ? 0 : 1;
}
