#pragma once

#include "ofxMidiSystem.h"

#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>
#include <vector>

// One MIDI output: counts the system's MIDI destinations and opens one. The
// device's output beside its input is opened and never written to; the
// return output (messages from the OSC input) is written with sendMessage.
//
// Owns the MIDI library's output object (one client connection named
// "RtMidi Output Client"). Used from one thread at a time (its owner, or a
// writer its owner serialises with); it shares nothing else with other
// threads.
//
// Errors of the outside world: when no MIDI system can be used, the object
// still works, with no ports (see isAvailable). The library's RtMidiError
// from openPort (a port that cannot be created or connected) reaches the
// caller, which reports it and carries on. The library's warnings are
// printed as one line "ofxMidi: <text>" on standard output (see ofxMidiLibraryReport).
class ofxMidiOut {
 public:
  // Creates the library's output object on the first usable MIDI system (see
  // ofxMidiSystem) and counts the destinations once. Never throws the
  // library's errors.
  ofxMidiOut();

  // Creates the library's output object on the MIDI system `api` only, for
  // retries: prints nothing, and has no ports (isAvailable false) when that
  // system cannot be used now. Never throws the library's errors.
  explicit ofxMidiOut(RtMidi::Api api);

  // Closes the port if one is open and ends the client connection.
  virtual ~ofxMidiOut();

  ofxMidiOut(const ofxMidiOut&) = delete;
  ofxMidiOut& operator=(const ofxMidiOut&) = delete;

  // False when no MIDI system could be used at construction: the object then
  // has 0 ports.
  bool isAvailable() const;

  // The library's name of destination `port` now; empty when no MIDI system
  // can be used or `port` is not below the count taken at construction.
  // Throws RtMidiError when the library fails.
  std::string getPortName(unsigned int port);

  // The names of the destinations now (not the count taken at
  // construction); empty when no MIDI system can be used. Throws RtMidiError
  // when the library fails.
  std::vector<std::string> getPortNames();

  // Writes one whole MIDI message to the open port; false when none is open
  // or the library refused it. Never throws.
  bool sendMessage(const unsigned char* bytes, std::size_t size);

  // Whether a port is open (openPort succeeded).
  bool isOpen() const;

  // Stores the flag; nothing reads it.
  void setVerbose(bool verbose);

  // Opens destination number `port`. Prints "No ports available!" when there
  // are no ports and "The selected port is not available" when `port` is out
  // of range (the count taken at construction, or at the last
  // getPortNames), and leaves the object closed. Throws RtMidiError when the
  // library cannot open the port (currentPort then already holds `port`).
  // Call at most once.
  void openPort(unsigned int port);

 protected:
  std::unique_ptr<RtMidiOut> rtMidiOut;  // null when no MIDI system can be used
  unsigned int numPorts;                 // counted once, at construction
  unsigned int currentPort;              // accepted by the last openPort
  bool verbose;

 private:
  // Takes over the library's object (null when no MIDI system can be used).
  explicit ofxMidiOut(std::unique_ptr<RtMidiOut> library);

  // The library's errors of the last call.
  ofxMidiLibraryReport libraryReport_;
};
