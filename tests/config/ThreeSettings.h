#pragma once

#include "ofxConfig.h"

namespace configtest {

// The bridge's three settings, with the bridge's ids, names, defaults and
// limits, declared here so that the registry's tests stay with the
// registry: MIDI_CHANNEL 1 (limits 1..10), OSC_HOST "localhost", OSC_PORT
// 1122 (limits 1000..5000).
class ThreeSettings : public ofxConfig {
 public:
  ThreeSettings() {
    addInt(0, "MIDI_CHANNEL", 1);
    setLimits(0, 1.0f, 10.0f);
    addString(1, "OSC_HOST", "localhost");
    addInt(2, "OSC_PORT", 1122);
    setLimits(2, 1000.0f, 5000.0f);
  }
};

}  // namespace configtest
