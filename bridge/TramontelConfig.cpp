#include "TramontelConfig.h"

TramontelConfig::TramontelConfig() {
  addInt(kMidiChannel, "MIDI_CHANNEL", 1);
  setLimits(kMidiChannel, 1.0f, 10.0f);
  addString(kOscHost, "OSC_HOST", kDefaultHost);
  addInt(kOscPort, "OSC_PORT", 1122);
  setLimits(kOscPort, 1000.0f, 5000.0f);
  addString(kMidiDevice, "MIDI_DEVICE", kDefaultMidiDevice);
  addString(kOscFormat, "OSC_FORMAT", kDefaultOscFormat);
}

TramontelConfig::~TramontelConfig() = default;
