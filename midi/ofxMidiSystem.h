#pragma once

#include <rtmidi/RtMidi.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

// Chooses the MIDI system (the MIDI library's compiled API) for a new port
// object and creates the library's input or output object on it.
//
// The library's own default choice gives up with an error as soon as its
// first system (ALSA on Linux) cannot be opened, without trying the next one
// (JACK). Here the compiled systems are tried in the library's order, like
// the library does when nothing fails: the first one that lists at least one
// port wins; otherwise the first one that works, even with no ports, is kept.
// A system that cannot be used (its client cannot be created, or it warns
// while counting ports, as JACK does when no server runs) is reported once
// per process on standard output with the library's error text, remembered
// as unusable and not tried again by later port objects of the process.
// When no system can be used, that is reported once as well and the caller
// gets no object.
//
// Owns only the process-wide record of unusable systems, guarded by a mutex;
// any thread may create port objects.
class ofxMidiSystem {
 public:
  // Returns an input object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiIn> createInput(const std::string& clientName);

  // Returns an output object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiOut> createOutput(const std::string& clientName);

  // The check both port objects make before opening: prints
  // "No ports available!" when `numPorts` is 0 and "The selected port is not
  // available" when `port` is not below it, and returns whether `port` may be
  // opened.
  static bool isPortOpenable(unsigned int port, unsigned int numPorts);

 private:
  template <class Port>
  static std::unique_ptr<Port> create(const std::string& clientName);

  // Counts the ports of a freshly created object with its warnings routed to
  // `warning`; returns false when the library warned (the system is unusable).
  template <class Port>
  static bool countPorts(Port& port, unsigned int& count, std::string& warning);

  static bool isUnusable(RtMidi::Api api);
  static void markUnusable(RtMidi::Api api, const std::string& errorText);
  static void reportNoSystem();

  static std::mutex mutex_;
  static std::set<RtMidi::Api> unusable_;  // guarded by mutex_
  static bool noSystemReported_;           // guarded by mutex_
};
