// The device rule on port names as the MIDI library gives them under ALSA
// ("client:port client-number:port-number") and JACK ("client:port"); the
// JACK tests meet real JACK names, ALSA names here and in the ALSA lane.
#include "ofxMidiOwnPorts.h"
#include "ofxMidiPortChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the choice of a MIDI input port on plain lists of names, so no device or running MIDI
// system is needed. Two tables feed choose() and chooseOneOfSeveral() and compare the index of the
// port picked, where -1 means that no port is taken. A further test pins the ranks behind that
// index, and the last two cover the helpers that read an ALSA client number and compare text
// without regard to case. The rows share no state, so their order doesn't matter.
struct ChoiceCase {
  const char* what;
  std::vector<std::string> names;
  std::string wantedName;
  int expectedPort;
  // The flags go with `names` by index. A row that leaves them out passes an empty vector, shorter
  // than `names`, and expects its ports to be treated as not this program's own.
  std::vector<bool> own = {};  // which of `names` are this program's own
};

// An own port is told by its flag, not by its name: "RtMidi Output Client:Sequencer" without a
// flag is expected at port 0, while flagged RtMidi ports give -1 even when "RtMidi" is wanted. In
// the row on list order, nanoPAD2 at port 2 beats two other models at ports 0 and 1.
TEST(ofxMidiPortChoice, TakesTheWantedNameThenAModelThenTheFirstRealSource) {
  const ChoiceCase cases[] = {
      {"ALSA desktop: Midi Through is port 0", {"Midi Through:Midi Through Port-0 14:0",
                                                "microKEY-25:microKEY-25 MIDI 1 24:0"}, "", 1},
      {"Midi Through in capitals", {"MIDI THROUGH:MIDI THROUGH PORT-0 14:0"}, "", -1},
      {"a wanted name may take Midi Through", {"Midi Through:Midi Through Port-0 14:0",
                                               "microKEY-25:microKEY-25 MIDI 1 24:0"}, "through", 0},
      {"ALSA: this program's own output", {"RtMidi Output Client:RtMidi Output 128:0",
                                           "Launchpad:Launchpad MIDI 1 20:0"}, "", 1, {true, false}},
      {"own ports even when wanted", {"RtMidi Output Client-01:RtMidi Output",
                                      "RtMidi Input Client:guard"}, "RtMidi", -1, {true, true}},
      // Another program on the same MIDI library, with its default names.
      {"another program's RtMidi client is real", {"RtMidi Output Client:Sequencer"}, "", 0},
      {"and may be wanted", {"nanoKEY2:n", "RtMidi Output Client:Sequencer"}, "sequencer", 1},
      {"python-rtmidi's default client is real", {"RtMidiOut Client:out"}, "", 0},
      {"wanted before a model, in any case", {"nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0",
                                              "microKEY-25:microKEY-25 MIDI 1 24:0"}, "MICROKEY", 1},
      {"a wanted name matching nothing: as usual", {"microKEY-25:m", "nanoPAD2:p"}, "Launchpad", 1},
      {"models in list order, not port order", {"Komplete KONTROL:k", "nanoKEY2:n", "nanoPAD2:p"},
       "", 2},
      {"nothing at all", {}, "", -1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ofxMidiPortChoice::choose(c.names, c.wantedName, c.own).port, c.expectedPort);
  }
}

// One of several devices takes only what its name matches, or with "*" any
// real source by the usual ranks; never the model or first-source fallback.
TEST(ofxMidiPortChoice, OneOfSeveralTakesOnlyItsNameOrWithAStarARealSource) {
  // An unmatched name ends differently here than in choose(): "Launchpad" against a lone
  // nanoKONTROL2 gives -1, where choose() would fall back to the model. The star is no text to
  // search for, since none of the names in its rows contains one.
  const ChoiceCase cases[] = {
      {"its name", {"nanoKONTROL2:n", "microKEY-25:m"}, "microkey", 1},
      {"no model fallback", {"nanoKONTROL2:n"}, "Launchpad", -1},
      {"no first-source fallback", {"microKEY-25:m"}, "Launchpad", -1},
      {"its name even on Midi Through", {"Midi Through:Midi Through Port-0 14:0"}, "through", 0},
      {"never an own port", {"RtMidi Output Client:o"}, "RtMidi", -1, {true}},
      {"star: a model first", {"microKEY-25:m", "nanoKONTROL2:n"}, "*", 1},
      {"star: any real source", {"Midi Through:Midi Through Port-0 14:0", "microKEY-25:m"}, "*", 1},
      {"star: not Midi Through", {"Midi Through:Midi Through Port-0 14:0"}, "*", -1},
      {"star: not an own port", {"RtMidi Output Client:o", "microKEY-25:m"}, "*", 1, {true, false}},
      {"star: nothing left", {"microKEY-25:m"}, "*", -1, {true}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ofxMidiPortChoice::chooseOneOfSeveral(c.names, c.wantedName, c.own).port, c.expectedPort);
  }
}

// Among the models a smaller rank is better: nanoPAD2 has offset 1 and Komplete KONTROL offset 3,
// which is why the first table takes nanoPAD2 although its port number is higher.
TEST(ofxMidiPortChoice, RanksSoThatABetterDeviceCanBeToldFromAnEqualOne) {
  using Choice = ofxMidiPortChoice;
  EXPECT_EQ(Choice::rankOf("microKEY:m", "micro"), Choice::kWantedName);
  EXPECT_EQ(Choice::rankOf("nanoKONTROL2:n", ""), Choice::kPreferredModel);
  EXPECT_EQ(Choice::rankOf("Komplete KONTROL:k", ""), Choice::kPreferredModel + 3);
  EXPECT_EQ(Choice::rankOf("microKEY:m", ""), Choice::kRealSource);
  EXPECT_EQ(Choice::rankOf("Midi Through:Midi Through Port-0 14:0", ""), Choice::kNeverChosen);
  // The third argument marks an own port and outweighs the rest: this name matches the wanted
  // "nano" and is a preferred model too.
  EXPECT_EQ(Choice::rankOf("nanoKONTROL2:n", "nano", true), Choice::kNeverChosen);
  // choose() hands back the rank with the port, so a caller can compare two choices. Here microKEY
  // ranks as a real source and nanoPAD2 as a model, so port 1 wins with the model's rank.
  const auto choice = Choice::choose({"microKEY:m", "nanoPAD2:p"}, "");
  EXPECT_EQ(choice.port, 1);
  EXPECT_EQ(choice.rank, Choice::kPreferredModel + 1);
}

// The number counts only in a complete "client:port" ending: 130 is read from "130:0", but "12:"
// lacks the port, "x1:0" isn't a number and the four digits of "1234:0" are refused. The result is
// then -1, which no real client number can equal.
TEST(ofxMidiOwnPorts, ReadsTheAlsaClientNumberOfAPortName) {
  const struct {
    const char* name;
    int client;
  } cases[] = {
      {"Midi Through:Midi Through Port-0 14:0", 14},
      {"RtMidi Output Client:RtMidi Output 130:0", 130},
      {"nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0", 20},
      {"RtMidi Output Client:Sequencer", -1},  // a JACK name
      {"a:b 1234:0", -1},
      {"a:b x1:0", -1},
      {"a:b 12:", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ofxMidiOwnPorts::alsaClientOf(c.name), c.client) << c.name;
}

TEST(ofxMidiPortChoice, ComparesWithoutRegardToCase) {
  EXPECT_TRUE(ofxMidiPortChoice::containsIgnoringCase("nanoKONTROL2:n", "KONTROL2"));
  EXPECT_TRUE(ofxMidiPortChoice::containsIgnoringCase("nanoKONTROL2:n", "nanokontrol"));
  // The arguments are the text and then the part looked for. Swapping them would turn this result
  // round, since "nano" is the start of "nanoKONTROL".
  EXPECT_FALSE(ofxMidiPortChoice::containsIgnoringCase("nano", "nanoKONTROL"));
  // The empty part is everywhere, even in the empty text (found by fuzzing).
  EXPECT_TRUE(ofxMidiPortChoice::containsIgnoringCase("", ""));
  EXPECT_TRUE(ofxMidiPortChoice::containsIgnoringCase("microKEY", ""));
  EXPECT_FALSE(ofxMidiPortChoice::containsIgnoringCase("", "m"));
}

}  // namespace
