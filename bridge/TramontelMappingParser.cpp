/*
 * Turns one mapping line into a rule, from left to right: the comment is cut, then the source
 * before '->' is read, then the address and arguments, then the options after ';'. The order
 * matters, since {number}, a bare int and relative= all depend on the kind that the source sets. A
 * helper that meets bad text throws Skip, which parseLine() turns into a reason and a default
 * rule, so callers never see a half-filled one.
 */
#include "TramontelMappingParser.h"

#include "TramontelDestinations.h"
#include "ofxMidiAlias.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using Rule = TramontelMappingRule;
using Kind = Rule::Kind;
using Piece = Rule::Piece;
using Argument = Rule::Argument;

// Thrown inside the parser with the reason a line is skipped; caught in
// parseLine(), never leaves it.
struct Skip {
  std::string reason;
};

// Never returns, so the code after a failed check may rely on the condition it tested.
[[noreturn]] void skip(std::string reason) { throw Skip{std::move(reason)}; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line's words: split at blanks, a string in double quotes one word
// with its quotes (and a blank inside). Stops at a '#' outside quotes.
std::vector<std::string> wordsOf(const std::string& text) {
  // Expects text that has been through withoutComment(), since a '#' is an ordinary character to
  // this loop.
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    std::string word;
    bool inQuotes = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (!inQuotes && isBlank(c)) break;
      // A quote does not end a word, so text that touches a string, as in "a"b, stays in one word
      // and is refused later by readArgument().
      if (c == '"') inQuotes = !inQuotes;
      // Copies the backslash and the next character together, so an escaped quote does not close
      // the string. The escapes stay in the word until readArgument() resolves them.
      if (inQuotes && c == '\\' && i + 1 < text.size()) {
        word += c;
        word += text[++i];
        continue;
      }
      word += c;
    }
    if (inQuotes) skip("a string without its closing '\"'");
    words.push_back(word);
  }
  return words;
}

// `text` up to its first '#' outside double quotes.
std::string withoutComment(const std::string& text) {
  bool inQuotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash escapes only inside quotes. wordsOf() and the search for ';' in parseLine()
    // follow the same rule, so all three agree on where a string ends.
    if (text[i] == '\\' && inQuotes) {
      ++i;
    } else if (text[i] == '"') {
      inQuotes = !inQuotes;
    } else if (text[i] == '#' && !inQuotes) {
      return text.substr(0, i);
    }
  }
  return text;
}

// A whole number of at most 9 digits, without sign; false for anything else.
bool readCount(const std::string& text, int& number) {
  // Nine digits reach at most 999999999, which fits an int, so the loop below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

// "LO..HI", "N" or "*" within least..most, for what `name` says
// ("channel", "note", "controller", "parameter").
void readSpan(const std::string& text, const char* name, int least, int most, int& low, int& high, bool& any) {
  // `any` is kept besides the full range because canonical() prints * and a spelled-out 1..16
  // differently.
  any = text == "*";
  if (any) {
    low = least;
    high = most;
    return;
  }
  const std::size_t dots = text.find("..");
  // Without dots both ends come from the same text, so "5" becomes 5..5. An open form such as
  // "1.." fails, because readCount() refuses the empty upper end.
  const std::string lowText = dots == std::string::npos ? text : text.substr(0, dots);
  const std::string highText = dots == std::string::npos ? text : text.substr(dots + 2);
  const std::string bounds = std::to_string(least) + ".." + std::to_string(most);
  if (!readCount(lowText, low) || !readCount(highText, high)) {
    skip("'" + text + "' is not a " + name + " (" + bounds + ", LO..HI or *)");
  }
  for (int number : {low, high}) {
    if (number < least || number > most) skip(std::string(name) + " " + std::to_string(number) + " outside " + bounds);
  }
  if (low > high) skip(std::string(name) + " range " + text + " is upside down");
}

// Meant for kinds that have a number: the default would also say "note" for program, pressure and
// pitch_bend.
const char* numberName(Kind kind) {
  switch (kind) {
    case Kind::cc:
    case Kind::cc14: return "controller";
    case Kind::nrpn:
    case Kind::rpn: return "parameter";
    default: return "note";
  }
}

// The kind must be known before the spans are read, because it decides whether a number is
// expected at all and how large it may be.
void readSource(const std::vector<std::string>& words, Rule& rule) {
  if (words.empty()) skip("nothing before '->'");
  std::string kindWord = words[0];
  const std::size_t slash = kindWord.find('/');
  if (slash != std::string::npos) {
    std::string alias = kindWord.substr(0, slash);
    kindWord = kindWord.substr(slash + 1);
    // tolower() is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : alias) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An alias passes only if fromDeviceName() leaves it unchanged, so each accepted alias is one
    // that this function can produce.
    if (alias.empty() || alias.size() > ofxMidiAlias::kMaxLength ||
        alias != ofxMidiAlias::fromDeviceName(alias)) {
      skip("'" + words[0].substr(0, slash) + "' is not a device alias (letters, digits and '_')");
    }
    rule.device = alias;
  }
  if (!Rule::kindOf(kindWord, rule.kind)) {
    skip("unknown kind '" + kindWord +
         "' (note, note_on, note_off, poly_pressure, cc, cc14, nrpn, rpn, program, pressure or pitch_bend)");
  }
  const bool numbered = Rule::hasNumber(rule.kind);
  // Counts the kind word too: "note 1 60" has three words, so words[wanted] is the first one too
  // many.
  const std::size_t wanted = numbered ? 3 : 2;
  if (words.size() < 2) skip(kindWord + " needs a channel");
  readSpan(words[1], "channel", 1, 16, rule.channelLow, rule.channelHigh, rule.anyChannel);
  if (numbered) {
    if (words.size() < 3) skip(kindWord + " needs a " + numberName(rule.kind) + " after the channel");
    readSpan(words[2], numberName(rule.kind), 0, Rule::numberMaximum(rule.kind), rule.numberLow, rule.numberHigh,
             rule.anyNumber);
  }
  if (words.size() > wanted) {
    skip(numbered ? "'" + words[wanted] + "' after the " + numberName(rule.kind)
                  : kindWord + " takes no number ('" + words[wanted] + "')");
  }
}

// OSC 1.0: printable ASCII but the characters that patterns use.
bool isAddressCharacter(char c) {
  if (c < 0x21 || c > 0x7E) return false;
  for (char refused : {'#', '*', ',', '?', '[', ']', '{', '}'}) {
    if (c == refused) return false;
  }
  return true;
}

// The most characters a placeholder can put into an address.
std::size_t widest(const Piece& piece) {
  // These upper bounds feed checkSize(). A channel up to 16 takes two digits and a raw value up to
  // 16383 takes five. A number with its offset lies between -1000000 and 1016383, so it needs at
  // most 8 of the 11 characters counted.
  switch (piece.type) {
    case Piece::Type::text: return piece.text.size();
    case Piece::Type::channel: return 2;
    case Piece::Type::value: return 5;
    case Piece::Type::number: return 11;
    case Piece::Type::device: return ofxMidiAlias::kMaxLength;
  }
  return 0;
}

void readPlaceholder(const std::string& name, Rule& rule) {
  Piece piece;
  if (name == "channel") {
    piece.type = Piece::Type::channel;
  } else if (name == "value") {
    piece.type = Piece::Type::value;
  } else if (name == "device") {
    piece.type = Piece::Type::device;
  } else if (name.compare(0, 6, "number") == 0) {
    // Any name that begins with "number" lands here. "number+12" gives the offset 12 and
    // "number-1" gives -1, while "numbers" is refused because no sign follows the word.
    piece.type = Piece::Type::number;
    if (name.size() > 6) {
      int offset = 0;
      if ((name[6] != '+' && name[6] != '-') || !readCount(name.substr(7), offset) || offset > 1000000) {
        skip("{" + name + "} is not {number}, {number+K} or {number-K} (K up to 1000000)");
      }
      piece.offset = name[6] == '-' ? -offset : offset;
    }
    if (!Rule::hasNumber(rule.kind)) skip(std::string(Rule::kindName(rule.kind)) + " has no {number}");
  } else {
    skip("unknown placeholder {" + name + "} ({channel}, {number}, {number+K}, {number-K}, {value}, {device})");
  }
  // Without text between them the parts could not be told apart when an address is read back:
  // {channel}{number} making 112 could mean 1 and 12 or 11 and 2.
  if (!rule.address.empty() && rule.address.back().type != Piece::Type::text) {
    skip("{" + name + "} right after another placeholder (put text between them)");
  }
  rule.address.push_back(piece);
}

// Ordinary characters gather in `literal`, which becomes a text piece before each placeholder and
// at the end. "/note/{number}" gives the text "/note/" and a number piece. As the address must
// start with '/', its first piece is text.
void readAddress(const std::string& text, Rule& rule) {
  if (text.empty() || text[0] != '/') skip("the address '" + text + "' does not start with '/'");
  std::string literal;
  auto endLiteral = [&]() {
    if (literal.empty()) return;
    Piece piece;
    piece.text = literal;
    rule.address.push_back(piece);
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::string::npos) skip("'{' without '}' in the address");
      // The pending text must be stored before the placeholder is read. That keeps the pieces in
      // order, and readPlaceholder() looks at the last piece to detect two placeholders in a row.
      endLiteral();
      readPlaceholder(text.substr(i + 1, close - i - 1), rule);
      // Jumps to the closing brace, so the characters of the placeholder bypass the address
      // checks, which would refuse the braces.
      i = close;
      continue;
    }
    if (c == '/' && i > 0 && text[i - 1] == '/') skip("an empty part ('//') in the address");
    if (!isAddressCharacter(c)) {
      char code[8];
      // The cast keeps bytes from 0x80 up to two hex digits. A negative char would print as a
      // longer number and be cut by the small buffer.
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
      skip(std::string("character ") + (c > 0x20 && c < 0x7F ? std::string("'") + c + "'" : std::string(code)) +
           " is not allowed in an OSC address");
    }
    literal += c;
  }
  // The size test lets the lone address "/" through; only longer ones are refused for a slash at
  // the end.
  if (text.size() > 1 && text.back() == '/') skip("the address ends with '/'");
  endLiteral();
}

// A number as OSC sends it: digits with an optional sign, a dot and an
// exponent; `isFloat` when it has a dot or an exponent.
bool readNumber(const std::string& text, double& number, bool& isFloat) {
  if (text.empty() || text.size() > 64) return false;
  // Filtering the characters first shuts out forms that strtod() would accept, such as "inf",
  // "nan" and hexadecimal.
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  char* end = nullptr;
  // strtod() sets errno on a range error but does not clear it on success, so an older ERANGE
  // would make a good number fail.
  errno = 0;
  number = std::strtod(text.c_str(), &end);
  // strtod() stops at the first character it cannot use, so "1e" or "1-2" leaves a rest and is
  // refused.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(number)) return false;
  isFloat = text.find_first_of(".eE") != std::string::npos;
  return true;
}

// Whether a float32 holds `number`, rounded: below the point halfway
// between the largest float and the next power of two.
bool fitsFloat(double number) { return std::fabs(number) < std::ldexp(2.0 - std::ldexp(1.0, -24), 127); }

// The range counts as much as the wholeness: scaleInt() clamps its result between two such bounds
// and casts it to int32, which is defined only when both fit.
bool isWhole(double number) {
  return std::floor(number) == number && number >= std::numeric_limits<std::int32_t>::min() &&
         number <= std::numeric_limits<std::int32_t>::max();
}

// "name(LO..HI)" with its range into `argument`; false when `word` is not
// that form at all.
bool readRanged(const std::string& word, const char* name, Argument& argument, bool whole) {
  // Returns false only when the word does not begin with the name and '('. After that a fault
  // skips the line, so the user gets a reason about the range and not the general one for an
  // unknown argument.
  const std::string open = std::string(name) + "(";
  if (word.compare(0, open.size(), open) != 0) return false;
  const std::string inside = word.back() == ')' ? word.substr(open.size(), word.size() - open.size() - 1) : "";
  const std::size_t dots = inside.find("..");
  bool isFloat = false;
  if (word.back() != ')' || dots == std::string::npos || !readNumber(inside.substr(0, dots), argument.low, isFloat) ||
      !readNumber(inside.substr(dots + 2), argument.high, isFloat)) {
    skip("'" + word + "' is not " + name + "(LO..HI)");
  }
  if (whole && (!isWhole(argument.low) || !isWhole(argument.high))) {
    skip("'" + word + "' needs whole numbers within the int32 range");
  }
  if (!whole && (!fitsFloat(argument.low) || !fitsFloat(argument.high))) {
    skip("'" + word + "' lies beyond float32");
  }
  // fractionOfArgument() divides by high - low, so equal ends must not get into a rule. A range
  // that runs downwards, such as value(1..0), is accepted.
  if (argument.low == argument.high) skip("'" + word + "' is no range (use a number for a constant)");
  return true;
}

void readArgument(const std::string& word, Rule& rule) {
  Argument argument;
  bool isFloat = false;
  if (word == "value") {
    argument.type = Argument::Type::value;
  } else if (word == "int") {
    argument.type = Argument::Type::integer;
    // The upper end is 127 or 16383 depending on the kind, which readSource() has already set.
    argument.high = rule.rawMaximum();
  } else if (readRanged(word, "value", argument, false)) {
    argument.type = Argument::Type::value;
  } else if (readRanged(word, "int", argument, true)) {
    argument.type = Argument::Type::integer;
  } else if (word[0] == '"') {
    argument.type = Argument::Type::stringLiteral;
    if (word.size() < 2 || word.back() != '"') skip("text after the string " + word);
    // Walks between the outer quotes and resolves the escapes: the backslash is dropped and the
    // next character is taken as it stands. An unescaped quote before the last one means that more
    // text is glued on, as in "a""b".
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
      char c = word[i];
      if (c == '"') skip("text after the string " + word.substr(0, i + 1));
      if (c == '\\') c = word[++i];
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) skip("a control character in the string " + word);
      argument.text += c;
    }
  } else if (readNumber(word, argument.low, isFloat)) {
    if (isFloat) {
      if (!fitsFloat(argument.low)) skip("the number " + word + " lies beyond float32");
      argument.type = Argument::Type::floatLiteral;
      // Narrowing here makes the stored literal the exact float32 value. The check with
      // fitsFloat() has to come first, because the cast is undefined for a number beyond the float
      // range.
      argument.low = static_cast<float>(argument.low);
    } else {
      if (!isWhole(argument.low)) skip("the number " + word + " lies beyond int32");
      argument.type = Argument::Type::intLiteral;
    }
  } else {
    skip("unknown argument '" + word + "' (value(LO..HI), int(LO..HI), a number or a \"string\")");
  }
  rule.arguments.push_back(argument);
}

void readOption(const std::string& word, Rule& rule) {
  // press, toggle and relative= exclude one another, so each of them tests for all three; the same
  // test catches a word given twice.
  auto once = [&word](bool already) {
    if (already) skip("the option " + word + " twice or against another");
  };
  if (word == "press") {
    once(rule.press || rule.toggle || rule.relative != Rule::Relative::none);
    rule.press = true;
  } else if (word == "toggle") {
    once(rule.press || rule.toggle || rule.relative != Rule::Relative::none);
    rule.toggle = true;
  } else if (word.compare(0, 9, "relative=") == 0) {
    once(rule.press || rule.toggle || rule.relative != Rule::Relative::none);
    const std::string encoding = word.substr(9);
    if (encoding == "twos") {
      rule.relative = Rule::Relative::twos;
    } else if (encoding == "binary") {
      rule.relative = Rule::Relative::binary;
    } else if (encoding == "signbit") {
      rule.relative = Rule::Relative::signbit;
    } else {
      skip("relative= takes twos, binary or signbit, not '" + encoding + "'");
    }
    if (rule.kind != Kind::cc) skip("relative= works on cc rules only");
  } else if (word.compare(0, 3, "to=") == 0) {
    once(!rule.toHost.empty());
    std::vector<TramontelDestinations::SkippedItem> problems;
    // The list parser for destinations is reused here. Its first problem becomes the reason, and
    // the count check below refuses an empty list as well as one with several entries.
    const std::vector<TramontelDestinations::Item> items = TramontelDestinations::parse(word.substr(3), &problems);
    if (!problems.empty()) skip("to=" + problems[0].item + ": " + problems[0].why);
    if (items.size() != 1) skip("to= names one destination (host:port)");
    rule.toHost = items[0].host;
    rule.toPort = items[0].port;
  } else if (word == "out" || word == "in") {
    // `both` stands for neither word given, so a second out or in is refused even when it repeats
    // the first.
    once(rule.direction != Rule::Direction::both);
    rule.direction = word == "out" ? Rule::Direction::out : Rule::Direction::in;
  } else {
    skip("unknown option '" + word + "' (press, toggle, relative=twos|binary|signbit, to=host:port, out, in)");
  }
}

// The rule can never make a packet larger than the sender takes (a line of
// kMaxLineLength cannot come near it today; this keeps it so).
void checkSize(const Rule& rule) {
  // An OSC string ends with at least one zero byte and is filled up to a multiple of four: 3
  // characters take 4 bytes, 4 characters take 8.
  auto padded = [](std::size_t length) { return (length / 4 + 1) * 4; };
  std::size_t address = 0;
  for (const Piece& piece : rule.address) address += widest(piece);
  // The added 1 is the comma that opens the OSC type tags. For "/note/{number} value" the address
  // counts 6 + 11 = 17 characters, padded to 20, the tags take 4 and the argument 4, so the size
  // comes to 48.
  std::size_t size = 20 + padded(address) + padded(rule.arguments.size() + 1);
  for (const Argument& argument : rule.arguments) {
    size += argument.type == Argument::Type::stringLiteral ? padded(argument.text.size()) : 4;
  }
  if (size > TramontelMappingParser::kMaxPacketSize) skip("the message could grow beyond 16384 bytes");
}

}  // namespace

TramontelMappingParser::Outcome TramontelMappingParser::parseLine(const std::string& line, TramontelMappingRule& rule,
                                                                 std::string& reason) {
  // Starts from a default rule, so nothing remains of an earlier line when the caller reuses the
  // object.
  rule = TramontelMappingRule();
  try {
    if (line.size() > kMaxLineLength) skip("longer than 4096 characters");
    const std::string text = withoutComment(line);
    // The first "->" splits the line, so a later one inside a string stays part of its argument.
    const std::size_t arrow = text.find("->");
    if (arrow == std::string::npos) {
      // A line without an arrow counts as nothing only if no word is left once the comment is
      // gone; any other text is reported as skipped.
      if (wordsOf(text).empty()) return Outcome::nothing;
      skip("no '->' between the MIDI message and the address");
    }
    readSource(wordsOf(text.substr(0, arrow)), rule);
    // The options start at the first ';' outside a string.
    std::string right = text.substr(arrow + 2);
    std::string options;
    bool inQuotes = false;
    for (std::size_t i = 0; i < right.size(); ++i) {
      if (right[i] == '\\' && inQuotes) {
        ++i;
      } else if (right[i] == '"') {
        inQuotes = !inQuotes;
      } else if (right[i] == ';' && !inQuotes) {
        options = right.substr(i + 1);
        right.resize(i);
        break;
      }
    }
    const std::vector<std::string> words = wordsOf(right);
    if (words.empty()) skip("no address after '->'");
    readAddress(words[0], rule);
    for (std::size_t i = 1; i < words.size(); ++i) readArgument(words[i], rule);
    // Further semicolons count as blanks, so "; press ; out" and "; press out" read the same.
    for (char& c : options) {
      if (c == ';') c = ' ';
    }
    for (const std::string& word : wordsOf(options)) readOption(word, rule);
    checkSize(rule);
    return Outcome::rule;
  } catch (const Skip& skipped) {
    // `reason` is written only here; after the other outcomes it keeps what the caller had in it.
    reason = skipped.reason;
    rule = TramontelMappingRule();
    return Outcome::skipped;
  }
}
