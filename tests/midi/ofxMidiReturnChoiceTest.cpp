// The rule that picks the output the OSC input is played to.
#include "ofxMidiReturnChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Checks which output is picked to go with the input in use, again on plain names, with -1 for no
// output. Each row gives the MIDI system, the outputs with their own-port flags, the input's name
// and a wanted name. With no wanted name the input's name is matched to an output by the
// conventions of that system; a wanted name replaces this match altogether, even when it finds
// nothing. The second test covers the helper that takes the list number off a WinMM name.
struct Case {
  const char* what;
  RtMidi::Api api;
  std::vector<std::string> destinations;
  std::vector<bool> own;
  std::string input;
  std::string wanted;
  int chosen;
};

}  // namespace

// ALSA pairs ports by client number: input "24:0" goes with output "24:1" and not with "128:0". In
// the row that wants "i", the three outputs all contain that letter, but the first is an own port
// and the second is Midi Through, so index 2 is left. The input rule differs there, as a wanted
// name may take Midi Through.
TEST(ofxMidiReturnChoice, TakesTheControllerItselfOrTheWantedOutput) {
  const std::vector<Case> cases = {
      {"ALSA: the very same port, read and written",
       RtMidi::LINUX_ALSA,
       {"Midi Through:Midi Through Port-0 14:0", "synth:in 128:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"},
       {},
       "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0",
       "",
       2},
      {"ALSA: another port of the same client",
       RtMidi::LINUX_ALSA,
       {"synth:in 128:0", "Pad:Pad out 24:1"},
       {},
       "Pad:Pad in 24:0",
       "",
       1},
      {"a2jmidid: capture becomes playback",
       RtMidi::UNIX_JACK,
       {"a2j:Other [21] (playback): Other MIDI 1", "a2j:nanoKEY2 [20] (playback): nanoKEY2 MIDI 1"},
       {},
       "a2j:nanoKEY2 [20] (capture): nanoKEY2 MIDI 1",
       "",
       1},
      {"JACK system ports: capture_2 goes with playback_2",
       RtMidi::UNIX_JACK,
       {"system:midi_playback_1", "system:midi_playback_2"},
       {},
       "system:midi_capture_2",
       "",
       1},
      {"JACK: a second client of the same name",
       RtMidi::UNIX_JACK,
       {"synth:in", "pad-01:pad MIDI 1"},
       {},
       "pad:pad MIDI 1",
       "",
       1},
      {"JACK: a client whose name merely starts alike is another device",
       RtMidi::UNIX_JACK,
       {"pad-two:in"},
       {},
       "pad:out",
       "",
       -1},
      {"no input in use, no wanted name: none", RtMidi::LINUX_ALSA, {"synth:in"}, {}, "", "", -1},
      {"a wanted name, in any case, over the controller",
       RtMidi::UNIX_JACK,
       {"pad-01:in", "Big Synth:in"},
       {},
       "pad:out",
       "big SYNTH",
       1},
      {"a wanted name that matches nothing: none, not the controller",
       RtMidi::UNIX_JACK,
       {"pad-01:in"},
       {},
       "pad:out",
       "drum",
       -1},
      {"own ports and Midi Through are never taken",
       RtMidi::LINUX_ALSA,
       {"RtMidi Input Client:RtMidi Input", "Midi Through:Midi Through Port-0 14:0", "x:in"},
       {true, false, false},
       "",
       "i",
       2},
      // WinMM lists inputs and outputs apart, and the MIDI library ends
      // each name with its number in its own list.
      {"WinMM: the output of the same name, whatever its number",
       RtMidi::WINDOWS_MM,
       {"Midi Through Port-0 0", "Microsoft GS Wavetable Synth 1", "VirMIDI 0-0 2", "nanoKONTROL2 3"},
       {},
       "nanoKONTROL2 1",
       "",
       3},
      {"WinMM: the output of the same number is another device",
       RtMidi::WINDOWS_MM,
       {"Midi Through Port-0 0", "Microsoft GS Wavetable Synth 1"},
       {},
       "VirMIDI 0-0 1",
       "",
       -1},
      {"WinMM: a name that merely starts alike is another device",
       RtMidi::WINDOWS_MM,
       {"nanoKONTROL2 Studio 0", "nanoKONTROL 1"},
       {},
       "nanoKONTROL2 0",
       "",
       -1},
      {"WinMM: a device whose own name ends in a number",
       RtMidi::WINDOWS_MM,
       {"Synth 2 0", "Synth 2 1"},
       {},
       "Synth 2 3",
       "",
       0},
      {"WinMM: a wanted name over the controller",
       RtMidi::WINDOWS_MM,
       {"nanoKONTROL2 0", "Big Synth 1"},
       {},
       "nanoKONTROL2 0",
       "synth",
       1},
      {"WinMM: Midi Through is not the controller's output",
       RtMidi::WINDOWS_MM,
       {"Midi Through Port-0 0"},
       {},
       "Midi Through Port-0 0",
       "",
       -1},
  };
  // Where several outputs fit equally, the first is expected: "Synth 2 3" without its list number
  // is "Synth 2", which both "Synth 2 0" and "Synth 2 1" become, so index 0 is chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ofxMidiReturnChoice::choose(c.api, c.destinations, c.own, c.input, c.wanted), c.chosen);
  }
}

// One number goes, together with the space before it. "MIDI2" stays whole because no space sets
// its digit apart, and " 3" stays because nothing would be left of the name.
TEST(ofxMidiReturnChoice, TakesTheMidiLibrarysNumberOffAWinMmName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VirMIDI 0-0 1", "VirMIDI 0-0"}, {"nanoKONTROL2 12", "nanoKONTROL2"},
      {"Synth 2 0", "Synth 2"},         {"nanoKONTROL2", "nanoKONTROL2"},
      {"MIDI2", "MIDI2"},               {" 3", " 3"},
      {"", ""},
  };
  // The helper suits a full WinMM name, once: "Synth 2 0" gives "Synth 2", whose remaining 2
  // belongs to the device but looks just like a list number to a second call.
  for (const auto& c : cases) {
    EXPECT_EQ(ofxMidiReturnChoice::withoutListNumber(c.first), c.second) << c.first;
  }
}
