#pragma once

// One value channel of a parameter: its value, the value's position between
// the channel's limits ("prog", 0.0 at vmin, 1.0 at vmax), whether the
// settings file gives this channel as a prog, and the MIDI note that drives
// it.
//
// A plain record. Inside an ofxConfig it is owned by its ofxConfigParam and
// guarded by the registry's lock; ofxConfig::getChannel() hands out copies.
struct ofxConfigChannel {
  // Set by the settings-file reader after a "P" marker; decides whether the
  // file form holds progs and whether setLimits() keeps the prog or the value.
  bool isProg = false;
  // MIDI note or controller number that drives this channel; -1: unassigned.
  short midiNote = -1;
  float value = 0.0f;
  float prog = 0.0f;
  float vmin = 0.0f;
  float vmax = 0.0f;

  // prog from value; 0 when the limits are equal. Neither rule clamps.
  void progFromValue() { prog = (vmin == vmax) ? 0.0f : (value - vmin) / (vmax - vmin); }
  // value from prog.
  void valueFromProg() { value = vmin + prog * (vmax - vmin); }
};
