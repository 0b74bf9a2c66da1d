#pragma once

#include "ofxConfig.h"

// The bridge's settings: declares on the parameter registry the MIDI channel
// filter (id 0), the OSC host (id 1), the OSC port (id 2), the MIDI device
// (id 3) and the OSC message format (id 4) with their defaults and limits;
// everything else is the registry's.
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
  // Default OSC destination host: this machine through its loopback.
  static constexpr const char* kDefaultHost = "localhost";
  // Default MIDI device: empty, the preferred device is chosen by its name.
  static constexpr const char* kDefaultMidiDevice = "";
  // Default OSC format: "/midi channel data1 data2/127" for every message.
  static constexpr const char* kDefaultOscFormat = "midi";

  // Starts the registry, then declares MIDI_CHANNEL 1 (limits 1..10),
  // OSC_HOST "localhost", OSC_PORT 1122 (limits 1000..5000), MIDI_DEVICE ""
  // and OSC_FORMAT "midi", in that order. Main thread.
  TramontelConfig();
  // The registry's destructor; nothing is saved. Main thread.
  ~TramontelConfig() override;
};
