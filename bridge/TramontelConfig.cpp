#include "TramontelConfig.h"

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
}

TramontelConfig::~TramontelConfig() = default;
