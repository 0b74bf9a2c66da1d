#pragma once

#include "TramontelConfig.h"
#include "TramontelControlStates.h"
#include "TramontelConverter.h"
#include "TramontelMappings.h"
#include "TramontelOscIn.h"
#include "TramontelSettingsLocation.h"
#include "ofxMidiDevices.h"
#include "ofxConfigFileWatcher.h"
#include "ofBaseApp.h"
#include "ofTrueTypeFont.h"

#include <memory>
#include <string>
#include <vector>

// The application object: owns the bridge's settings (`config`), the
// MIDI-to-OSC converter, the fonts of the status window, the program's MIDI
// devices (one unless the settings name several), which both the converter
// and the registry listen to, and the return path's OSC input, which plays
// to them. The framework drives every operation on its main thread;
// `config` and `converter` are also reached from the MIDI delivery threads
// through their own listeners, and the devices from the OSC input's
// threads (each guards what it shares). The program's threads:
// TramontelThreads.h.
class TramontelApp : public ofBaseApp {
 public:
  // `commandLineSettingsFile`: the settings file named on the command line,
  // or empty for the usual one.
  explicit TramontelApp(std::string commandLineSettingsFile = std::string());
  // Closes the OSC input first (it writes to the devices), then the MIDI
  // devices (nothing reaches the converter or the registry any more), then
  // the rest.
  ~TramontelApp() override;

  // Window and drawing settings, then the settings file is read, the converter
  // opens its MIDI port and gets its OSC destination, then the fonts load.
  void setup() override;
  // Applies the settings file when it changed on disk.
  void update() override;
  // The status window: gradient, title, settings, hints and the last message
  // with its new-message marker.
  void draw() override;
  void windowResized(int width, int height) override;
  // "S" or "s" saves the settings file; every other key does nothing.
  void keyPressed(int key) override;
  void mouseMoved(int x, int y) override;
  void mouseDragged(int x, int y, int button) override;
  void mousePressed(int x, int y, int button) override;
  void mouseReleased(int x, int y, int button) override;

 private:
  // One frame's contents of the status window, and what draw() keeps from
  // frame to frame (TramontelApp.cpp).
  struct StatusView;
  struct WindowState;

  // "S": saves the settings to the file in use, reading it first when it
  // changed on disk since it was last read or written (or a per-user file
  // appeared), then watches it afresh.
  void saveSettings();
  // Watches the file "S" writes, even before it or its folder exists, and
  // reads it when it changed before the watch was in place.
  void watchSettings();
  // The MAPPINGS and OSC_UNMAPPED settings: a new mapping file is watched
  // and read, no file puts no rules in force. Main thread.
  void applyMappings();
  // Reads the mapping file again (at start and after each change on disk):
  // says its skipped lines and puts its rules in force; a file that cannot
  // be read is said once, and the rules in force stay.
  void readMappings();
  // Says each rule whose `to=` names none of the destinations.
  void checkMappingDestinations();
  // After a change on disk reported by the watcher: readSettingsIfChanged().
  void reloadSettings();
  // Reads the settings file again when it is not what was last read or
  // written there (the per-user file once it appears) and applies it, as a
  // fresh start with it would.
  void readSettingsIfChanged();
  // Hands the settings held to the converter and the registry: the channel
  // filter at once; the format, the destination and the MIDI device when
  // they differ from the ones in use; then the return path's.
  void applySettings();
  // The return path's settings (OSC input, MIDI output, echo window): makes
  // the OSC input the first time it is switched on, and applies what
  // differs from what is in use. `started`: the MIDI device is open (the
  // OSC input listens only then, so that its first messages find an output).
  void applyReturnSettings(bool started);
  // What this frame of the status window shows; steps the new-message
  // marker on.
  void makeView(StatusView& view);
  // The return path's lines of the window: where OSC input is received and
  // where it goes, and the last message played; both empty while it is off.
  void returnTexts(char* where, char* last, std::size_t size);
  // The small status lines: the MIDI device in use (or that there is none;
  // with several, the aliases of those in use),
  // and what keeps messages from their destination (empty when nothing).
  std::string deviceText();
  std::string problemText();
  // With several OSC destinations: says on the console each one that gets
  // into trouble (or out of it), and makes the window's line of the
  // destinations (their count and those in trouble). Once per frame.
  void followDestinations();

  TramontelConfig config;
  // The mapping rules in force, which the converter and the OSC input use;
  // made before them and gone after them.
  TramontelMappings mappings;
  TramontelConverter converter;
  ofTrueTypeFont textFont;   // 14 px, every line but the title
  ofTrueTypeFont titleFont;  // 32 px, the title
  ofTrueTypeFont statusFont; // 10 px, the device and problem lines
  std::string commandLineSettingsFile;
  TramontelSettingsLocation settingsLocation;
  ofxConfigFileWatcher settingsWatcher;
  // The mapping file: the MAPPINGS value in use, the file it names, its
  // watch, the failure said last (said once) and the window's line.
  std::string appliedMappings;
  std::string mappingsFile;
  ofxConfigFileWatcher mappingsWatcher;
  std::string saidMappingsFailure;
  std::string shownMappings;
  std::string appliedUnmapped;
  // The settings the converter was last given.
  std::string appliedFormat;
  std::string appliedDevice;
  std::string appliedHost;
  int appliedPort = 0;
  std::string appliedMoreDestinations;
  int appliedDeviceInAddress = 0;
  // The destinations in trouble that the console has been told of (label,
  // why), and the window's line of the destinations (empty with only one).
  std::vector<TramontelDestinations::Trouble> saidTroubles;
  std::string shownDestinations;
  bool destinationsInTrouble = false;
  // The device line, made again only when the device's status changed.
  std::string shownDeviceText;
  unsigned int shownDeviceChanges = 0;
  // What the return path wrote to the controllers: written by the OSC
  // input's threads, read by the converter's echo filter and by the devices
  // when an output opens again. One state (key "") while one device is in
  // use, else one per alias (TramontelControlStates::keyOf()).
  TramontelControlStates controlStates;
  // The program's MIDI devices: the converter and the registry read them.
  // Closed first, in the destructor (after the OSC input, which writes to
  // the first one).
  std::unique_ptr<ofxMidiDevices> midiDevices;
  // The return path's OSC input: made the first time OSC_IN_PORT is set.
  std::unique_ptr<TramontelOscIn> oscIn;
  int appliedInPort = 0;
  std::string appliedInAddress;
  std::string appliedOutDevice;
  int appliedEchoMs = -1;
  std::string shownLastPlayed;  // the last message the return path played
  // What draw() keeps from frame to frame (the marker, the last frame's
  // view). Main thread.
  std::unique_ptr<WindowState> window;
};
