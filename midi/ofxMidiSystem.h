#pragma once

#include "ofxMidiJackSession.h"
#include "ofxMidiLibraryReport.h"

#include <rtmidi/RtMidi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// The life of the MIDI library's port objects: which MIDI system (the
// library's compiled API) a new one is made on, and each step of its life
// that concerns that system (made, its port opened and closed, destroyed).
// An object on JACK is one of the process's JACK clients: it is made and
// destroyed through ofxMidiJackSession, and its port changes are the
// session's graph changes.
//
// Workaround for RtMidi 5.0.0: the library's own default choice (a port
// object made on RtMidi::UNSPECIFIED) gives up with an error as soon as its
// first system (ALSA on Linux) cannot be opened, without trying the next one
// (JACK). Here the compiled systems are tried in the library's order, like
// the library does when nothing fails: the first one that lists at least one
// port wins; otherwise the first one that works, even with no ports, is kept.
// A system that cannot be used (its client cannot be created, or it warns
// while counting ports, as JACK does when no server runs) is reported once
// per process on standard output with the library's error text, remembered
// as unusable and not tried again by later port objects of the process.
// When no system can be used, that is reported once as well and the caller
// gets no object. The trying can go once the library's default choice
// passes over a system whose object cannot be made (RtMidiIn's and
// RtMidiOut's constructors); the record of unusable systems and its console
// line would stay. JACK is passed over, without a report, while clients of a
// stopped JACK server are still open (ofxMidiJackSession). Retries on a
// given system (createInput/createOutput with an API) bypass that record and
// print nothing.
//
// Owns only the record of unusable systems (guarded by a mutex). Any thread
// may create port objects; the other calls on the thread that owns the
// object.
class ofxMidiSystem {
 public:
  // Returns an input object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiIn> createInput(const std::string& clientName);

  // Returns an output object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiOut> createOutput(const std::string& clientName);

  // An input or output object on the system `api` only, or null when it
  // cannot be created there (or when `api` is JACK and clients of a stopped
  // server are still open). Prints nothing and leaves the record of
  // unusable systems alone: for retries. Never throws the library's errors.
  static std::unique_ptr<RtMidiIn> createInput(const std::string& clientName, RtMidi::Api api);
  static std::unique_ptr<RtMidiOut> createOutput(const std::string& clientName, RtMidi::Api api);

  // The check both port objects make before opening: prints
  // "No ports available!" when `numPorts` is 0 and "The selected port is not
  // available" when `port` is not below it (unless the thread is quiet), and
  // returns whether `port` may be opened.
  static bool isPortOpenable(unsigned int port, unsigned int numPorts);

  // Takes over a port object just created: routes the library's messages of
  // `port` into `report` (which must outlive the port object) and returns
  // its port count, 0 when counting fails.
  static unsigned int adopt(RtMidi& port, ofxMidiLibraryReport& report);

  // Opens port `number` of a port object, naming this program's port
  // `portName`; raises what the library raises.
  template <class Port>
  static void openPort(Port& port, unsigned int number, const std::string& portName) {
    changePorts(port.getCurrentApi(), [&] { port.openPort(number, portName); });
  }

  // Makes an input port named `portName` without connecting it (the
  // library's virtual port); raises what the library raises.
  static void openVirtualPort(RtMidiIn& port, const std::string& portName) {
    changePorts(port.getCurrentApi(), [&] { port.openVirtualPort(portName); });
  }

  // Closes the port of a port object when `opened` says one was opened (the
  // library's isPortOpen() stays false for a port made by openVirtualPort,
  // which must be closed all the same); raises what the library raises.
  template <class Port>
  static void closePort(Port& port, bool opened) {
    if (opened) changePorts(port.getCurrentApi(), [&] { port.closePort(); });
  }

  // Whether `api` has been found unusable (and is no longer tried).
  static bool isUnusable(RtMidi::Api api);

  // Destroys a port object made here (null: nothing).
  template <class Port>
  static void release(std::unique_ptr<Port> port) {
    if (port && port->getCurrentApi() == RtMidi::UNIX_JACK) {
      ofxMidiJackSession::instance().closeLibraryClient(std::move(port));
    }
  }

 private:
  // Runs `change` of a port of an object on `api`: on JACK as one of the
  // session's port changes.
  static void changePorts(RtMidi::Api api, const std::function<void()>& change);

  template <class Port>
  static std::unique_ptr<Port> create(const std::string& clientName);
  template <class Port>
  static std::unique_ptr<Port> createOn(const std::string& clientName, RtMidi::Api api);
  // The library's object on `api`, or null on JACK while clients of a
  // stopped server are still open; throws the library's errors.
  template <class Port>
  static std::unique_ptr<Port> makePort(RtMidi::Api api, const std::string& clientName);

  // Counts the ports of a freshly created object with its warnings routed to
  // `warning`; returns false when the library warned (the system is unusable).
  template <class Port>
  static bool countPorts(Port& port, unsigned int& count, std::string& warning);

  static void markUnusable(RtMidi::Api api, const std::string& errorText);
  static void reportNoSystem();

  static std::mutex mutex_;
  static std::set<RtMidi::Api> unusable_;  // guarded by mutex_
  static bool noSystemReported_;           // guarded by mutex_
};
