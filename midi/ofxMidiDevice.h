#pragma once

#include "ofxMidiIn.h"
#include "ofxMidiJackClient.h"
#include "ofxMidiListener.h"
#include "ofxMidiOut.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The program's MIDI device: opens the device input and an output on it,
// delivers the input's messages to its listeners (the converter, then the
// parameter registry), and follows the device as it comes and goes.
//
//   ofxMidiDevice device(converter, true);  // announces hot-plug
//   device.addListener(registry);
//   device.open(wantedName);               // chooses, opens, starts watching
//   ...
//   device.setWantedName(newName);         // the settings file changed
//   ofxMidiDevice::Status status = device.status();   // each frame
//
// The device is the port that ofxMidiPortChoice takes (this program's own
// ports, as ofxMidiOwnPorts tells them, never). Under JACK the input's port
// is made and then connected to the device's port by name; elsewhere it is
// opened by the number the library lists the port under, then checked to be
// connected to that very port (the number may have moved meanwhile, as ports
// of other programs and of this one come and go); a mismatch is closed and
// tried again on the next round. Then an output is opened on the same port number
// among the outputs, unless that is one of this program's own ports, or the
// system is JACK (see openOutput); an output that is not open is not kept
// (its failure never closes the input). The MIDI library gives no
// notification of ports that come and go, so a thread of this object lists
// the input ports about once a second (a timed wait, nothing else in
// between) and:
// - when the device in use is no longer listed: closes the input (nothing is
//   delivered afterwards) and the output;
// - when a port appears that the rule takes (also when there was none at
//   start), or a port that the rule ranks better than the one in use: opens it,
//   so a device unplugged and plugged in again is reopened;
// - when the JACK server stops: closes everything it holds on that server
//   and, once a server answers again, connects to it anew;
// - after setWantedName: chooses again, switching when the choice changes.
// On JACK it lists through a passive client (ofxMidiJackClient), elsewhere
// through an input object that is never opened.
//
// Under JACK the input's port is made unconnected and then connected to the
// source by name (ofxMidiJackClient::connectPorts), and its messages reach
// the listener through the input's own delivery thread (ofxMidiHandOff).
//
// Ports are never open twice at once: the old input is destroyed (which waits
// for a dispatch under way) before a new one is opened, so the listener never
// gets a message twice, and none once the destructor has returned. The MIDI
// thread's path is that of ofxMidiIn, unchanged.
//
// Console: open() prints the start-up lines of ofxMidiIn::findMyDevicePort.
// An object that announces hot-plug prints one line when the device is gone
// ("ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back"), the
// "ofxMidiIn: Best device : [%s] port %d" line and
// "ofxMidiIn: MIDI device [%s] opened" when it opens one, a wanted name that
// matches nothing after setWantedName, and a port that cannot be opened (once
// per port); one that does not announce prints nothing after open().
//
// Owns the user's MIDI input and output objects and the listing means.
// Threads: construction, open(), setWantedName() and destruction on the main
// thread; status() and statusChanges() on any thread; the watching thread
// owns the port objects between open() and the destructor; the listener runs
// on the MIDI library's thread. mutex_ guards the wanted name and the stop
// request, statusMutex_ the status; everything else belongs to the thread
// that owns the port objects at the time.
class ofxMidiDevice {
 public:
  enum class State {
    notOpened,     // before open()
    noMidiSystem,  // no MIDI system can be used now (no JACK server, say)
    waiting,       // no port that the rule takes
    inUse,         // `portName` is open
    gone,          // `portName` was open and has disappeared
  };

  struct Status {
    State state = State::notOpened;
    std::string portName;  // for inUse and gone
  };

  // The input port names in order and the port the rule would choose for
  // `wantedName` (-1 for none), for a listing of the ports. Prints only what
  // creating an input object prints (a MIDI system that cannot be used).
  struct PortListing {
    std::vector<std::string> names;
    int chosen = -1;
  };
  static PortListing listInputPorts(const std::string& wantedName);

  // `listener` is registered with every input this object opens; it must
  // stay usable until this object has been destroyed. `announcesHotPlug`:
  // whether the hot-plug lines are printed (one user of a process only).
  // `pollInterval`: the time between two listings. Opens nothing.
  ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                std::chrono::milliseconds pollInterval = std::chrono::seconds(1));

  // Adds `listener` after the ones before it: each message reaches the
  // listeners in the order they were given. It must stay usable until this
  // object has been destroyed. Main thread, before open().
  void addListener(ofxMidiListener& listener);

  // Stops the watching thread without waiting out its interval, then closes
  // the input, then the output. Main thread.
  ~ofxMidiDevice();

  ofxMidiDevice(const ofxMidiDevice&) = delete;
  ofxMidiDevice& operator=(const ofxMidiDevice&) = delete;

  // Chooses the device for `wantedName` (empty: none) with the console lines
  // of ofxMidiIn::findMyDevicePort, opens the output, then the input on it
  // (from here on the listener gets messages), and starts watching. Errors of
  // the MIDI library are reported in one console line each and never thrown;
  // without a device it watches for one. Main thread, once.
  void open(const std::string& wantedName);

  // Makes the watching thread choose again for `wantedName` at once
  // (switching device when the choice changes). Main thread, after open().
  void setWantedName(const std::string& wantedName);

  // The device in use, or why there is none. Any thread; takes a mutex for
  // the copy of one short string.
  Status status() const;

  // Grows by one at every change of status(); reading it is one atomic load,
  // for a caller that redraws only on change. Any thread.
  unsigned int statusChanges() const;

 private:
  // The watching thread.
  void watch();
  // One round: list the ports, react to what changed.
  void poll(const std::string& wantedName, bool choosingAgain);
  // The input port names now, connecting to the MIDI system when needed;
  // false when no system can be used.
  bool listPorts(std::vector<std::string>& names);
  // Closes everything held on a stopped JACK server.
  void leaveStoppedJackServer();
  // Announces that the device in use has gone, closes it, status gone.
  void closeGoneDevice();
  // Opens the input then the output on `portName` with a fresh input object;
  // returns false when the port is no longer listed, has moved or cannot be
  // opened.
  bool openDevice(const std::string& portName);
  // Opens the output on output number `port`, once; reports a failure.
  void openOutput(unsigned int port, bool report);
  // Opens `input` (listing `portName` at number `port`) for delivery;
  // false, with the input let go, when the number no
  // longer named `portName`. Throws the library's errors.
  bool openInput(std::unique_ptr<ofxMidiIn> input, unsigned int port, const std::string& portName);
  // Under JACK: opens `input`'s port and connects the source `portName` to
  // it by name; false when that cannot be done now.
  bool openJackInput(ofxMidiIn& input, const std::string& portName);
  // Whether the input is still connected to the port in use: a device that
  // left and came back under the same name between two rounds is not.
  bool isStillConnected();
  // Closes the input, then the output.
  void closeDevice();
  void reportOpenFailure(const std::string& portName, const RtMidiError& error);
  void setStatus(State state, const std::string& portName);

  std::vector<ofxMidiListener*> listeners_;  // in order of delivery; set before open()
  const bool announcesHotPlug_;
  const std::chrono::milliseconds pollInterval_;

  // Owned by the thread that owns the port objects (see the class comment).
  RtMidi::Api api_ = RtMidi::UNSPECIFIED;  // the system of every port object
  bool listsThroughJack_ = false;
  std::unique_ptr<ofxMidiJackClient> jack_;  // JACK: lists, connects, notices a stop
  std::unique_ptr<ofxMidiIn> lister_;        // other systems: lists, never opened
  std::unique_ptr<ofxMidiOut> output_;
  std::unique_ptr<ofxMidiIn> input_;
  std::string portInUse_;      // the open input's port name
  std::string inputPort_;      // JACK: the input's own port
  std::string refusedPort_;    // failed to open; not tried again while listed

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string wantedName_;         // guarded by mutex_
  bool wantedNameChanged_ = false; // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_

  mutable std::mutex statusMutex_;
  Status status_;                  // guarded by statusMutex_
  std::atomic<unsigned int> statusChanges_{0};

  std::thread watcher_;
};
