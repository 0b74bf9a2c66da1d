/*
 * Keeps a per-thread quiet flag that nested scopes raise and restore.
 */
#include "ofxMidiQuiet.h"

thread_local bool ofxMidiQuiet::on_ = false;

ofxMidiQuiet::ofxMidiQuiet(bool quiet) : previous_(on_) { on_ = on_ || quiet; }

ofxMidiQuiet::~ofxMidiQuiet() { on_ = previous_; }

bool ofxMidiQuiet::isOn() { return on_; }
