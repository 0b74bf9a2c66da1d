// The bridge's three settings: defaults, limits, and what a settings file
// makes of them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ConfigTestSupport.h"
#include "TramontelConfig.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;

TEST(TramontelConfig, DeclaresThreeSettingsWithDefaultsAndLimits) {
  TramontelConfig config;
  EXPECT_EQ(1, config.getInt(TramontelConfig::kMidiChannel));
  EXPECT_STREQ("1", config.getString(TramontelConfig::kMidiChannel, false));
  EXPECT_STREQ("localhost", config.getString(TramontelConfig::kOscHost, false));
  EXPECT_EQ(1122, config.getInt(TramontelConfig::kOscPort));

  const ofxConfigChannel channel = config.getChannel(TramontelConfig::kMidiChannel, 0);
  EXPECT_EQ(1.0f, channel.vmin);
  EXPECT_EQ(10.0f, channel.vmax);
  EXPECT_EQ(0.0f, channel.prog);
  const ofxConfigChannel port = config.getChannel(TramontelConfig::kOscPort, 0);
  EXPECT_EQ(1000.0f, port.vmin);
  EXPECT_EQ(5000.0f, port.vmax);
  EXPECT_NEAR(0.0305, port.prog, 1e-6);
  for (int id = 0; id < 3; ++id) EXPECT_EQ(-1, config.getChannel(id, 0).midiNote);
  EXPECT_FALSE(config.oscSendEnabled);
  EXPECT_FALSE(config.oscReceiveEnabled);
  EXPECT_FALSE(config.callbacksEnabled);
  EXPECT_EQ("using defaults", config.getSaveTime());
}

struct SettingsCase {
  const char* what;
  std::optional<std::string> file;  // none: no settings file
  int channel;
  std::string host;
  int port;
};

TEST(TramontelConfig, TakesWhatTheSettingsFileHoldsUnclamped) {
  const SettingsCase cases[] = {
      {"no settings file", std::nullopt, 1, "localhost", 1122},
      {"all channels", "MIDI_CHANNEL:0\n", 0, "localhost", 1122},
      {"channel beyond the upper limit", "MIDI_CHANNEL:16\n", 16, "localhost", 1122},
      {"port below the lower limit", "OSC_PORT:900\n", 1, "localhost", 900},
      {"numeric host", "OSC_HOST:127.0.0.1\nOSC_PORT:9000\n", 1, "127.0.0.1", 9000},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    if (c.file) configtest::writeWholeFile(path, *c.file);
    TramontelConfig config;
    ConsoleCapture quiet;
    config.readFile(path.c_str());
    quiet.stop();
    EXPECT_EQ(c.channel, config.getInt(TramontelConfig::kMidiChannel));
    EXPECT_EQ(c.host, config.getString(TramontelConfig::kOscHost, false));
    EXPECT_EQ(c.port, config.getInt(TramontelConfig::kOscPort));
  }
}

TEST(TramontelConfig, SavedSettingsComeBackAtTheNextStart) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  {
    TramontelConfig config;
    config.set(TramontelConfig::kMidiChannel, 0, 0);
    config.set(TramontelConfig::kOscHost, "studio.local", false);
    config.set(TramontelConfig::kOscPort, 0, 57120);
    ConsoleCapture quiet;
    ASSERT_EQ(3, config.saveFile(path.c_str()));
  }
  TramontelConfig restarted;
  ConsoleCapture quiet;
  ASSERT_EQ(3, restarted.readFile(path.c_str()));
  quiet.stop();
  EXPECT_EQ(0, restarted.getInt(TramontelConfig::kMidiChannel));
  EXPECT_STREQ("studio.local", restarted.getString(TramontelConfig::kOscHost, false));
  EXPECT_EQ(57120, restarted.getInt(TramontelConfig::kOscPort));
}

}  // namespace
