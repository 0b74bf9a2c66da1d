// A device's alias from its port name on each MIDI system, and the group's
// numbering of devices with the same name.
#include "ofxMidiAlias.h"
#include "ofxMidiDeviceGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  RtMidi::Api api;
  std::string portName;
  std::string alias;
};

TEST(ofxMidiAlias, ComesFromTheDevicesOwnName) {
  const std::vector<Case> cases = {
      // ALSA: the client's name.
      {RtMidi::LINUX_ALSA, "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0", "nanokontrol2"},
      {RtMidi::LINUX_ALSA, "nanoKEY2:nanoKEY2 KEYBOARD 24:0", "nanokey2"},
      {RtMidi::LINUX_ALSA, "Arturia KeyStep 37:Arturia KeyStep 37 MIDI 1 28:0", "arturia_keystep_37"},
      {RtMidi::LINUX_ALSA, "Virtual Raw MIDI 1-0:VirMIDI 1-0 24:0", "virtual_raw_midi_1_0"},
      // JACK: the port without its client; a2jmidid's number and mark go.
      {RtMidi::UNIX_JACK, "a2j:nanoKONTROL2 [20] (capture): nanoKONTROL2 MIDI 1", "nanokontrol2"},
      {RtMidi::UNIX_JACK, "a2j:Launchpad Mini [28] (capture): Launchpad Mini MIDI 1", "launchpad_mini"},
      {RtMidi::UNIX_JACK, "nanoKONTROL2:nanoKONTROL2 MIDI 1", "nanokontrol2"},
      {RtMidi::UNIX_JACK, "nanoKONTROL2-01:nanoKONTROL2 MIDI 1", "nanokontrol2"},
      {RtMidi::UNIX_JACK, "system:midi_capture_1", "midi_capture_1"},
      {RtMidi::UNIX_JACK, "Bitwig:Out MIDI", "out_midi"},
      {RtMidi::UNIX_JACK, "client:MIDI 2", "midi_2"},
      // WinMM: without the MIDI library's number in the device list.
      {RtMidi::WINDOWS_MM, "VirMIDI 0-0 1", "virmidi_0_0"},
      {RtMidi::WINDOWS_MM, "nanoKONTROL2 12", "nanokontrol2"},
      {RtMidi::WINDOWS_MM, "Synth 2 0", "synth_2"},
      // Anything else: the whole name; what is not a letter or a digit is one '_'.
      {RtMidi::UNSPECIFIED, "  Ünïcode -- Pad!! ", "n_code_pad"},
      {RtMidi::UNSPECIFIED, "***", "midi"},
      {RtMidi::UNSPECIFIED, "", "midi"},
      {RtMidi::UNSPECIFIED, "A\nB\x1b[2J", "a_b_2j"},
      {RtMidi::UNSPECIFIED, std::string(40, 'x'), std::string(32, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portName);
    EXPECT_EQ(ofxMidiAlias::fromDeviceName(ofxMidiAlias::deviceNameOf(c.api, c.portName)), c.alias);
  }
}

TEST(ofxMidiAlias, SameNamesAreNumberedAndAReturningDeviceGetsItsOwnBack) {
  ofxMidiDeviceGroup group(true);
  EXPECT_EQ(group.takeAlias("nanokontrol2", ""), "nanokontrol2");
  EXPECT_EQ(group.takeAlias("nanokontrol2", ""), "nanokontrol2_2");
  EXPECT_EQ(group.takeAlias("nanokey2", ""), "nanokey2");
  // The first one leaves; the second keeps its alias, and the first one,
  // back, gets its own again.
  group.releaseAlias("nanokontrol2");
  EXPECT_EQ(group.takeAlias("nanokontrol2", "nanokontrol2"), "nanokontrol2");
  // Both leave; the second comes back first and still gets its own.
  group.releaseAlias("nanokontrol2");
  group.releaseAlias("nanokontrol2_2");
  EXPECT_EQ(group.takeAlias("nanokontrol2", "nanokontrol2_2"), "nanokontrol2_2");
  EXPECT_EQ(group.takeAlias("nanokontrol2", ""), "nanokontrol2");
  // A previous alias of another name, or one in use, is not taken.
  EXPECT_EQ(group.takeAlias("nanokontrol2", "nanokey2"), "nanokontrol2_3");
  EXPECT_EQ(group.takeAlias("nanokontrol", "nanokontrol2"), "nanokontrol");
  EXPECT_EQ(group.takeAlias("pad", "pad_x"), "pad");
}

TEST(ofxMidiAlias, APortIsReadByOneDeviceOfTheGroup) {
  ofxMidiDeviceGroup group(true);
  int first = 0;
  int second = 0;
  EXPECT_TRUE(group.claim("A", &first));
  EXPECT_TRUE(group.claim("A", &first));
  EXPECT_FALSE(group.claim("A", &second));
  EXPECT_EQ(group.claimedByOthers({"A", "B"}, &second), (std::vector<bool>{true, false}));
  EXPECT_EQ(group.claimedByOthers({"A", "B"}, &first), (std::vector<bool>{false, false}));
  group.release("A", &second);  // not its own: stays
  EXPECT_FALSE(group.claim("A", &second));
  group.release("A", &first);
  EXPECT_TRUE(group.claim("A", &second));
}

}  // namespace
