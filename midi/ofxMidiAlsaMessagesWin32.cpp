#include "ofxMidiAlsaMessages.h"

// Windows has no ALSA library.
void ofxMidiAlsaMessages::route() {}
