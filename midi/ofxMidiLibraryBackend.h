#pragma once

#include "ofxMidiAlsaAnnouncements.h"
#include "ofxMidiBackend.h"
#include "ofxMidiIn.h"
#include "ofxMidiOut.h"

#include <memory>
#include <string>

// The device's MIDI system when the MIDI library serves it alone, through
// its own port objects: ALSA on Linux, WinMM on Windows, or no system at all
// (when JACK is not compiled in). Lists the sources through an input object
// of the MIDI library that is never opened, tells this program's own ports
// and the input's subscription through ofxMidiOwnPorts, and opens the input
// and the never-written output with the MIDI library (ofxMidiIn,
// ofxMidiOut), by port number. On ALSA the input is a subscription of the
// process's one ALSA input (ofxMidiAlsaInput) to the source, shared with
// every other device.
//
// The MIDI library opens an ALSA input by the number it lists the source
// under; the number may have moved meanwhile, as ports of other programs and
// of this one come and go. So after opening, the sequencer is asked whether
// an input of this process reads that very source; when none does, the
// input is let go and the device tries again on its next round.
//
// On ALSA it follows the sequencer's announcements (ofxMidiAlsaAnnouncements),
// so the device lists the sources again as soon as a port comes or goes.
//
// Under WinMM the never-written output is the device's own output found by
// name (ofxMidiReturnChoice), not the input's number, and hands itself over
// to the return output when that is to open the same device: a WinMM output
// can be open only once.
//
// Owns the lister, the input, the output, the announcements' client and the
// object the system was chosen with (until the start has used it). Used by
// one thread at a time, as ofxMidiBackend says; the announcements' change
// function runs on their own thread.
class ofxMidiLibraryBackend : public ofxMidiBackend {
 public:
  // Takes over `startInput`, whose system this backend stays on.
  explicit ofxMidiLibraryBackend(std::unique_ptr<ofxMidiIn> startInput);
  // Closes the input, then the output, then the lister.
  ~ofxMidiLibraryBackend() override;

  // On `api` (ALSA, WinMM or none): nothing to mend (this program's ALSA
  // input, ofxMidiAlsaInput, keeps system-exclusive messages whole); a
  // delivery, however slow, loses nothing, as the system keeps each event
  // until it is read (on ALSA in the one input's queue, sized for several
  // devices).
  static InputOptions inputOptionsOn(RtMidi::Api api);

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
  bool followChanges(std::function<void()> onChange) override;
  bool followsChanges() const override;
  Sources listDestinations() override;
  bool openReturnOutput(const std::string& destinationName) override;
  bool isReturnOutputConnected() override;
  void closeReturnOutput() override;
  bool writeReturnOutput(const unsigned char* bytes, std::size_t size) override;
  std::chrono::nanoseconds returnOutputDelay() override;

 private:
  StartInput start_;
  std::unique_ptr<ofxMidiIn> lister_;  // lists, never opened; made by connect()
  std::unique_ptr<ofxMidiIn> input_;
  std::unique_ptr<ofxMidiOut> output_;
  std::string outputDestination_;  // WinMM: the destination output_ is open on
  std::unique_ptr<ofxMidiOut> destinationLister_;  // lists destinations, never opened
  std::unique_ptr<ofxMidiOut> returnOutput_;       // open on returnDestination_
  std::string returnDestination_;
  std::string sourceInUse_;            // the open input's source
  unsigned int inputPortNumber_ = 0;   // the open input's port number
  // Last, so that it goes first: no change is announced to a backend
  // being destroyed.
  std::unique_ptr<ofxMidiAlsaAnnouncements> announcements_;
};
