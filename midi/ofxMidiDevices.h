#pragma once

#include "ofxMidiBackend.h"
#include "ofxMidiDevice.h"
#include "ofxMidiDeviceGroup.h"
#include "ofxMidiListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

// The program's MIDI devices, as the MIDI_DEVICE setting names them:
// - one name (or none): one device, chosen and followed as ofxMidiDevice
//   does, exactly as with a single controller;
// - several names separated by commas (each a part of a port name, any
//   case; blanks around them do not count): one device per name, in that
//   order, each taking only a port its name matches and no port another
//   one reads (two equal names: two such devices);
// - "*" (alone, or after names): every real source besides those named,
//   neither Midi Through nor this program's own ports. One device more than
//   are in use is kept waiting, so that a controller plugged in is opened.
// Every device delivers each message to the listeners, in their order, with
// its alias (ofxMidiEventArgs::device). The return path (OSC to MIDI) goes
// to the output of the device whose alias is asked for, by default the first
// device's (which MIDI_OUT_DEVICE may name; every other device plays to its
// own controller).
//
// Threads: everything on the main thread but writeToReturnOutput(),
// returnOutputDelay(), returnOutputName(), firstAlias() and several(), which
// any thread but the MIDI library's may call; the devices run their rounds
// on threads of their own.
// devicesMutex_ guards the list of devices against those calls; the main
// thread is the only one that changes it.
class ofxMidiDevices {
 public:
  using BackendMaker = std::function<std::unique_ptr<ofxMidiBackend>()>;

  // `listeners` get every message, in this order; they must stay usable
  // until this object has been destroyed. Opens nothing.
  explicit ofxMidiDevices(std::vector<ofxMidiListener*> listeners);
  // For tests: each device is made on a backend from `makeBackend`, without
  // a watching thread; runRound() runs a round of every device.
  ofxMidiDevices(std::vector<ofxMidiListener*> listeners, BackendMaker makeBackend);
  // Closes every device, the last one first (close()).
  ~ofxMidiDevices();
  ofxMidiDevices(const ofxMidiDevices&) = delete;
  ofxMidiDevices& operator=(const ofxMidiDevices&) = delete;

  // The items of a MIDI_DEVICE setting: the names separated by commas,
  // without the blanks around them, empty ones left out.
  static std::vector<std::string> itemsOf(const std::string& setting);
  // Whether `setting` names more than one device, or "*".
  static bool namesSeveral(const std::string& setting);

  // Makes and opens the devices of `setting`. Once.
  void open(const std::string& setting);
  // The setting changed: one device chooses again (as
  // ofxMidiDevice::setWantedName does); from several to several, the
  // devices the new setting still takes stay open and untouched, only those
  // it no longer takes close and only new ones open; from one to several or
  // back, they are all made and opened anew.
  void setWanted(const std::string& setting);
  // Closes every device, the last one first: nothing is delivered or
  // opened once it returns, and every device's thread has ended.
  void close();
  // Once per frame: with "*", keeps one device waiting beside those in use.
  void update();
  // Tests: one round of every device, then update().
  void runRound();

  // The devices' statuses, in order (at least one after open()).
  std::vector<ofxMidiDevice::Status> statuses() const;
  // Changes at every change of statuses(). One load per device.
  unsigned int statusChanges() const;
  // Whether the setting in use names several devices. Any thread.
  bool several() const { return several_.load(); }
  // The first device's alias; empty while it reads no port. Any thread.
  std::string firstAlias() const;
  // Whether a device has the alias `alias`, in use or gone. Any thread.
  bool knowsAlias(const std::string& alias) const;

  // The return outputs (see ofxMidiDevice): switched on or off for every
  // device; `wantedName` is the first device's (the others play to their
  // own controllers). Kept when the devices are made anew.
  void setReturnOutput(bool enabled, const std::string& wantedName);
  // `handler` is called with a device's alias (empty while it reads no
  // port) and whether it is the first device, on that device's thread,
  // each time its return output has opened. Before open().
  void onReturnOutputOpened(std::function<void(const std::string& alias, bool first)> handler);
  // Writes to the return output of the device in use whose alias is
  // `device`, or of the first device when `device` is empty; false when
  // there is none or it has no output open.
  bool writeToReturnOutput(const std::string& device, const unsigned char* bytes, std::size_t size);
  // The first device's (see ofxMidiDevice).
  std::chrono::nanoseconds returnOutputDelay();
  std::string returnOutputName() const;

  // For --list-ports: the input ports in order, for each the number of the
  // device (0, 1, ...) that would read it with `setting`, or -1, and the
  // alias it would have (empty for a port that is never read: this
  // program's own, Midi Through). Prints only what creating an input
  // object prints.
  struct PortListing {
    std::vector<std::string> names;
    std::vector<int> device;
    std::vector<std::string> aliases;
  };
  static PortListing listInputPorts(const std::string& setting);
  // The same for the sources `sources`.
  static PortListing choose(const ofxMidiBackend::Sources& sources, const std::string& setting);

 private:
  // The device an alias names: the one in use with that alias, else one
  // that is gone with it (its status keeps the alias); none when no device
  // has it. Under devicesMutex_.
  struct Named {
    ofxMidiDevice* device = nullptr;
    bool inUse = false;
  };
  Named namedBy(const std::string& alias) const;

  // A device for `wantedName`, in the group, not opened.
  std::unique_ptr<ofxMidiDevice> makeDevice(bool first);
  // Makes a device for `wanted`, puts it at `place` in the list, then
  // opens it.
  ofxMidiDevice* openAt(std::size_t place, const std::string& wanted);
  // Makes and opens the devices of `setting`.
  void build(const std::string& setting);
  // From several devices to the several of `setting` (see setWanted).
  void applyDifference(const std::string& setting);
  // With "*": adds a device when none is waiting (true when it opened a
  // port at once), or lets one go when two are.
  bool keepOneWaiting();

  const std::vector<ofxMidiListener*> listeners_;
  const BackendMaker makeBackend_;  // empty: real backends, watching threads
  std::shared_ptr<ofxMidiDeviceGroup> group_;
  std::string setting_;
  bool everySource_ = false;         // the setting has "*"
  std::size_t namedDevices_ = 0;     // devices_[0, namedDevices_) are named
  std::vector<std::string> wanted_;  // each device's wanted name
  mutable std::shared_mutex devicesMutex_;
  std::vector<std::unique_ptr<ofxMidiDevice>> devices_;  // guarded by devicesMutex_ (written on the main thread only)
  unsigned int rebuilds_ = 0;
  bool returnEnabled_ = false;
  std::string returnWantedName_;
  std::function<void(const std::string&, bool)> onReturnOpened_;
  std::atomic<bool> several_{false};
  // The first device, whose return output MIDI_OUT_DEVICE names: written
  // on the main thread, read on the devices' threads.
  std::atomic<const ofxMidiDevice*> firstDevice_{nullptr};
};
