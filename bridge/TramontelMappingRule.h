#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One rule of a mapping file, as read: which MIDI messages it takes (the
// source), the OSC address it makes of them (a template), the arguments it
// sends, and its options. Written as
//
//   [ALIAS/]KIND CHANNEL [NUMBER] -> ADDRESS [ARGUMENT...] [; OPTION...]
//
// KIND is one of the words below; CHANNEL is 1..16, a range "LO..HI" or "*";
// NUMBER (not for program, pressure, pitch_bend) is a number, a range or "*"
// within the kind's numbers. The raw value of a message is what the rule
// scales: 0..127, or 0..16383 for the 14-bit kinds.
//
//   note           note on and note off of a note; value: the velocity, 0 for a note off
//   note_on        note on (velocity > 0) only; value: the velocity
//   note_off       note off (or note on with velocity 0) only; value: the release velocity
//   poly_pressure  polyphonic pressure of a note; value: the pressure
//   cc             control change of a controller 0..127; value: the controller's value
//   cc14           14-bit control change: MSB on controller 0..31, LSB on that + 32
//   nrpn, rpn      (non-)registered parameter 0..16383; value: its 14-bit data
//   program        program change; value: the program number
//   pressure       channel pressure; value: the pressure
//   pitch_bend     pitch bend; value: 0..16383, centre 8192
//
// A plain value; one thread at a time (a compiled TramontelMappingSet holds
// its rules immutable, and then any thread may read them).
class TramontelMappingRule {
 public:
  enum class Kind : std::uint8_t {
    note,
    noteOn,
    noteOff,
    polyPressure,
    cc,
    cc14,
    nrpn,
    rpn,
    program,
    pressure,
    pitchBend,
  };
  static constexpr int kKindCount = 11;

  // How a relative (endless) encoder writes its steps in a CC value.
  enum class Relative : std::uint8_t {
    none,
    twos,     // two's complement: 1..63 up, 127..65 down
    binary,   // offset 64: 65..127 up, 63..0 down
    signbit,  // sign and magnitude: 1..63 up, 65..127 down
  };

  // Which way the rule works.
  enum class Direction : std::uint8_t { both, out, in };

  // One piece of the address template: a literal text, or a placeholder
  // that the message fills in.
  struct Piece {
    enum class Type : std::uint8_t { text, channel, number, value, device };
    Type type = Type::text;
    std::string text;     // for Type::text
    int offset = 0;       // for Type::number: {number+K} is K, {number-K} is -K
  };

  // One OSC argument.
  struct Argument {
    enum class Type : std::uint8_t {
      value,    // float32: the raw value scaled to low..high
      integer,  // int32: the raw value scaled to low..high, rounded half up
      intLiteral,
      floatLiteral,
      stringLiteral,
    };
    Type type = Type::value;
    // For value: the range (0..1 when none is written); for integer: the
    // range of whole numbers (the raw value's when none is written); for
    // intLiteral and floatLiteral: low is the number.
    double low = 0.0;
    double high = 1.0;
    std::string text;  // for stringLiteral
  };

  // The source. `device` is empty for every device; channels 1..16 and
  // numbers are inclusive ranges (0..0 for the kinds without a number).
  std::string device;
  Kind kind = Kind::cc;
  int channelLow = 1;
  int channelHigh = 16;
  bool anyChannel = false;
  int numberLow = 0;
  int numberHigh = 0;
  bool anyNumber = false;

  std::vector<Piece> address;
  std::vector<Argument> arguments;

  bool press = false;
  bool toggle = false;
  Relative relative = Relative::none;
  // `to=host:port`: empty host for every destination.
  std::string toHost;
  int toPort = 0;
  Direction direction = Direction::both;

  // The word of a kind ("cc14", "pitch_bend") and back; false for an
  // unknown word.
  static const char* kindName(Kind kind);
  static bool kindOf(const std::string& word, Kind& kind);
  // Whether messages of the kind name a number (a note, a controller, a
  // parameter), and the numbers there are.
  static bool hasNumber(Kind kind);
  static int numberMaximum(Kind kind);
  // The highest raw value of the kind: 127, or 16383 for the 14-bit kinds.
  static int rawMaximum(Kind kind);
  static const char* relativeName(Relative relative);

  int rawMaximum() const { return rawMaximum(kind); }
  bool worksForward() const { return direction != Direction::in; }
  bool worksBackward() const { return direction != Direction::out; }
  // The first argument that carries the value (value or int), or -1.
  int valueArgument() const;
  bool addressHas(Piece::Type type) const;

  // A raw value in 0..rawMaximum() as the fraction 0..1 of its range; a
  // pitch bend's centre 8192 is exactly 0.5.
  double fractionOf(int raw) const;
  // Back: the raw value of a fraction, rounded half up and clamped; -1 for
  // NaN.
  int rawOf(double fraction) const;

  // The argument's value for a raw value: a float32 or an int32 (`asInt`).
  static float scaleFloat(const Argument& argument, double fraction);
  static std::int32_t scaleInt(const Argument& argument, double fraction);
  // Back: the fraction of an OSC number for the argument; NaN when it
  // cannot be told (NaN itself).
  static double fractionOfArgument(const Argument& argument, double number);

  // The rule as one line that reads back as the same rule: the source, the
  // address, the arguments and the options in a fixed order, numbers in
  // their shortest exact form.
  std::string canonical() const;
};
