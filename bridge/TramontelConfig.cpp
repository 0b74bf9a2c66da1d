/*
 * Declares the bridge's settings with their defaults and, for the numeric ones, their limits, and
 * offers three helpers that interpret setting values. The constructor fills the registry inherited
 * from the base, while the helpers are static and touch no instance, so a value can be read or
 * judged without building a registry.
 */
#include "TramontelConfig.h"

#include "ofxConfigFile.h"

#include <Poco/Path.h>

#include <cstdio>

TramontelConfig::TramontelConfig() {
  addInt(kMidiChannel, "MIDI_CHANNEL", 1);
  setLimits(kMidiChannel, 1.0f, 10.0f);
  addString(kOscHost, "OSC_HOST", kDefaultHost);
  addInt(kOscPort, "OSC_PORT", 1122);
  setLimits(kOscPort, 1000.0f, 5000.0f);
  addString(kMidiDevice, "MIDI_DEVICE", kDefaultMidiDevice);
  addString(kOscFormat, "OSC_FORMAT", kDefaultOscFormat);
  addInt(kOscInPort, "OSC_IN_PORT", 0);
  setLimits(kOscInPort, 0.0f, 65535.0f);
  addString(kOscInAddress, "OSC_IN_ADDRESS", kDefaultOscInAddress);
  addString(kMidiOutDevice, "MIDI_OUT_DEVICE", "");
  addInt(kOscInEchoMs, "OSC_IN_ECHO_MS", 50);
  setLimits(kOscInEchoMs, 0.0f, 1000.0f);
  addString(kOscMoreDestinations, "OSC_MORE_DESTINATIONS", "");
  addInt(kOscDeviceInAddress, "OSC_DEVICE_IN_ADDRESS", 0);
  setLimits(kOscDeviceInAddress, 0.0f, 1.0f);
  addString(kMappings, "MAPPINGS", "");
  addString(kOscUnmapped, "OSC_UNMAPPED", "send");
}

std::string TramontelConfig::mappingsPath(const std::string& setting, const std::string& settingsFile) {
  if (setting.empty()) return std::string();
  // Joined as text: ".." is left to the file system, which knows where a
  // folder that is a link leads.
  if (Poco::Path(setting).isAbsolute()) return setting;
  // With settings file "/etc/t/settings.txt", "maps/a.txt" becomes "/etc/t/maps/a.txt": parent()
  // drops the file name and toString() ends a folder with a separator.
  return Poco::Path(settingsFile).parent().toString() + setting;
}

std::string TramontelConfig::valueInFile(const std::string& path, const std::string& name) {
  // The file's own line rules (line ends, byte-order mark).
  const std::string key = name + ":";
  std::string value;
  ofxConfigFile file;
  file.readLines(path, kMaxLineLength, [&](const std::string& line, bool tooLong) {
    // The colon in the key keeps a longer name with the same beginning from matching. Each match
    // replaces the one before, and blanks after the colon stay in the value.
    if (!tooLong && line.compare(0, key.size(), key) == 0) value = line.substr(key.size());
  });
  return value;
}

bool TramontelConfig::dropsUnmapped(const std::string& setting) {
  if (setting == "drop") return true;
  // The comparison is exact, so "Drop" or an empty value is reported here and sends.
  if (setting != "send") {
    std::printf("TramontelConfig: OSC_UNMAPPED [%s] is not known (send or drop); using send\n", setting.c_str());
  }
  return false;
}

TramontelConfig::~TramontelConfig() = default;
