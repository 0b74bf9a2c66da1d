/*
 * Provides the kind tables, value arithmetic and text form of a mapping rule. Values are converted
 * by way of a fraction from 0 to 1: fractionOf() and then scaleFloat() or scaleInt() lead from a
 * raw MIDI value to an argument, fractionOfArgument() and then rawOf() lead back. The limits in
 * both directions come from the rule's kind, so the two stay in step. canonical() writes the rule
 * in the syntax of a mapping file.
 */
#include "TramontelMappingRule.h"

#include "TramontelMessageKinds.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

struct KindWord {
  TramontelMappingRule::Kind kind;
  unsigned char status;  // of the typed form's kind of the same name, or 0
  const char* ownWord;   // when `status` is 0
  const char* word() const { return ownWord != nullptr ? ownWord : TramontelMessageKinds::ofStatus(status).name(); }
};

// The words of the kinds the typed form names too are that form's
// (TramontelMessageKinds, by status byte); the others are the rules' own.
constexpr KindWord kKindWords[TramontelMappingRule::kKindCount] = {
    {TramontelMappingRule::Kind::note, 0, "note"},
    {TramontelMappingRule::Kind::noteOn, 0x90, nullptr},
    {TramontelMappingRule::Kind::noteOff, 0x80, nullptr},
    {TramontelMappingRule::Kind::polyPressure, 0xA0, nullptr},
    {TramontelMappingRule::Kind::cc, 0xB0, nullptr},
    {TramontelMappingRule::Kind::cc14, 0, "cc14"},
    {TramontelMappingRule::Kind::nrpn, 0, "nrpn"},
    {TramontelMappingRule::Kind::rpn, 0, "rpn"},
    {TramontelMappingRule::Kind::program, 0xC0, nullptr},
    {TramontelMappingRule::Kind::pressure, 0xD0, nullptr},
    {TramontelMappingRule::Kind::pitchBend, 0xE0, nullptr},
};

// The shortest "%g" text of `number` that reads back as the same double.
std::string shortest(double number) {
  char text[40];
  // Whole numbers are printed apart because %g would turn 100000000 into 1e+08.
  if (std::floor(number) == number && std::fabs(number) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", number);
    return text;
  }
  // Adds a digit until the text reads back as the same double: 0.1 stops after one digit, 0.125
  // after three. 17 digits are enough for any finite double.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (std::strtod(text, nullptr) == number) break;
  }
  return text;
}

// The same for a float32 literal, always with a dot or an exponent so that
// it reads back as a float.
std::string shortestFloat(float number) {
  char text[48];
  if (std::floor(number) == number && std::fabs(number) < 1e15f) {
    // The forced decimal makes 3 print as "3.0"; a plain "3" would be read back as an int32
    // literal.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(number));
    return text;
  }
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(number));
    // Comparing as float keeps the text short: the float nearest to 0.1 prints as 0.1, not with
    // the extra digits of its double value. Nine digits are enough for any finite float32.
    if (std::strtof(text, nullptr) == number) break;
  }
  std::string result = text;
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

std::string rangeText(int low, int high) {
  return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
}

// A string literal between double quotes, '"' and '\' escaped.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

}  // namespace

const char* TramontelMappingRule::kindName(Kind kind) {
  for (const KindWord& entry : kKindWords) {
    if (entry.kind == kind) return entry.word();
  }
  return "?";
}

bool TramontelMappingRule::kindOf(const std::string& word, Kind& kind) {
  for (const KindWord& entry : kKindWords) {
    if (word == entry.word()) {
      kind = entry.kind;
      return true;
    }
  }
  return false;
}

bool TramontelMappingRule::hasNumber(Kind kind) {
  return kind != Kind::program && kind != Kind::pressure && kind != Kind::pitchBend;
}

int TramontelMappingRule::numberMaximum(Kind kind) {
  switch (kind) {
    // A 14-bit controller pairs number N with N + 32 for the low half, so only 0 to 31 can name a
    // pair.
    case Kind::cc14: return 31;
    case Kind::nrpn:
    case Kind::rpn: return 16383;
    case Kind::program:
    case Kind::pressure:
    case Kind::pitchBend: return 0;
    default: return 127;
  }
}

int TramontelMappingRule::rawMaximum(Kind kind) {
  // These kinds carry two 7-bit halves, so the largest value is 127 * 128 + 127 = 16383.
  switch (kind) {
    case Kind::cc14:
    case Kind::nrpn:
    case Kind::rpn:
    case Kind::pitchBend: return 16383;
    default: return 127;
  }
}

const char* TramontelMappingRule::relativeName(Relative relative) {
  switch (relative) {
    case Relative::twos: return "twos";
    case Relative::binary: return "binary";
    case Relative::signbit: return "signbit";
    case Relative::none: break;
  }
  return "";
}

// Gives the index of the first argument that carries the MIDI value; -1 means that the rule has no
// arguments or only literals.
int TramontelMappingRule::valueArgument() const {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].type == Argument::Type::value || arguments[i].type == Argument::Type::integer) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool TramontelMappingRule::addressHas(Piece::Type type) const {
  for (const Piece& piece : address) {
    if (piece.type == type) return true;
  }
  return false;
}

double TramontelMappingRule::fractionOf(int raw) const {
  // Pitch bend has 8192 steps below the centre and 8191 above it, so each half has its own
  // divisor: 0 gives 0, 8192 gives 0.5 and 16383 gives 0.5 + 8191 / 16382 = 1.
  if (kind == Kind::pitchBend) {
    // Both halves apart, so that the centre is the middle of any range.
    return raw <= 8192 ? raw / 16384.0 : 0.5 + (raw - 8192) / 16382.0;
  }
  return raw / static_cast<double>(rawMaximum());
}

int TramontelMappingRule::rawOf(double fraction) const {
  // NaN would fail both comparisons below and reach the integer cast, so it is answered with -1,
  // which is no raw value.
  if (std::isnan(fraction)) return -1;
  const int maximum = rawMaximum();
  if (fraction <= 0.0) return 0;
  if (fraction >= 1.0) return maximum;
  const double raw =
      kind == Kind::pitchBend
          ? (fraction <= 0.5 ? fraction * 16384.0 : 8192.0 + (fraction - 0.5) * 16382.0)
          : fraction * maximum;
  // Rounds halves up: on a 0..127 kind the fraction 0.5 gives 63.5 and so 64, while on pitch bend
  // it gives exactly 8192.
  const double rounded = std::floor(raw + 0.5);
  return rounded >= maximum ? maximum : static_cast<int>(rounded);
}

float TramontelMappingRule::scaleFloat(const Argument& argument, double fraction) {
  return static_cast<float>(argument.low + (argument.high - argument.low) * fraction);
}

std::int32_t TramontelMappingRule::scaleInt(const Argument& argument, double fraction) {
  const double scaled = std::floor(argument.low + (argument.high - argument.low) * fraction + 0.5);
  // The ends are sorted because low may be the larger one. The clamp also keeps the cast within
  // int32 when a fraction lies outside 0 to 1.
  const double least = std::fmin(argument.low, argument.high);
  const double most = std::fmax(argument.low, argument.high);
  return static_cast<std::int32_t>(std::fmin(std::fmax(scaled, least), most));
}

double TramontelMappingRule::fractionOfArgument(const Argument& argument, double number) {
  if (std::isnan(number)) return std::numeric_limits<double>::quiet_NaN();
  // The result is not clamped: 12 in value(0..10) gives 1.2, which rawOf() then turns into the
  // maximum. The parser refuses equal ends, so the divisor of a parsed range is not zero.
  return (number - argument.low) / (argument.high - argument.low);
}

std::string TramontelMappingRule::canonical() const {
  std::string line;
  if (!device.empty()) line += device + "/";
  line += kindName(kind);
  line += ' ';
  line += anyChannel ? std::string("*") : rangeText(channelLow, channelHigh);
  if (hasNumber(kind)) {
    line += ' ';
    line += anyNumber ? std::string("*") : rangeText(numberLow, numberHigh);
  }
  line += " -> ";
  for (const Piece& piece : address) {
    switch (piece.type) {
      case Piece::Type::text: line += piece.text; break;
      case Piece::Type::channel: line += "{channel}"; break;
      case Piece::Type::value: line += "{value}"; break;
      case Piece::Type::device: line += "{device}"; break;
      case Piece::Type::number:
        line += "{number";
        if (piece.offset > 0) line += "+" + std::to_string(piece.offset);
        // Widening before the negation keeps it defined even for the smallest int. The minus is
        // written by hand, so an offset of -5 gives {number-5}.
        if (piece.offset < 0) line += "-" + std::to_string(-static_cast<long long>(piece.offset));
        line += "}";
        break;
    }
  }
  for (const Argument& argument : arguments) {
    line += ' ';
    switch (argument.type) {
      case Argument::Type::value:
        line += "value(" + shortest(argument.low) + ".." + shortest(argument.high) + ")";
        break;
      case Argument::Type::integer:
        line += "int(" + shortest(argument.low) + ".." + shortest(argument.high) + ")";
        break;
      case Argument::Type::intLiteral: line += shortest(argument.low); break;
      case Argument::Type::floatLiteral: line += shortestFloat(static_cast<float>(argument.low)); break;
      case Argument::Type::stringLiteral: line += quoted(argument.text); break;
    }
  }
  std::string options;
  // The first option brings the " ; " that opens the list and later ones only a blank, so a rule
  // without options ends with no stray separator.
  auto option = [&options](const std::string& text) { options += options.empty() ? " ; " + text : " " + text; };
  if (press) option("press");
  if (toggle) option("toggle");
  if (relative != Relative::none) option(std::string("relative=") + relativeName(relative));
  if (!toHost.empty()) option("to=" + toHost + ":" + std::to_string(toPort));
  if (direction == Direction::out) option("out");
  if (direction == Direction::in) option("in");
  return line + options;
}
