#pragma once

#include "ofxMidiBackend.h"
#include "ofxMidiIn.h"
#include "ofxMidiJackClient.h"
#include "ofxMidiJackInputClient.h"
#include "ofxMidiJackOutput.h"

#include <memory>
#include <string>

// The device's MIDI system when it is JACK (or none yet, with JACK compiled
// in: a server may start later). Lists the sources, connects the input to
// its source and notices a server stop through the process's JACK input
// client (ofxMidiJackInputClient, shared with every other device: one
// client however many controllers); opens the input (ofxMidiIn, on this
// program's own JACK input, ofxMidiJackInput: a port of that client), whose
// messages reach the listeners through the input's own delivery thread
// (ofxMidiHandOff). Makes no never-written output: under JACK the destinations are
// other programs' inputs (the same number as the device's source names an
// unrelated port, which a never-used output would only tie to this program
// in the graph), and the MIDI library's JACK output cannot be destroyed
// safely (a workaround for RtMidi 5.0.0: MidiOutJack's destructor frees the
// buffer that its process callback reads before it closes its client; that
// reason goes with ofxMidiJackOutput's workaround, when the library closes
// the client first; the first reason stays).
//
// The input is opened by name: its port is made unconnected, then connected
// to the source by name, so no port number that may have moved is involved.
//
// Every JACK client it holds is opened and closed through the process's
// ofxMidiJackSession, which also tells when the server has gone away.
//
// Holds the shared client, and owns the input and the object the system was
// chosen with (until the start has used it). Used by one thread at a time, as
// ofxMidiBackend says (the shared client guards its own state); the client's
// notification thread touches only what ofxMidiJackClient says.
class ofxMidiJackBackend : public ofxMidiBackend {
 public:
  // Takes over `startInput` (on JACK or on no system) and takes the shared
  // client, quietly: the device's first input is connected through it.
  explicit ofxMidiJackBackend(std::unique_ptr<ofxMidiIn> startInput);
  // Closes the input, then lets go of the shared client.
  ~ofxMidiJackBackend() override;

  // Whether a new device's system is JACK without trying the systems
  // again: another device reads JACK (its input client is open, its server
  // running) and every system the MIDI library lists before JACK has been
  // found unusable, so the trying (ofxMidiSystem) would choose JACK too,
  // after opening and closing a JACK client of the library's (tens of
  // milliseconds for each of many controllers appearing at once).
  static bool isChosenAlready();

  // The input's JACK reader copies each cycle whole before it is handed
  // on: lone messages on that thread whatever a delivery took.
  static InputOptions inputOptions();

  std::string chooseAtStart(const std::string& wantedName) override;
  bool connect() override;
  bool hasGoneAway() override;
  void disconnect() override;
  Sources listSources() override;
  OpenResult openInput(const std::string& sourceName,
                       const std::vector<ofxMidiListener*>& listeners,
                       const std::function<void(unsigned int port)>& found) override;
  bool isStillConnected() override;
  std::optional<OutputFailure> openOutput() override;
  void close() override;
  Sources listDestinations() override;
  bool openReturnOutput(const std::string& destinationName) override;
  bool isReturnOutputConnected() override;
  void closeReturnOutput() override;
  bool writeReturnOutput(const unsigned char* bytes, std::size_t size) override;
  std::chrono::nanoseconds returnOutputDelay() override;
  bool followChanges(std::function<void()> onChange) override;
  bool followsChanges() const override;

 private:
  // Opens `input`'s port and connects the source `sourceName` to it by
  // name; false when that cannot be done now. Throws the library's errors.
  bool openByName(ofxMidiIn& input, const std::string& sourceName);

  std::shared_ptr<ofxMidiJackInputClient> jack_;  // lists, connects, notices a stop
  StartInput start_;
  std::unique_ptr<ofxMidiIn> input_;
  std::string sourceInUse_;  // the open input's source
  std::string inputPort_;    // the open input's own port, when opened by name
  // The return output: a JACK client of our own rather than the MIDI
  // library's output (see ofxMidiJackOutput), connected by name.
  std::unique_ptr<ofxMidiJackOutput> returnOutput_;
  std::string returnDestination_;
};
