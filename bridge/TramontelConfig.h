#pragma once

#include "ofxConfig.h"

#include <string>

// The bridge's settings: declares on the parameter registry the MIDI channel
// filter (id 0), the OSC host (id 1), the OSC port (id 2), the MIDI device
// (id 3), the OSC message format (id 4), and the return path's settings:
// the OSC input's port (id 5) and address (id 6), the MIDI output it plays
// to (id 7) and the echo window (id 8); then the further OSC destinations
// (id 9) and whether the device's alias goes into the address (id 10), with
// their defaults and limits; then the mapping file (id 11) and what becomes
// of the messages no mapping rule takes (id 12); everything else is the
// registry's.
//
// Owns nothing beyond its ofxConfig base; threads as for ofxConfig.
class TramontelConfig : public ofxConfig {
 public:
  // Ids of the settings.
  static constexpr int kMidiChannel = 0;
  static constexpr int kOscHost = 1;
  static constexpr int kOscPort = 2;
  static constexpr int kMidiDevice = 3;
  static constexpr int kOscFormat = 4;
  static constexpr int kOscInPort = 5;
  static constexpr int kOscInAddress = 6;
  static constexpr int kMidiOutDevice = 7;
  static constexpr int kOscInEchoMs = 8;
  static constexpr int kOscMoreDestinations = 9;
  static constexpr int kOscDeviceInAddress = 10;
  static constexpr int kMappings = 11;
  static constexpr int kOscUnmapped = 12;
  // Default OSC destination host: this machine through its loopback.
  static constexpr const char* kDefaultHost = "localhost";
  // Default MIDI device: empty, the preferred device is chosen by its name.
  static constexpr const char* kDefaultMidiDevice = "";
  // Default OSC format: "/midi channel data1 data2/127" for every message.
  static constexpr const char* kDefaultOscFormat = "midi";
  // Default OSC input address: only programs on this machine may play the
  // controller.
  static constexpr const char* kDefaultOscInAddress = "127.0.0.1";

  // Starts the registry, then declares MIDI_CHANNEL 1 (limits 1..10),
  // OSC_HOST "localhost", OSC_PORT 1122 (limits 1000..5000), MIDI_DEVICE ""
  // and OSC_FORMAT "midi", then OSC_IN_PORT 0 (off; limits 0..65535),
  // OSC_IN_ADDRESS "127.0.0.1", MIDI_OUT_DEVICE "" and OSC_IN_ECHO_MS 50
  // (limits 0..1000), then OSC_MORE_DESTINATIONS "" (none), then
  // OSC_DEVICE_IN_ADDRESS 0 (off; limits 0..1), then MAPPINGS "" (no
  // mapping file) and OSC_UNMAPPED "send", in that order.
  // Main thread.
  TramontelConfig();
  // The registry's destructor; nothing is saved. Main thread.
  ~TramontelConfig() override;

  // The mapping file of a MAPPINGS value: empty for none; a relative path
  // taken from the folder of the settings file at `settingsFile`. Any
  // thread.
  static std::string mappingsPath(const std::string& setting, const std::string& settingsFile);
  // The value of the setting `name` in the settings file at `path` as read
  // without a registry (which would open MIDI ports): the last line
  // "NAME:value" wins; empty when the file or the line is missing. Main
  // thread.
  static std::string valueInFile(const std::string& path, const std::string& name);
  // Whether an OSC_UNMAPPED value drops the messages that no mapping rule
  // takes: "drop" does, "send" does not; any other value is said on the
  // console ("TramontelConfig: OSC_UNMAPPED [x] is not known (send or
  // drop); using send") and sends. Any thread.
  static bool dropsUnmapped(const std::string& setting);
};
