#pragma once

#include <string>

// The --list-ports option: prints the MIDI input ports the program sees,
// numbered as the MIDI library numbers them, with the alias each would have
// (see ofxMidiAlias), and marks with "*" the ones the program would open with
// the current settings (MIDI_DEVICE included).
//
// Main thread only; opens no window.
class TramontelPortList {
 public:
  // Prints the list on standard output, and what the MIDI layer says while
  // it looks for a MIDI system on the error output. `commandLineSettingsFile`
  // is the --config file, or empty for the usual settings file. Returns the
  // exit status: 0, also when there is no MIDI system or no port (which it
  // says).
  static int print(const std::string& commandLineSettingsFile);

  // MIDI_DEVICE as the settings file at `path` gives it (the last such line
  // wins); empty when the file or the line is missing.
  static std::string wantedDevice(const std::string& path);
};
