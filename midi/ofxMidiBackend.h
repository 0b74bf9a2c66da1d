#pragma once

#include "ofxMidiHandOff.h"
#include "ofxMidiListener.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ofxMidiIn;

// What ofxMidiDevice needs of a MIDI system: list its sources, connect to it
// and notice it going away and coming back, open one input on a source named
// by the caller for the device's listeners (checked to be connected to that
// very source) and tell whether it still is, and the never-written output
// beside it where the system has one. The device keeps the policy (which
// source, when to switch, its status and console lines); a backend keeps the
// system's port objects and what it must know of them. The MIDI library
// (through ofxMidiIn and ofxMidiOut) stays the one that opens and reads the
// ports.
//
// The MIDI library's errors while choosing at the start and while opening
// reach the caller as the library's RtMidiError (which the device reports on
// the console); everything else a backend reports through its return values
// and prints nothing, except the start-up lines of chooseAtStart and what
// creating a port object prints (ofxMidiSystem: a MIDI system that cannot be
// used).
//
// Implementations: ofxMidiJackBackend and ofxMidiLibraryBackend (create()
// chooses one, once), and the tests' fake. A backend is used by one thread
// at a time: the thread that owns the device's port objects (see
// ofxMidiDevice); it shares nothing with other threads but what its port
// objects share with the MIDI library's thread.
class ofxMidiBackend {
 public:
  struct Sources {
    std::vector<std::string> names;  // in the system's port order
    std::vector<bool> own;           // own[i]: names[i] is this program's own port
    RtMidi::Api api = RtMidi::UNSPECIFIED;  // the system they are ports of
    // On ALSA cards[i]: the sound card names[i] is on (see
    // ofxMidiOwnPorts::alsaCardsOf); empty or shorter elsewhere.
    std::vector<std::string> cards;

    // The device's own name in names[i] (ofxMidiAlias::deviceNameOf on `api`).
    std::string deviceNameOf(std::size_t i) const;
    // What identifies the device of names[i] (ofxMidiAlias::identityOf).
    std::string identityOf(std::size_t i) const;
  };

  enum class OpenResult {
    opened,     // the input is open on the source and delivers to the listeners
    notListed,  // the source is not listed (any more), or no system can be used
    mismatch,   // the input could not be made sure to read that source: let go
  };

  // The output's failure to open: its port number and the library's text.
  struct OutputFailure {
    unsigned int port = 0;
    std::string message;
  };

  // What differs per MIDI system in how an input's messages reach its
  // listeners (see ofxMidiIn, ofxMidiHandOff).
  struct InputOptions {
    // A lone message is delivered on the library's thread only while the
    // last delivery took at most this long (ofxMidiHandOff::start).
    std::chrono::nanoseconds quickDelivery = ofxMidiHandOff::kAnyDelivery;
  };

  // The input options of an input object on the MIDI system `api`, as the
  // backend of that system decides them. Any thread.
  static InputOptions inputOptionsOn(RtMidi::Api api);

  // Creates the MIDI library's input object on the first usable MIDI system
  // (see ofxMidiSystem: prints a system that cannot be used, once per
  // process) and the backend of that system: JACK's when the object is on
  // JACK, or on none while JACK is compiled in (a server may start later);
  // the other systems' otherwise. The object is kept for chooseAtStart.
  static std::unique_ptr<ofxMidiBackend> create();

  // The sources of the first usable MIDI system now, through a port object
  // of the MIDI library made for the call; no sources when none can be used.
  // Prints only what creating that object prints.
  static Sources listSourcesOnce();

  virtual ~ofxMidiBackend() = default;

  // The device's own name in the port name `portName`, a port of the
  // backend's system (ofxMidiAlias::deviceNameOf); for the start's choice,
  // which has no listing (a listing has Sources::deviceNameOf).
  std::string deviceNameOf(const std::string& portName) const;
  // What identifies the device of `portName` (ofxMidiAlias::identityOf).
  std::string identityOf(const std::string& portName) const;

  // Whether a MIDI system could be used when the backend was made, or has
  // been since: by default, whether the backend is on one.
  virtual bool hasSystem() const;

  // The start: chooses the device source for `wantedName` with the console
  // lines of ofxMidiIn::findMyDevicePort, on the object create() made.
  // Returns its name, or empty when there is none. Throws RtMidiError.
  virtual std::string chooseAtStart(const std::string& wantedName) = 0;

  // Connects to the MIDI system when not connected; false when none can be
  // used now. Prints nothing.
  virtual bool connect() = 0;

  // True once the system this backend is connected to has gone away (a JACK
  // server stopped); the caller then closes the input and the output and
  // calls disconnect(), and connect() later reaches the system anew.
  virtual bool hasGoneAway() = 0;
  virtual void disconnect() = 0;

  // The sources now; call after connect() returned true. Throws RtMidiError.
  virtual Sources listSources() = 0;

  // Opens an input on the source named `sourceName` (there is none open),
  // registering `listeners` in order. Right after chooseAtStart the object
  // that chose opens the source it chose; otherwise a fresh object looks the
  // source up and `found` is called with its port number, before the port is
  // opened. The input is made sure to read that very source (a port number
  // may have moved meanwhile); when it cannot be, it is let go: mismatch.
  // Throws the library's RtMidiError when the port cannot be opened (the
  // caller then calls close()).
  virtual OpenResult openInput(const std::string& sourceName,
                               const std::vector<ofxMidiListener*>& listeners,
                               const std::function<void(unsigned int port)>& found) = 0;

  // Whether the open input is still connected to its source: a source that
  // left and came back under the same name between two listings is not.
  virtual bool isStillConnected() = 0;

  // Opens the output on the open input's port number among the
  // destinations (under WinMM, whose two lists do not correspond: on the
  // device's own output, by name), where the system has one that may be
  // opened; returns its failure, when it failed. An output that is not open
  // is not kept.
  virtual std::optional<OutputFailure> openOutput() = 0;

  // Closes the input (nothing is delivered once it returns), then the
  // output. Does nothing for what is not open.
  virtual void close() = 0;

  // The return output: where messages from elsewhere (the OSC input) are
  // written, a destination named by the caller. It is apart from the input
  // and the never-written output: close() leaves it alone.
  //
  // The destinations now, marked; none when no system is connected. Call
  // after connect(). Throws RtMidiError.
  virtual Sources listDestinations() = 0;
  // Opens the return output on the destination `destinationName`, closing
  // one open before; false when it is not listed or the connection cannot
  // be made sure of (nothing is kept). Throws the library's RtMidiError.
  virtual bool openReturnOutput(const std::string& destinationName) = 0;
  // Whether the return output is open and still connected to its
  // destination.
  virtual bool isReturnOutputConnected() = 0;
  // Closes the return output; does nothing when none is open.
  virtual void closeReturnOutput() = 0;
  // Writes one whole MIDI message to the return output; false when none is
  // open or the message could not be handed over. Never blocks on the MIDI
  // system. The caller keeps it from overlapping the three calls above, but
  // may call it from another thread than the one that owns the backend.
  virtual bool writeReturnOutput(const unsigned char* bytes, std::size_t size) = 0;
  // How long after a write the message leaves at the latest (JACK: one
  // period; zero where it leaves at once). Called like writeReturnOutput.
  virtual std::chrono::nanoseconds returnOutputDelay() = 0;

  // Starts following the system's own announcements of ports that come, go
  // or change: `onChange` is then called, on a thread of the backend, after
  // each such change, until the backend is destroyed. Returns false when
  // the system makes no announcements this backend can follow; the caller
  // then lists the sources on a timer. At most once.
  virtual bool followChanges(std::function<void()> onChange) = 0;
  // Whether the announcements are still followed (false once they failed).
  virtual bool followsChanges() const = 0;

 protected:
  // On the system `api` (UNSPECIFIED: none yet).
  explicit ofxMidiBackend(RtMidi::Api api) : api_(api) {}

  // The system of every port object (UNSPECIFIED while there is none: the
  // JACK backend's becomes JACK once a server has answered).
  RtMidi::Api api_;

  // The input object the system was chosen with, from create() until it has
  // opened what it chose at the start, or chose nothing.
  struct StartInput {
    std::unique_ptr<ofxMidiIn> input;
    unsigned int port = 0;  // the port it chose
    std::string name;       // that port's name
  };

  // The start's choice (see chooseAtStart) on `start`, which is let go when
  // it chose nothing. Throws RtMidiError.
  static std::string chooseOn(StartInput& start, const std::string& wantedName);

  // The input object to open `sourceName` with, listeners registered and
  // quiet, and the source's port number in `port`: the start's object when
  // it chose that source (it is taken), else a fresh one on `api` that looks
  // the source up and hands its number to `found`. Null when the source is
  // not listed or no system can be used. Throws RtMidiError.
  static std::unique_ptr<ofxMidiIn> inputFor(StartInput& start, RtMidi::Api api,
                                             const std::string& sourceName,
                                             const std::vector<ofxMidiListener*>& listeners,
                                             const std::function<void(unsigned int port)>& found,
                                             unsigned int& port);

  // `names` of the system `api` with this program's own ports marked.
  static Sources marked(RtMidi::Api api, std::vector<std::string> names);
};
