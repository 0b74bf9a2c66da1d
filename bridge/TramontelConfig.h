#pragma once

#include "ofxConfig.h"

// The bridge's settings: declares on the parameter registry the MIDI channel
// filter (id 0), the OSC host (id 1) and the OSC port (id 2) with their
// defaults and limits; everything else is the registry's.
//
// Owns nothing beyond its ofxConfig base; threads as for ofxConfig.
class TramontelConfig : public ofxConfig {
 public:
  // Ids of the three settings.
  static constexpr int kMidiChannel = 0;
  static constexpr int kOscHost = 1;
  static constexpr int kOscPort = 2;
  // Default OSC destination host: this machine through its loopback.
  static constexpr const char* kDefaultHost = "localhost";

  // Starts the registry, then declares MIDI_CHANNEL 1 (limits 1..10),
  // OSC_HOST "localhost" and OSC_PORT 1122 (limits 1000..5000). Main thread.
  TramontelConfig();
  // The registry's destructor; nothing is saved. Main thread.
  ~TramontelConfig() override;
};
