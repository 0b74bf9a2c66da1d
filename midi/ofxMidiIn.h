#pragma once

#include "ofEvent.h"
#include "ofxMidiEventArgs.h"
#include "ofxMidiHandOff.h"
#include "ofxMidiListener.h"

#include <rtmidi/RtMidi.h>

#include "ofxMidiSystem.h"

class ofxMidiJackInput;
class ofxMidiAlsaInput;

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The MIDI library's message callback for ofxMidiIn: `userData` is the
// ofxMidiIn that registered it in openPort. Forwards the time value and the
// bytes to that object's delivery thread (see ofxMidiHandOff) and does
// nothing else. Runs on the MIDI library's thread.
void ofxMidiInCallback(double deltatime, std::vector<unsigned char>* message,
                       void* userData);

// One MIDI input: lists the system's MIDI sources, picks the preferred device
// by port name, opens one source and decodes every message it sends into an
// ofxMidiEventArgs handed to the registered listeners.
//
// Owns the MIDI library's input object (one client connection named
// "RtMidi Input Client"), or under JACK this program's own JACK input of
// that name instead (ofxMidiJackInput: the library's JACK input hands
// messages over twice), and the listener list. On ALSA the library's object
// only lists: an open port is this process's one ALSA input (shared with
// every other open ofxMidiIn, see ofxMidiAlsaInput) subscribed to the
// source, and the library's object is let go once it is. Threads: construction, port
// listing, opening and destruction on one owning thread (the main thread in
// the program); the MIDI library's thread (under JACK the JACK input's
// reader thread) queues each message
// for the input's own delivery thread, where the listeners run, or delivers
// a lone message itself (see ofxMidiHandOff);
// manageNewMessage on any one thread at a time (the delivery thread, or a
// caller that feeds messages in by hand); addListener and setVerbose on any
// thread. The listener list is
// guarded by newMessageEvent's own mutex, `verbose` and the delivery gate by
// deliveryMutex_.
//
// Errors of the outside world: when no MIDI system can be used, the object
// still works, with no ports (see isAvailable). The MIDI library's errors
// from getPortNames, findPortByName, findMyDevicePort, listPorts and openPort
// (a device that went away after construction, a port that cannot be created
// or connected) are not caught here: the library's RtMidiError reaches the
// caller, which reports it and carries on. The library's warnings are printed
// as one line "ofxMidi: <text>" on standard output (see ofxMidiLibraryReport).
class ofxMidiIn {
 public:
  // Creates the library's input object on the first usable MIDI system (see
  // ofxMidiSystem) and counts the sources once. Prints nothing unless a MIDI
  // system cannot be used. Never throws the library's errors.
  ofxMidiIn();

  // Creates the library's input object on the MIDI system `api` only, for
  // retries: prints nothing, and has no ports (isAvailable false) when that
  // system cannot be used now. Never throws the library's errors.
  explicit ofxMidiIn(RtMidi::Api api);

  // Stops delivery, closes the port if one is open, drops the registrations
  // (the listener objects are not touched) and ends the client connection.
  // Once it has returned, no listener of this object is called any more; it
  // waits for a dispatch under way to finish. Must not be called from one of
  // this object's listeners, nor while holding a lock that they take.
  virtual ~ofxMidiIn();

  ofxMidiIn(const ofxMidiIn&) = delete;
  ofxMidiIn& operator=(const ofxMidiIn&) = delete;

  // False when no MIDI system could be used at construction: the object then
  // has 0 ports and never delivers anything.
  bool isAvailable() const;

  // The MIDI system of the library's object; RtMidi::UNSPECIFIED when none
  // could be used.
  RtMidi::Api getApi() const;

  // The names of the sources the library lists now, in port order, counted
  // afresh: the port count that listPorts, findPortByName, findMyDevicePort
  // and openPort use becomes this list's size. Prints nothing but the
  // library's warnings. Throws RtMidiError when the library fails.
  std::vector<std::string> getPortNames();

  // The library's name of port `port` now. Throws RtMidiError when the
  // library fails.
  std::string getPortName(unsigned int port);

  // When set, the not-found diagnostics of device selection and a dump of
  // every incoming message are printed. Off after construction. Any thread.
  void setVerbose(bool verbose);

  // Prints "ofxMidiIn: N ports available " and one "i: name" line per port.
  // Throws RtMidiError when the library refuses a port number.
  void listPorts();

  // The first port whose name contains `name` (case-sensitive), announced on
  // standard output, or -1. `name` must not be null. Throws RtMidiError when
  // the library refuses a port number.
  int findPortByName(const char* name);

  // The lines of a device choice, written here once: "ofxMidiIn: Best
  // device : [name] port N" (returns `port`), and the wanted name that
  // matches no port. Any thread.
  static int announceBestDevice(const std::string& portName, int port);
  static void reportWantedNameMissed(const std::string& wantedName);

  // findMyDevicePort(wantedName) with no wanted name.
  int findMyDevicePort();

  // The device port by the rule of ofxMidiPortChoice, announced on standard
  // output: with a wanted name (compared without regard to case) that a port
  // contains, that port ("ofxMidiIn: Best device : [name] port N"); a wanted
  // name that matches nothing is reported in one line. Then the first port
  // matching, in this order of preference, "nanoKONTROL", "nanoPAD",
  // "nanoKEY", "KONTROL" (announced likewise). When none does: prints the
  // port list, then announces the first real source (not this program's
  // own port, not a "Midi Through" port) and returns it, or prints
  // "ofxMidiIn: no MIDI device yet" and returns -1 when there is none; the
  // caller then opens nothing. With `verbose`, each missed model and
  // "ofxMidiIn: No devices found! Let's use the first..." are printed too.
  // Throws RtMidiError like findPortByName.
  int findMyDevicePort(const std::string& wantedName);

  // Opens source number `port` and starts delivery to the listeners, nothing
  // filtered out. Prints "No ports available!" when there are no ports and
  // "The selected port is not available" when `port` is out of range, and
  // leaves the object closed. Throws RtMidiError when the library cannot open
  // the port (currentPort then already holds `port`); on ALSA with the
  // library's own words and kinds of error, INVALID_PARAMETER when the
  // number names no source any more. Call at most once. An ALSA input once
  // open lists no ports.
  void openPort(unsigned int port);

  // The name of this program's input port, under its client's name.
  static constexpr const char* kPortName = "RtMidi Input";

  // Opens this program's input port (kPortName) without connecting it
  // to any source, and starts delivery: for a caller that connects a source
  // to it by name (under JACK). Throws RtMidiError when the library cannot
  // make the port. Only with a MIDI system (isAvailable); at most once.
  void openUnconnectedPort();

  // The full name of this program's input port under JACK once it is open
  // ("RtMidi Input Client:RtMidi Input", or under the client name the
  // server gave); empty elsewhere.
  std::string ownJackPortName() const;

  // Registers `listener` (not null) for every message from now on; a listener
  // registered again moves to the end of the list and is still called once
  // per message. May be called from any thread, also from inside a listener:
  // a listener added during a dispatch is first called for the next message.
  // The listener must stay usable until this object has been destroyed.
  void addListener(ofxMidiListener* listener);

  // Prints the optional dump, decodes one message and calls every listener in
  // registration order with the record, on the calling thread. The input's
  // delivery thread calls it for each message of the open port; an empty
  // message produces no event. Does nothing once destruction has begun.
  void manageNewMessage(double deltatime, std::vector<unsigned char>* message);

  // The listener list; enabled and empty after construction.
  ofEvent<ofxMidiEventArgs> newMessageEvent;

 protected:
  std::unique_ptr<RtMidiIn> rtMidiIn;  // null under JACK and when no MIDI system can be used
  unsigned int numPorts;               // counted once, at construction
  unsigned int currentPort;            // accepted by the last openPort
  bool verbose;                        // guarded by deliveryMutex_

 private:
  // Takes over the library's object (null when no MIDI system can be used);
  // one on JACK is let go for this program's own JACK input, as is
  // `onJack` without one.
  ofxMidiIn(std::unique_ptr<RtMidiIn> library, bool onJack);

  // Destroys the JACK input where JACK is built in (elsewhere there is none).
  struct JackInputDeleter {
    void operator()(ofxMidiJackInput* input) const;
  };
  // This program's own JACK input, instead of rtMidiIn under JACK.
  std::unique_ptr<ofxMidiJackInput, JackInputDeleter> jackInput_;
  // The names of the numPorts ports counted last. Throws RtMidiError.
  std::vector<std::string> countedPortNames();
  void printPortList(const std::vector<std::string>& names);
  bool isVerbose();
  // After the library opened the port: throws its error, or hands the
  // callback to the library. Under JACK opens the JACK input's port
  // instead, and throws `jackRefusal` as the library's error when the
  // server refuses it.
  void startDelivery(const char* jackRefusal);
  // Starts the delivery thread with the options of the input's system.
  void startHandOff();

  // On ALSA: subscribes the process's ALSA input to the source now listed
  // as currentPort and lets the library's object go. Throws RtMidiError.
  void openAlsaPort();
  // The process's ALSA input while this object's source is subscribed to
  // it, and that source's address: owning thread.
  std::shared_ptr<ofxMidiAlsaInput> alsaInput_;
  int alsaClient_ = -1;
  int alsaPort_ = -1;
  std::uint64_t alsaTicket_ = 0;

  // The library's errors of the owning thread's last call.
  ofxMidiLibraryReport libraryReport_;
  // openPort or openUnconnectedPort was called (closing a port the library
  // did not make is harmless): owning thread.
  bool portOpened_ = false;

  // manageNewMessage's work, for either thread that delivers.
  void deliver(double deltatime, const std::vector<unsigned char>& message);
  void decodeAndDispatch(double deltatime, const std::vector<unsigned char>& message,
                         bool dump);

  // Started before the callback is handed to the library (and published
  // with it, see openedPorts_).
  ofxMidiHandOff handOff_;

  // The delivery gate: the destructor sets `closing_` and waits until no
  // dispatch is under way, without any lock held while listeners run.
  std::mutex deliveryMutex_;
  std::condition_variable deliveryDone_;
  bool closing_ = false;                // guarded by deliveryMutex_
  unsigned int dispatching_ = 0;        // guarded by deliveryMutex_
  std::thread::id deliveringThread_;    // guarded by deliveryMutex_

  // Counts opened ports process-wide; its release in startDelivery and
  // acquire in ofxMidiInCallback carry the object over to the MIDI library's
  // thread (the workaround described there).
  static std::atomic<unsigned int> openedPorts_;
  friend void ofxMidiInCallback(double, std::vector<unsigned char>*, void*);
};
