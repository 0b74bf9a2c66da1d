#include "ofxMidiAlsaAnnouncements.h"

// Windows has no ALSA sequencer to announce ports: start() gives no object,
// and the device follows the WinMM ports by listing them again (as it does
// on JACK). A device's arrival could be heard through the window's
// WM_DEVICECHANGE messages; listing once a second is enough for a
// controller plugged in.

std::unique_ptr<ofxMidiAlsaAnnouncements> ofxMidiAlsaAnnouncements::start(std::function<void()> /*onChange*/) {
  return nullptr;
}

ofxMidiAlsaAnnouncements::~ofxMidiAlsaAnnouncements() = default;

bool ofxMidiAlsaAnnouncements::working() const { return false; }
