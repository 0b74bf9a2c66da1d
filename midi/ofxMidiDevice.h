#pragma once

#include "ofxMidiAliasStamp.h"
#include "ofxMidiBackend.h"
#include "ofxMidiDeviceGroup.h"
#include "ofxMidiListener.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiReturnOutput.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
// ports, as ofxMidiOwnPorts tells them, never). The input is opened for the
// port's name and made sure to read that very port, not one that took its
// number meanwhile (see the backends); one that cannot be made sure of is let
// go and tried again on the next round, never kept.
// Then an output is opened beside it where the system has one (its failure
// never closes the input). The MIDI library gives no notification of ports
// that come and go, so a thread of this object lists the input ports again
// shortly after the backend reports a change (ALSA announces every port
// that comes or goes; a round every kAnnouncedRoundInterval all the same), or
// else about once a second (a timed wait, nothing else in between), and:
// - when the device in use is no longer listed, or no longer connected (it
//   left and came back under the same name between two rounds): closes the
//   input (nothing is delivered afterwards) and the output;
// - when a port appears that the rule takes (also when there was none at
//   start), or a port that the rule ranks better than the one in use: opens it,
//   so a device unplugged and plugged in again is reopened;
// - when the MIDI system goes away (the JACK server stops): closes everything
//   it holds on it and, once the system answers again, connects to it anew;
// - after setWantedName: chooses again, switching when the choice changes.
// The system's port objects are a backend's (ofxMidiBackend), chosen once,
// when the device opens: ofxMidiJackBackend lists and connects through a
// passive client of its own, ofxMidiLibraryBackend lists through an input
// object that is never opened. Each input's messages reach the listeners
// through its own delivery thread (ofxMidiHandOff). This class keeps the policy only
// (choose, follow, status, console lines) and talks to the system through
// the backend; tests give it a fake one and run its rounds with runRound().
//
// Ports are never open twice at once: the old input is destroyed (which waits
// for a dispatch under way) before a new one is opened, so the listener never
// gets a message twice, and none once the destructor has returned. The MIDI
// thread's path is that of ofxMidiIn, unchanged.
//
// A device may be one of several (ofxMidiDevices): they share an
// ofxMidiDeviceGroup, never open the same port, and each names itself by an
// alias made from its device's name (given to every message it delivers,
// see ofxMidiAliasStamp). With several, a device takes only the ports its
// wanted name matches ("*": every real source), never switches to a better
// one nor, after setWantedName, away from one the new name still takes, and opens its first port in a round at open() rather than with the
// start-up lines.
//
// Console: open() prints the start-up lines of ofxMidiIn::findMyDevicePort.
// An object that announces hot-plug prints one line when the device is gone
// ("ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back"), the
// "ofxMidiIn: Best device : [%s] port %d" line and
// "ofxMidiIn: MIDI device [%s] opened" when it opens one, a wanted name that
// matches nothing after setWantedName, and a port that cannot be opened (once
// per port); one that does not announce prints nothing after open().
//
// Owns the backend (and through it the MIDI input and output objects and the
// listing means) and the return output on it (ofxMidiReturnOutput). Threads: construction, open(), setWantedName() and
// destruction on the main thread; status() and statusChanges() on any
// thread; the watching thread owns the backend between open() and the
// destructor (on a device without one, the thread that calls runRound());
// the listeners run on each input's delivery thread, or for a lone message
// on the MIDI library's thread (see ofxMidiHandOff). mutex_ guards the wanted
// name and the stop request, statusMutex_ the status; everything else
// belongs to the thread that owns the backend at the time.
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
    std::string alias;     // for inUse and gone: the device's alias (see ofxMidiAlias)
  };

  // A device on `backend` without a watching thread: open() chooses and
  // opens, and each round of watching runs in a call of runRound() (for
  // tests, which drive it round by round). Otherwise as the constructor
  // below.
  ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                std::unique_ptr<ofxMidiBackend> backend);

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

  // Makes this device one of the devices that share `group`. Main thread,
  // before open().
  void joinGroup(std::shared_ptr<ofxMidiDeviceGroup> group);

  // Stops the watching thread without waiting out its interval, then closes
  // the input, then the output, then the backend. Main thread.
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

  // The return output: where messages from elsewhere (the OSC input) are
  // written. Off until enabled; then each round opens it on the output
  // ofxMidiReturnChoice takes for the device in use and `wantedName` (the
  // MIDI_OUT_DEVICE setting; empty: the controller itself), follows that
  // output as it comes and goes, and after each opening calls the handler of
  // onReturnOutputOpened (so that the controller gets its state again).
  // Main thread, before or after open().
  void setReturnOutput(bool enabled, const std::string& wantedName);

  // `handler` is called on the thread that runs the rounds each time the
  // return output has opened. Main thread, before open().
  void onReturnOutputOpened(std::function<void()> handler);

  // Writes one whole MIDI message to the return output; false when none is
  // open. Waits only for another write or for the output being opened or
  // closed, never for the MIDI system. Any thread but the MIDI library's.
  bool writeToReturnOutput(const unsigned char* bytes, std::size_t size);

  // How long after writeToReturnOutput() a message leaves at the latest
  // (under JACK one period; zero when none is open). Any thread but the
  // MIDI library's.
  std::chrono::nanoseconds returnOutputDelay();

  // The return output's destination, or empty when none is open. Any thread.
  std::string returnOutputName() const;

  // Stops the watching thread when the device reads no port and no round
  // is under way (none starts afterwards): true when it stopped, and the
  // device may then be destroyed without a port having been opened in the
  // meantime. Main thread, after open().
  bool stopIfIdle();

  // Runs one round of watching at once on the calling thread (choosing again
  // when setWantedName gave a name since the last round). Only on a device
  // made on a backend, after open(); on the thread that called open().
  void runRound();

 private:
  // The watching thread's loop: a round (roundWith) on each announced
  // change, wanted name or timer, until the destructor stops it.
  void runRounds();
  // The return output's part of a round: opens, keeps or closes it.
  void followReturnOutput();
  // Takes the wanted name (and whether it changed) under `lock` and runs
  // followInput() and followReturnOutput() without it.
  void roundWith(std::unique_lock<std::mutex>& lock);
  // The input's part of a round: list the ports, react to what changed.
  void followInput(const std::string& wantedName, bool choosingAgain);
  // The sources now, connecting to the MIDI system when needed; false when
  // no system can be used.
  bool listSources(ofxMidiBackend::Sources& sources);
  // Closes everything held on a MIDI system that went away.
  void leaveGoneSystem();
  // Announces that the device in use has gone, closes it, status gone.
  void closeGoneDevice();
  // Opens the input then the output on `portName` (claimed in the group),
  // with the lines of a round, or `atStart` with none but a failure's (the
  // choice printed the start-up lines); returns false when the port is no
  // longer listed, could not be made sure of or cannot be opened.
  bool openDevice(const std::string& portName, const std::string& deviceName, const std::string& identity,
                  bool atStart);
  // Opens the input on `portName` (`found` gets its port number before the
  // opening); false when it is not listed or could not be made sure of
  // (nothing is kept). Throws the library's errors.
  bool openInput(const std::string& portName, const std::function<void(unsigned int)>& found);
  // Opens the output beside the input; reports a failure when `report`.
  void openOutput(bool report);
  // Closes the input, then the output.
  void closeDevice();
  void reportOpenFailure(const std::string& portName, const RtMidiError& error);
  void setStatus(State state, const std::string& portName, const std::string& alias = std::string());
  // The port the rule takes among `sources` for `wantedName`, leaving out
  // this program's own ports and those other devices of the group read
  // (with several devices, only the ports the wanted name matches); -1 for
  // none.
  ofxMidiPortChoice::Choice choose(const ofxMidiBackend::Sources& sources, const std::string& wantedName) const;
  // Claims the port of `choice` (made by choose() on `sources`) for this
  // device (claimedPort_); when another device took it since, chooses again
  // and claims that. -1 for none.
  ofxMidiPortChoice::Choice claimOrChooseAgain(ofxMidiPortChoice::Choice choice, const ofxMidiBackend::Sources& sources,
                                               const std::string& wantedName);
  // Gives the stamp the alias of `deviceName`, numbered in the group for
  // the device `identity` identifies.
  void takeAlias(const std::string& deviceName, const std::string& identity);
  // Lets go of the claimed port and the alias.
  void releaseClaim();
  bool several() const { return group_ && group_->several(); }
  // With several: whether `wantedName` takes the port in use (an edit of
  // the setting that still takes it leaves it open).
  bool takesPortInUse(const std::string& wantedName) const;

  std::vector<ofxMidiListener*> listeners_;  // in order of delivery; set before open()
  // Every input's one listener: the alias, then listeners_ in order.
  ofxMidiAliasStamp stamp_;
  std::shared_ptr<ofxMidiDeviceGroup> group_;  // set before open(); null: alone
  const bool announcesHotPlug_;
  const std::chrono::milliseconds pollInterval_;
  const bool watches_;  // false: the rounds run in runRound()
  // Between two rounds while the backend follows the system's
  // announcements: a safety net for a round that could not open a port,
  // not a listing timer.
  static constexpr std::chrono::seconds kAnnouncedRoundInterval{30};
  // From an announced change to the round it brings.
  static constexpr std::chrono::milliseconds kAnnouncedRoundGap{100};

  // Owned by the thread that owns the port objects (see the class comment).
  std::unique_ptr<ofxMidiBackend> backend_;  // made by open() unless given
  std::string portInUse_;      // the open input's port name; empty while none is open
  std::string refusedPort_;    // failed to open; not tried again while listed
  std::string claimedPort_;    // claimed in the group for the input (being) opened

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string wantedName_;         // guarded by mutex_
  bool wantedNameChanged_ = false; // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  bool inRound_ = false;           // guarded by mutex_: a round runs without it
  bool changeAnnounced_ = false;   // guarded by mutex_: the backend saw ports change
  bool returnEnabled_ = false;     // guarded by mutex_
  std::string returnWantedName_;   // guarded by mutex_
  bool returnChanged_ = false;     // guarded by mutex_: setReturnOutput since the last round

  ofxMidiReturnOutput returnOutput_;  // on backend_ once there is one

  mutable std::mutex statusMutex_;
  Status status_;                  // guarded by statusMutex_
  std::atomic<unsigned int> statusChanges_{0};

  std::thread watcher_;
};
