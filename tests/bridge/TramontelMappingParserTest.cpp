// The mapping file's lines: what each form reads as (its canonical form,
// which reads back as itself), why a line is skipped, and the file's own
// line rules (comments, blank lines, CR LF, a byte-order mark).

#include <gtest/gtest.h>

#include <string>

#include "TramontelMappingParser.h"
#include "TramontelMappingSet.h"

namespace {

using Parser = TramontelMappingParser;

// Feeds single mapping lines to the parser and whole texts to the rule set, and checks what comes
// back as plain strings. This helper turns the parser's three outcomes into one string: a skipped
// line gives its reason behind "skipped: ", a line without a rule gives "nothing", and a rule
// gives its canonical text. The line tests run their tables through it, so one column can hold
// whichever result is due. The set tests go through fromText instead and look at the rules, the
// skipped lines and the line numbers kept for both.
std::string canonicalOf(const std::string& line) {
  TramontelMappingRule rule;
  std::string reason;
  const Parser::Outcome outcome = Parser::parseLine(line, rule, reason);
  // The outcome decides which of the two out-parameters is read: the reason for a skipped line,
  // the rule only once the other two outcomes are ruled out.
  if (outcome == Parser::Outcome::skipped) return "skipped: " + reason;
  if (outcome == Parser::Outcome::nothing) return "nothing";
  return rule.canonical();
}

TEST(TramontelMappingParser, ReadsEachFormAsItsCanonicalForm) {
  const struct {
    const char* line;
    const char* canonical;
  } cases[] = {
      // The lines users write most, as they write them.
      {"cc 1 7 -> /eos/sub/1 value(0..1)              # CC 7 on channel 1", "cc 1 7 -> /eos/sub/1 value(0..1)"},
      {"note 1 20 -> /cue/20/go ; press", "note 1 20 -> /cue/20/go ; press"},
      {"note * 36..51 -> /pads/{number-35} value(0..1)", "note * 36..51 -> /pads/{number-35} value(0..1)"},
      {"cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)", "cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)"},
      {"cc 2 * -> /knob/{channel}/{number} int(0..1000)  # int32", "cc 2 * -> /knob/{channel}/{number} int(0..1000)"},
      {"cc 1 64 -> /sustain value(0..1) ; toggle", "cc 1 64 -> /sustain value(0..1) ; toggle"},
      {"cc 1 10 -> /volume value(1..0)", "cc 1 10 -> /volume value(1..0)"},
      {"cc 1 32 -> /encoder value(0..1) ; relative=twos", "cc 1 32 -> /encoder value(0..1) ; relative=twos"},
      {"cc14 1 1 -> /fader/1 value(0..1)", "cc14 1 1 -> /fader/1 value(0..1)"},
      {"nrpn 1 1024 -> /param/1024 int(0..16383)", "nrpn 1 1024 -> /param/1024 int(0..16383)"},
      {"rpn 1 0 -> /bend_range int(0..16383)", "rpn 1 0 -> /bend_range int(0..16383)"},
      {"pitch_bend 1 -> /pitch value(-1..1)", "pitch_bend 1 -> /pitch value(-1..1)"},
      {"program 1 -> /scene/{value}", "program 1 -> /scene/{value}"},
      {"nanokontrol2/cc 1 41 -> /transport/play ; press", "nanokontrol2/cc 1 41 -> /transport/play ; press"},
      {"cc 1 7 -> /eos/sub/1 value(0..1) ; to=127.0.0.1:9001", "cc 1 7 -> /eos/sub/1 value(0..1) ; to=127.0.0.1:9001"},
      // The shorter forms and what they stand for.
      {"cc 1 7 -> /a value", "cc 1 7 -> /a value(0..1)"},
      {"cc 1 7 -> /a int", "cc 1 7 -> /a int(0..127)"},
      {"cc14 1 7 -> /a int", "cc14 1 7 -> /a int(0..16383)"},
      {"pitch_bend * -> /a int", "pitch_bend * -> /a int(0..16383)"},
      {"cc 1..4 0..127 -> /a", "cc 1..4 0..127 -> /a"},
      {"cc 3..3 5..5 -> /a", "cc 3 5 -> /a"},
      {"nanoKONTROL2/cc 1 41 -> /a", "nanokontrol2/cc 1 41 -> /a"},
      // Arguments of every kind, in any number and order.
      {"cc 1 7 -> /a \"go\" 1 2.5 -3 value int(-10..10) 1e3 \"a \\\"b\\\" \\\\\"",
       "cc 1 7 -> /a \"go\" 1 2.5 -3 value(0..1) int(-10..10) 1000.0 \"a \\\"b\\\" \\\\\""},
      {"cc 1 7 -> /a value(0.25..0.75) value(-1e-3..1e3)", "cc 1 7 -> /a value(0.25..0.75) value(-0.001..1000)"},
      {"cc 1 7 -> /a 0.1", "cc 1 7 -> /a 0.1"},
      {"cc 1 7 -> /a 3.4028235e38 -0.0 1e-45", "cc 1 7 -> /a 3.4028235e+38 -0.0 1e-45"},
      {"cc 1 7 -> /a \"# not a comment ; nor options\" # but this is", "cc 1 7 -> /a \"# not a comment ; nor options\""},
      // Options in any order, written once in a fixed one.
      {"cc 1 7 -> /a ; out to=localhost:9000", "cc 1 7 -> /a ; to=localhost:9000 out"},
      {"cc 1 7 -> /a;in", "cc 1 7 -> /a ; in"},
      {"cc 1 7 -> /a ; relative=binary ; out", "cc 1 7 -> /a ; relative=binary out"},
      {"cc 1 7 -> /a ; relative=signbit", "cc 1 7 -> /a ; relative=signbit"},
      // The kinds beyond the issue's, named as the typed form names them.
      {"note_on 1 60 -> /on", "note_on 1 60 -> /on"},
      {"note_off 1 60 -> /off value", "note_off 1 60 -> /off value(0..1)"},
      {"poly_pressure 1 * -> /poly/{number} value", "poly_pressure 1 * -> /poly/{number} value(0..1)"},
      {"pressure 16 -> /pressure value", "pressure 16 -> /pressure value(0..1)"},
      {"cc 1 7 -> /{device}/cc/{number+1}/{value}", "cc 1 7 -> /{device}/cc/{number+1}/{value}"},
      {"  \t cc\t1  7   ->   /a   ", "cc 1 7 -> /a"},
      // Nothing at all.
      {"", "nothing"},
      {"   ", "nothing"},
      {"# only a comment -> /x", "nothing"},
      {"  # indented comment", "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.canonical, canonicalOf(c.line)) << c.line;
    // "nothing" is canonicalOf's own word and no mapping line, so it cannot read back as itself.
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    if (std::string(c.canonical) != "nothing") {
      // Reading the canonical form again must change nothing: "cc 1 7 -> /a;in" becomes "cc 1 7 ->
      // /a ; in", and that text has to stay as it is on the second pass.
      EXPECT_EQ(c.canonical, canonicalOf(c.canonical)) << c.line;
    }
  }
}

// The reasons are compared word for word, so a change to a message in the parser needs the same
// change here. Several cases sit right at a limit: controller 128 against 127, controller 32
// against 31 for cc14, parameter 16384 against 16383, and 3.4028236e38, just above the largest
// float32 that the table of accepted lines holds.
TEST(TramontelMappingParser, SaysWhyALineIsSkipped) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"cc 17 7 -> /a", "channel 17 outside 1..16"},
      {"cc 0 7 -> /a", "channel 0 outside 1..16"},
      {"cc 4..1 7 -> /a", "channel range 4..1 is upside down"},
      {"cc x 7 -> /a", "'x' is not a channel (1..16, LO..HI or *)"},
      {"cc 1 128 -> /a", "controller 128 outside 0..127"},
      {"cc 1 51..36 -> /a", "controller range 51..36 is upside down"},
      {"note 1 -1 -> /a", "'-1' is not a note (0..127, LO..HI or *)"},
      {"cc14 1 32 -> /a", "controller 32 outside 0..31"},
      {"nrpn 1 16384 -> /a", "parameter 16384 outside 0..16383"},
      {"cc 1 -> /a", "cc needs a controller after the channel"},
      {"cc -> /a", "cc needs a channel"},
      {"program 1 5 -> /a", "program takes no number ('5')"},
      {"cc 1 7 8 -> /a", "'8' after the controller"},
      {"knob 1 7 -> /a",
       "unknown kind 'knob' (note, note_on, note_off, poly_pressure, cc, cc14, nrpn, rpn, program, pressure or "
       "pitch_bend)"},
      {"nano kontrol/cc 1 7 -> /a",
       "unknown kind 'nano' (note, note_on, note_off, poly_pressure, cc, cc14, nrpn, rpn, program, pressure or "
       "pitch_bend)"},
      {"nano-kontrol/cc 1 7 -> /a", "'nano-kontrol' is not a device alias (letters, digits and '_')"},
      {"/cc 1 7 -> /a", "'' is not a device alias (letters, digits and '_')"},
      {"-> /a", "nothing before '->'"},
      {"cc 1 7 /a", "no '->' between the MIDI message and the address"},
      {"cc 1 7 ->", "no address after '->'"},
      {"cc 1 7 -> a", "the address 'a' does not start with '/'"},
      {"cc 1 7 -> /a b/c", "unknown argument 'b/c' (value(LO..HI), int(LO..HI), a number or a \"string\")"},
      {"cc 1 7 -> /a//b", "an empty part ('//') in the address"},
      {"cc 1 7 -> /a/", "the address ends with '/'"},
      {"cc 1 7 -> /a*", "character '*' is not allowed in an OSC address"},
      {"cc 1 7 -> /a?", "character '?' is not allowed in an OSC address"},
      {"cc 1 7 -> /[a]", "character '[' is not allowed in an OSC address"},
      {"cc 1 7 -> /a,b", "character ',' is not allowed in an OSC address"},
      {"cc 1 7 -> /a}", "character '}' is not allowed in an OSC address"},
      {"cc 1 7 -> /\xC3\xA9", "character 0xC3 is not allowed in an OSC address"},
      {"cc 1 7 -> /a\x01", "character 0x01 is not allowed in an OSC address"},
      {"cc 1 7 -> /a/{number", "'{' without '}' in the address"},
      {"cc 1 7 -> /a/{note}", "unknown placeholder {note} ({channel}, {number}, {number+K}, {number-K}, {value}, {device})"},
      {"cc 1 7 -> /a/{number*2}", "{number*2} is not {number}, {number+K} or {number-K} (K up to 1000000)"},
      {"cc 1 7 -> /a/{number+2000000}", "{number+2000000} is not {number}, {number+K} or {number-K} (K up to 1000000)"},
      {"program 1 -> /a/{number}", "program has no {number}"},
      {"cc 1 * -> /a/{channel}{number}", "{number} right after another placeholder (put text between them)"},
      {"cc 1 7 -> /a value(1..1)", "'value(1..1)' is no range (use a number for a constant)"},
      {"cc 1 7 -> /a value(0..)", "'value(0..)' is not value(LO..HI)"},
      {"cc 1 7 -> /a value(0..1", "'value(0..1' is not value(LO..HI)"},
      {"cc 1 7 -> /a value(0..1e39)", "'value(0..1e39)' lies beyond float32"},
      {"cc 1 7 -> /a value(0..nan)", "'value(0..nan)' is not value(LO..HI)"},
      {"cc 1 7 -> /a int(0..1.5)", "'int(0..1.5)' needs whole numbers within the int32 range"},
      {"cc 1 7 -> /a int(0..3000000000)", "'int(0..3000000000)' needs whole numbers within the int32 range"},
      {"cc 1 7 -> /a 3000000000", "the number 3000000000 lies beyond int32"},
      {"cc 1 7 -> /a 1e40", "the number 1e40 lies beyond float32"},
      {"cc 1 7 -> /a 3.4028236e38", "the number 3.4028236e38 lies beyond float32"},
      {"cc 1 7 -> /a \"open", "a string without its closing '\"'"},
      {"cc 1 7 -> /a \"a\"b", "text after the string \"a\"b"},
      {"cc 1 7 -> /a \"a\tb\"", "a control character in the string \"a\tb\""},
      {"cc 1 7 -> /a ; hold", "unknown option 'hold' (press, toggle, relative=twos|binary|signbit, to=host:port, out, in)"},
      {"cc 1 7 -> /a ; press toggle", "the option toggle twice or against another"},
      {"cc 1 7 -> /a ; out in", "the option in twice or against another"},
      {"cc 1 7 -> /a ; relative=gray", "relative= takes twos, binary or signbit, not 'gray'"},
      {"note 1 7 -> /a ; relative=twos", "relative= works on cc rules only"},
      {"cc 1 7 -> /a ; to=localhost", "to=localhost: no port (host:port)"},
      {"cc 1 7 -> /a ; to=localhost:0", "to=localhost:0: the port is not a number within 1 to 65535"},
      {"cc 1 7 -> /a ; to=a:1,b:2", "to= names one destination (host:port)"},
  };
  // The prefix sets a refusal apart from an accepted rule, so a line that is wrongly taken fails
  // here with its canonical text in the message.
  for (const auto& c : cases) EXPECT_EQ(std::string("skipped: ") + c.reason, canonicalOf(c.line)) << c.line;
  // The text before the letters has 11 characters, so the line comes to 4101, five over the limit.
  EXPECT_EQ("skipped: longer than 4096 characters", canonicalOf("cc 1 7 -> /" + std::string(4090, 'a')));
  // The same limit inside a file: a line of 70011 characters must give one skipped entry, not
  // several pieces, and the line after it must still be read as a rule.
  const auto set = TramontelMappingSet::fromText("cc 1 7 -> /" + std::string(70000, 'a') + "\ncc 1 8 -> /b\n");
  ASSERT_EQ(1u, set->skipped().size());
  EXPECT_EQ("longer than 4096 characters", set->skipped()[0].reason);
  EXPECT_EQ(1u, set->rules().size());
}

TEST(TramontelMappingParser, TakesTheLongestRuleALineHolds) {
  // 450 '{device}' of 32 characters each: an address of 14850 characters.
  std::string line = "cc 1 7 -> /";
  // Each round adds 9 characters, so the line ends at 11 + 450 * 9 = 4061, still under the limit
  // of 4096. The '-' puts text between the placeholders.
  for (int i = 0; i < 450; ++i) line += "{device}-";
  EXPECT_EQ(line, canonicalOf(line));
}

// A rule of every note on 15 channels takes 1920 places in the index; a file
// of them may take 8388608, not the gigabytes a 1 MiB file could ask for.
TEST(TramontelMappingSet, RefusesRulesBeyondWhatTheIndexHolds) {
  std::string text;
  // Each rule takes 15 * 128 = 1920 places. 4369 of them fill 8388480, which leaves 128, too few
  // for another, so the last 31 of the 4400 lines are refused.
  for (int i = 0; i < 4400; ++i) text += "note 1..15 * -> /n\n";
  const auto set = TramontelMappingSet::fromText(text);
  EXPECT_EQ(4369u, set->rules().size());  // 8388608 / 1920
  ASSERT_EQ(31u, set->skipped().size());
  // Lines count from 1, so the first refused line is the one right after the 4369 that fit.
  EXPECT_EQ(4370, set->skipped()[0].line);
  EXPECT_EQ("the rules before it fill the index (8388608 MIDI controls in all)", set->skipped()[0].reason);
}

TEST(TramontelMappingSet, ReadsTheFileAsTheSettingsFileIsRead) {
  const std::string text =
      "\xEF\xBB\xBF"
      "cc 1 7 -> /a\r\n"
      "# a comment\r\n"
      "\r\n"
      "cc 17 7 -> /b\r"
      "note 1 60 -> /c\n"
      "cc 1 8 -> /d";  // no line end
  const auto set = TramontelMappingSet::fromText(text);
  ASSERT_EQ(3u, set->rules().size());
  EXPECT_EQ("cc 1 7 -> /a", set->rules()[0].canonical());
  EXPECT_EQ("note 1 60 -> /c", set->rules()[1].canonical());
  EXPECT_EQ("cc 1 8 -> /d", set->rules()[2].canonical());
  ASSERT_EQ(1u, set->skipped().size());
  EXPECT_EQ("MAPPINGS [show.map] line 4 skipped: channel 17 outside 1..16\n",
            TramontelMappingSet::skippedText("show.map", set->skipped()[0]));
  EXPECT_EQ("show.map: 3 rules, 1 skipped", set->countText("show.map"));
  // One rule takes the singular, and the skipped part is left out when nothing was skipped.
  EXPECT_EQ("one.map: 1 rule", TramontelMappingSet::fromText("cc 1 1 -> /x\n")->countText("one.map"));
  ASSERT_EQ(4u, set->lines().size());
  EXPECT_EQ(4, set->lines()[1].line);
  EXPECT_EQ(0, set->lines()[1].skipped);
  EXPECT_EQ(6, set->lines()[3].line);
  EXPECT_EQ(2, set->lines()[3].rule);
}

}  // namespace
