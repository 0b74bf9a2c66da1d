// The bridge's settings: defaults, limits, what a settings file makes
// of them, and the lines a save writes.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "TramontelConfig.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;

// Nothing is read or saved here, so the values are those the constructor gives. The defaults of
// the later settings show in the save test, which expects thirteen lines.
TEST(TramontelConfig, DeclaresFiveSettingsWithDefaultsAndLimits) {
  TramontelConfig config;
  EXPECT_EQ(1, config.getInt(TramontelConfig::kMidiChannel));
  // A numeric setting can also be read as text, without decimals.
  EXPECT_STREQ("1", config.getString(TramontelConfig::kMidiChannel, false));
  EXPECT_STREQ("localhost", config.getString(TramontelConfig::kOscHost, false));
  EXPECT_EQ(1122, config.getInt(TramontelConfig::kOscPort));
  EXPECT_STREQ("", config.getString(TramontelConfig::kMidiDevice, false));
  EXPECT_STREQ("midi", config.getString(TramontelConfig::kOscFormat, false));

  const ofxConfigChannel channel = config.getChannel(TramontelConfig::kMidiChannel, 0);
  // The limits are small whole numbers, which a float holds exactly, so they can be compared with
  // EXPECT_EQ.
  EXPECT_EQ(1.0f, channel.vmin);
  EXPECT_EQ(10.0f, channel.vmax);
  // prog is the value's place between its limits: (1 - 1) / (10 - 1) = 0.
  EXPECT_EQ(0.0f, channel.prog);
  const ofxConfigChannel port = config.getChannel(TramontelConfig::kOscPort, 0);
  EXPECT_EQ(1000.0f, port.vmin);
  EXPECT_EQ(5000.0f, port.vmax);
  // (1122 - 1000) / (5000 - 1000) = 122 / 4000 = 0.0305, which a float cannot hold exactly, hence
  // the tolerance.
  EXPECT_NEAR(0.0305, port.prog, 1e-6);
  for (int id = 0; id < 5; ++id) EXPECT_EQ(-1, config.getChannel(id, 0).midiNote);
  EXPECT_FALSE(config.oscSendEnabled);
  EXPECT_FALSE(config.oscReceiveEnabled);
  EXPECT_FALSE(config.callbacksEnabled);
  // Before a file is read or saved, this text stands in place of a time.
  EXPECT_EQ("using defaults", config.getSaveTime());
}

// One settings file and the five values expected after reading it. The last two members default to
// the config's own defaults, so a row names them only when its file changes them.
struct SettingsCase {
  const char* what;
  std::optional<std::string> file;  // none: no settings file
  int channel;
  std::string host;
  int port;
  std::string device = "";
  std::string format = "midi";
};

// The declared limits (1 to 10 for the channel, 1000 to 5000 for the port) do not hold back a
// value from a file: 16, 900 and 9000 come through as written. A key that is present but empty
// replaces the default with an empty text, while an absent key keeps the default.
TEST(TramontelConfig, TakesWhatTheSettingsFileHoldsUnclamped) {
  const SettingsCase cases[] = {
      {"no settings file", std::nullopt, 1, "localhost", 1122},
      {"all channels", "MIDI_CHANNEL:0\n", 0, "localhost", 1122},
      {"channel beyond the upper limit", "MIDI_CHANNEL:16\n", 16, "localhost", 1122},
      {"port below the lower limit", "OSC_PORT:900\n", 1, "localhost", 900},
      {"numeric host", "OSC_HOST:127.0.0.1\nOSC_PORT:9000\n", 1, "127.0.0.1", 9000},
      {"device and typed format", "MIDI_DEVICE:Launchpad Mini\nOSC_FORMAT:typed\n", 1, "localhost", 1122,
       "Launchpad Mini", "typed"},
      {"empty device and format", "MIDI_DEVICE:\nOSC_FORMAT:\n", 1, "localhost", 1122, "", ""},
      {"a value with a colon", "MIDI_DEVICE:nanoKEY2:nanoKEY2 MIDI 1 20:0\n", 1, "localhost", 1122,
       "nanoKEY2:nanoKEY2 MIDI 1 20:0"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so that the row without a file cannot find the one an earlier row
    // wrote.
    TempFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    // Without this write the path names no file, and readFile() has to leave the defaults as they
    // are.
    if (c.file) configtest::writeWholeFile(path, *c.file);
    TramontelConfig config;
    ConsoleCapture quiet;
    config.readFile(path.c_str());
    // Ends the capture before the checks, so that their failure messages reach the real console.
    quiet.stop();
    EXPECT_EQ(c.channel, config.getInt(TramontelConfig::kMidiChannel));
    EXPECT_EQ(c.host, config.getString(TramontelConfig::kOscHost, false));
    EXPECT_EQ(c.port, config.getInt(TramontelConfig::kOscPort));
    EXPECT_EQ(c.device, config.getString(TramontelConfig::kMidiDevice, false));
    EXPECT_EQ(c.format, config.getString(TramontelConfig::kOscFormat, false));
  }
}

// The lines after the header and the save time of a saved settings file.
std::vector<std::string> savedSettingLines(const std::string& path) {
  std::istringstream text(configtest::readWholeFile(path));
  std::vector<std::string> lines;
  // Set only after the push in the loop below, so the SAVE_TIME line itself is left out. A file
  // without that line gives an empty list, which fails the comparisons.
  bool afterSaveTime = false;
  for (std::string line; std::getline(text, line);) {
    if (afterSaveTime) lines.push_back(line);
    // rfind() from position 0 can match only at the start of the line, so the key inside some
    // value does not count.
    if (line.rfind("SAVE_TIME:", 0) == 0) afterSaveTime = true;
  }
  return lines;
}

TEST(TramontelConfig, SaveWritesOneLinePerSettingInDeclarationOrder) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  TramontelConfig config;
  ConsoleCapture quiet;
  // saveFile() returns the number of settings written, the same as the lines expected below.
  // ASSERT ends the test here if it differs.
  ASSERT_EQ(13, config.saveFile(path.c_str()));
  quiet.stop();
  // The extra parentheses around the vector keep the preprocessor from taking the commas in its
  // braces as separators of macro arguments.
  EXPECT_EQ(savedSettingLines(path),
            (std::vector<std::string>{"MIDI_CHANNEL:1", "OSC_HOST:localhost", "OSC_PORT:1122", "MIDI_DEVICE:",
                                      "OSC_FORMAT:midi", "OSC_IN_PORT:0", "OSC_IN_ADDRESS:127.0.0.1",
                                      "MIDI_OUT_DEVICE:", "OSC_IN_ECHO_MS:50", "OSC_MORE_DESTINATIONS:",
                                      "OSC_DEVICE_IN_ADDRESS:0", "MAPPINGS:", "OSC_UNMAPPED:send"}));
}

// Each of the thirteen values differs from its default, so a setting lost in saving or reading
// comes back as the default and fails its check.
TEST(TramontelConfig, SavedSettingsComeBackAtTheNextStart) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  {
    // This config ends with the block, so the restarted one can know the values only from the
    // file.
    TramontelConfig config;
    config.set(TramontelConfig::kMidiChannel, 0, 0);
    config.set(TramontelConfig::kOscHost, "studio.local", false);
    // Above the upper limit of 5000: set() and the save must leave it unclamped too.
    config.set(TramontelConfig::kOscPort, 0, 57120);
    config.set(TramontelConfig::kMidiDevice, "Launchpad Mini", false);
    config.set(TramontelConfig::kOscFormat, "typed", false);
    config.set(TramontelConfig::kOscInPort, 0, 9000);
    config.set(TramontelConfig::kOscInAddress, "0.0.0.0", false);
    config.set(TramontelConfig::kMidiOutDevice, "synth", false);
    config.set(TramontelConfig::kOscInEchoMs, 0, 0);
    // Holds colons, a comma and a blank; only the first colon of the saved line may part key from
    // value.
    config.set(TramontelConfig::kOscMoreDestinations, "127.0.0.1:9001, 239.255.0.1:9002", false);
    config.set(TramontelConfig::kOscDeviceInAddress, 0, 1);
    config.set(TramontelConfig::kMappings, "maps/show.map", false);
    config.set(TramontelConfig::kOscUnmapped, "drop", false);
    ConsoleCapture quiet;
    ASSERT_EQ(13, config.saveFile(path.c_str()));
  }
  // The file is checked by itself first, since a mistake made alike in writing and reading would
  // cancel out in the round trip.
  EXPECT_EQ(savedSettingLines(path),
            (std::vector<std::string>{"MIDI_CHANNEL:0", "OSC_HOST:studio.local", "OSC_PORT:57120",
                                      "MIDI_DEVICE:Launchpad Mini", "OSC_FORMAT:typed", "OSC_IN_PORT:9000",
                                      "OSC_IN_ADDRESS:0.0.0.0", "MIDI_OUT_DEVICE:synth", "OSC_IN_ECHO_MS:0",
                                      "OSC_MORE_DESTINATIONS:127.0.0.1:9001, 239.255.0.1:9002",
                                      "OSC_DEVICE_IN_ADDRESS:1", "MAPPINGS:maps/show.map", "OSC_UNMAPPED:drop"}));
  TramontelConfig restarted;
  ConsoleCapture quiet;
  ASSERT_EQ(13, restarted.readFile(path.c_str()));
  quiet.stop();
  EXPECT_EQ(0, restarted.getInt(TramontelConfig::kMidiChannel));
  EXPECT_STREQ("studio.local", restarted.getString(TramontelConfig::kOscHost, false));
  EXPECT_EQ(57120, restarted.getInt(TramontelConfig::kOscPort));
  EXPECT_STREQ("Launchpad Mini", restarted.getString(TramontelConfig::kMidiDevice, false));
  EXPECT_STREQ("typed", restarted.getString(TramontelConfig::kOscFormat, false));
  EXPECT_EQ(9000, restarted.getInt(TramontelConfig::kOscInPort));
  EXPECT_STREQ("0.0.0.0", restarted.getString(TramontelConfig::kOscInAddress, false));
  EXPECT_STREQ("synth", restarted.getString(TramontelConfig::kMidiOutDevice, false));
  EXPECT_EQ(0, restarted.getInt(TramontelConfig::kOscInEchoMs));
  EXPECT_STREQ("127.0.0.1:9001, 239.255.0.1:9002",
               restarted.getString(TramontelConfig::kOscMoreDestinations, false));
  EXPECT_EQ(1, restarted.getInt(TramontelConfig::kOscDeviceInAddress));
  EXPECT_STREQ("maps/show.map", restarted.getString(TramontelConfig::kMappings, false));
  EXPECT_STREQ("drop", restarted.getString(TramontelConfig::kOscUnmapped, false));
}

// MAPPINGS names no file when empty, else a file from the settings file's
// folder unless it is absolute; an older settings file without it leaves it
// empty.
TEST(TramontelConfig, MappingsPathIsTakenFromTheSettingsFolder) {
  // The paths are compared as text and need not exist. The settings file's folder goes in front as
  // written, so "../show.map" beside /home/me/cfg/Tramontel.cfg gives /home/me/cfg/../show.map,
  // with the ".." left in.
  const struct {
    const char* setting;
    const char* settingsFile;
    const char* path;
  } cases[] = {
      {"", "/home/me/Tramontel.cfg", ""},
      {"show.map", "/home/me/Tramontel.cfg", "/home/me/show.map"},
      {"maps/show.map", "/home/me/Tramontel.cfg", "/home/me/maps/show.map"},
      {"../show.map", "/home/me/cfg/Tramontel.cfg", "/home/me/cfg/../show.map"},
      {"/etc/show.map", "/home/me/Tramontel.cfg", "/etc/show.map"},
      {"show.map", "../Resources/Tramontel.cfg", "../Resources/show.map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, TramontelConfig::mappingsPath(c.setting, c.settingsFile)) << c.setting << " " << c.settingsFile;
  }
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  // Stands for an older file: it has neither MAPPINGS nor OSC_UNMAPPED, so both must keep their
  // defaults.
  configtest::writeWholeFile(path, "OSC_PORT:9000\n");
  TramontelConfig config;
  ConsoleCapture quiet;
  config.readFile(path.c_str());
  quiet.stop();
  EXPECT_STREQ("", config.getString(TramontelConfig::kMappings, false));
  EXPECT_STREQ("send", config.getString(TramontelConfig::kOscUnmapped, false));
}

// The match is exact, unlike that of OSC_FORMAT, which ignores case and surrounding blanks: "Drop"
// is unknown. An unknown or empty value counts as send and is reported on the console.
TEST(TramontelConfig, OscUnmappedDropsOnlyWithDrop) {
  const struct {
    const char* setting;
    bool drops;
    // The whole expected output; empty means that a known value prints nothing.
    const char* console;
  } cases[] = {
      {"send", false, ""},
      {"drop", true, ""},
      {"", false, "TramontelConfig: OSC_UNMAPPED [] is not known (send or drop); using send\n"},
      {"Drop", false, "TramontelConfig: OSC_UNMAPPED [Drop] is not known (send or drop); using send\n"},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    EXPECT_EQ(c.drops, TramontelConfig::dropsUnmapped(c.setting)) << c.setting;
    EXPECT_EQ(c.console, console.stop()) << c.setting;
  }
}

}  // namespace
