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

TEST(ofxMidiAlias, ADeviceIsIdentifiedWithoutTheNumbersTheSystemGivesIt) {
  const std::vector<Case> cases = {
      // ALSA: client and port, without the client and port numbers.
      {RtMidi::LINUX_ALSA, "nanoKEY2:nanoKEY2 KEYBOARD 24:0", "nanoKEY2:nanoKEY2 KEYBOARD"},
      {RtMidi::LINUX_ALSA, "nanoKEY2:nanoKEY2 KEYBOARD 132:0", "nanoKEY2:nanoKEY2 KEYBOARD"},
      {RtMidi::LINUX_ALSA, "Pad 1:2 in 20:1", "Pad 1:2 in"},
      {RtMidi::LINUX_ALSA, "odd name", "odd name"},
      // JACK: the full name, without the server's twin number.
      {RtMidi::UNIX_JACK, "u1:nanoKEY2", "u1:nanoKEY2"},
      {RtMidi::UNIX_JACK, "nanoKONTROL2-01:nanoKONTROL2 MIDI 1", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
      {RtMidi::UNIX_JACK, "pad-1:out", "pad-1:out"},
      {RtMidi::UNIX_JACK, "-01:out", "-01:out"},
      // WinMM: without the number of its list.
      {RtMidi::WINDOWS_MM, "nanoKEY2 3", "nanoKEY2"},
      {RtMidi::WINDOWS_MM, "nanoKEY2 12", "nanoKEY2"},
      {RtMidi::UNSPECIFIED, "nanoKEY2 24:0", "nanoKEY2 24:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portName);
    EXPECT_EQ(ofxMidiAlias::identityOf(c.api, c.portName), c.alias);
  }
}

TEST(ofxMidiAlias, SameNamesAreNumberedAndAReturningDeviceGetsItsOwnBack) {
  ofxMidiDeviceGroup group(true);
  EXPECT_EQ(group.takeAlias("nanokey2", "u1:nanoKEY2"), "nanokey2");
  EXPECT_EQ(group.takeAlias("nanokey2", "u2:nanoKEY2"), "nanokey2_2");
  EXPECT_EQ(group.takeAlias("nanokey2", "u3:nanoKEY2"), "nanokey2_3");
  EXPECT_EQ(group.takeAlias("pad", "p:pad"), "pad");
  // All three leave and come back in the other order: each gets its own.
  for (const char* alias : {"nanokey2", "nanokey2_2", "nanokey2_3"}) group.releaseAlias(alias);
  EXPECT_EQ(group.takeAlias("nanokey2", "u3:nanoKEY2"), "nanokey2_3");
  EXPECT_EQ(group.takeAlias("nanokey2", "u2:nanoKEY2"), "nanokey2_2");
  // A new one gets none another device has had, though nanokey2 is free.
  EXPECT_EQ(group.takeAlias("nanokey2", "u4:nanoKEY2"), "nanokey2_4");
  EXPECT_EQ(group.takeAlias("nanokey2", "u1:nanoKEY2"), "nanokey2");
  EXPECT_TRUE(group.hadAlias("nanokey2_4"));
  EXPECT_FALSE(group.hadAlias("nanokey2_5"));
  // Twins (one identity): each the lowest of theirs that is free.
  EXPECT_EQ(group.takeAlias("ctl", "ctl:out"), "ctl");
  EXPECT_EQ(group.takeAlias("ctl", "ctl:out"), "ctl_2");
  group.releaseAlias("ctl");
  group.releaseAlias("ctl_2");
  EXPECT_EQ(group.takeAlias("ctl", "ctl:out"), "ctl");
  EXPECT_EQ(group.takeAlias("ctl", "ctl:out"), "ctl_2");
  // Without an identity (a listing): nothing remembered.
  EXPECT_EQ(group.takeAlias("list", ""), "list");
  group.releaseAlias("list");
  EXPECT_FALSE(group.hadAlias("list"));
}

TEST(ofxMidiAlias, IdenticalAlsaControllersAreToldApartByTheirCards) {
  // Two nanoKEY2 in USB sockets 2 and 3: the same client and port names;
  // the cards' long names hold the sockets.
  const std::string port = "nanoKEY2:nanoKEY2 KEYBOARD 24:0";
  const std::string inSocket2 = "KORG INC. nanoKEY2 at usb-0000:00:14.0-2, full speed";
  const std::string inSocket3 = "KORG INC. nanoKEY2 at usb-0000:00:14.0-3, full speed";
  const std::string left = ofxMidiAlias::identityOf(RtMidi::LINUX_ALSA, port, inSocket2);
  const std::string right = ofxMidiAlias::identityOf(RtMidi::LINUX_ALSA, port, inSocket3);
  EXPECT_NE(left, right);
  // The same keyboard in the same socket under another client number.
  EXPECT_EQ(ofxMidiAlias::identityOf(RtMidi::LINUX_ALSA, "nanoKEY2:nanoKEY2 KEYBOARD 28:0", inSocket2), left);
  // A program's port has no card: its names alone.
  EXPECT_EQ(ofxMidiAlias::identityOf(RtMidi::LINUX_ALSA, port, ""), "nanoKEY2:nanoKEY2 KEYBOARD");
  // Plugged back in the other order, each gets its own alias back.
  ofxMidiDeviceGroup group(true);
  EXPECT_EQ(group.takeAlias("nanokey2", left), "nanokey2");
  EXPECT_EQ(group.takeAlias("nanokey2", right), "nanokey2_2");
  group.releaseAlias("nanokey2");
  group.releaseAlias("nanokey2_2");
  EXPECT_EQ(group.takeAlias("nanokey2", right), "nanokey2_2");
  EXPECT_EQ(group.takeAlias("nanokey2", left), "nanokey2");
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
