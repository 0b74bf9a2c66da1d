#pragma once

#include "TramontelMappingRule.h"

#include <cstddef>
#include <string>

// Reads one line of a mapping file into a TramontelMappingRule:
//
//   SOURCE -> ADDRESS [ARGUMENT...] [; OPTION...]     # comment
//
// SOURCE: see TramontelMappingRule; the alias is made lower case, as the
// program makes its aliases.
// ADDRESS: starts with '/', made of OSC address characters (printable ASCII
// but ' ', '#', '*', ',', '?', '[', ']', '{', '}'), no empty part, and the
// placeholders {channel}, {number}, {number+K}, {number-K}, {value} (the raw
// value) and {device} (the alias of the device that sent the message),
// never two without text between them (the return path reads them back).
// ARGUMENT: value(LO..HI) float32, value for value(0..1), int(LO..HI) int32
// (whole LO and HI), int for the raw value, a number (float32 with a dot or
// an exponent, else int32), or a string in double quotes (\" and \\ inside).
// OPTION: press, toggle, relative=twos|binary|signbit (cc rules only),
// to=HOST:PORT, out, in.
//
// A line that cannot be read gives one reason in a few words, for the line
// "MAPPINGS [file] line N skipped: <reason>".
//
// Stateless; any thread.
class TramontelMappingParser {
 public:
  // The longest line read, line end excluded.
  static constexpr std::size_t kMaxLineLength = 4096;
  // The largest packet a rule may make (that of ofxOscSender).
  static constexpr std::size_t kMaxPacketSize = 16384;

  enum class Outcome { nothing, rule, skipped };

  // `line` without its line end. Outcome::nothing for a blank or comment
  // line; Outcome::rule with `rule` filled; Outcome::skipped with `reason`.
  static Outcome parseLine(const std::string& line, TramontelMappingRule& rule, std::string& reason);
};
