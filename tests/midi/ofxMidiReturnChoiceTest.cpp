// The rule that picks the output the OSC input is played to.
#include "ofxMidiReturnChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: the outputs on offer, the name of the input in use and the wanted name, either of which
// may be empty.
struct Case {
  const char* what;
  std::vector<std::string> destinations;
  // Runs parallel to the destinations; empty means that none of them is this program's own.
  std::vector<bool> own;
  std::string input;
  std::string wanted;
  // An index into the destinations, or -1 when nothing is to be played to.
  int chosen;
};

}  // namespace

// A wanted name replaces the search for the controller's own output, and does not fall back to it
// when nothing matches. In the last row all three names contain "i", yet only index 2 may be
// taken: unlike the choice of an input, a wanted name cannot select Midi Through here.
TEST(ofxMidiReturnChoice, TakesTheControllerItselfOrTheWantedOutput) {
  const std::vector<Case> cases = {
      {"ALSA: the very same port, read and written",
       {"Midi Through:Midi Through Port-0 14:0", "synth:in 128:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"},
       {},
       "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0",
       "",
       2},
      {"ALSA: another port of the same client",
       {"synth:in 128:0", "Pad:Pad out 24:1"},
       {},
       "Pad:Pad in 24:0",
       "",
       1},
      {"a2jmidid: capture becomes playback",
       {"a2j:Other [21] (playback): Other MIDI 1", "a2j:nanoKEY2 [20] (playback): nanoKEY2 MIDI 1"},
       {},
       "a2j:nanoKEY2 [20] (capture): nanoKEY2 MIDI 1",
       "",
       1},
      {"JACK system ports: capture_2 goes with playback_2",
       {"system:midi_playback_1", "system:midi_playback_2"},
       {},
       "system:midi_capture_2",
       "",
       1},
      {"JACK: a second client of the same name",
       {"synth:in", "pad-01:pad MIDI 1"},
       {},
       "pad:pad MIDI 1",
       "",
       1},
      {"JACK: a client whose name merely starts alike is another device",
       {"pad-two:in"},
       {},
       "pad:out",
       "",
       -1},
      {"no input in use, no wanted name: none", {"synth:in"}, {}, "", "", -1},
      {"a wanted name, in any case, over the controller",
       {"pad-01:in", "Big Synth:in"},
       {},
       "pad:out",
       "big SYNTH",
       1},
      {"a wanted name that matches nothing: none, not the controller",
       {"pad-01:in"},
       {},
       "pad:out",
       "drum",
       -1},
      {"own ports and Midi Through are never taken",
       {"RtMidi Input Client:RtMidi Input", "Midi Through:Midi Through Port-0 14:0", "x:in"},
       {true, false, false},
       "",
       "i",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ofxMidiReturnChoice::choose(c.destinations, c.own, c.input, c.wanted), c.chosen);
  }
}
