#include "ofxMidiDevice.h"

#include "ofEscapeControls.h"
#include "ofxMidiAlias.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiReturnChoice.h"
#include "ofxMidiSystem.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace {

bool isListed(const std::vector<std::string>& names, const std::string& portName) {
  return std::find(names.begin(), names.end(), portName) != names.end();
}

// Prints a line of `format` with outside text (a port name, a wanted name)
// in the place of its one %s.
void printLine(const char* format, const std::string& text) {
  std::printf(format, ofEscapeControls(text).c_str());
  std::fflush(stdout);
}

}  // namespace

ofxMidiDevice::ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                             std::chrono::milliseconds pollInterval)
    : listeners_{&listener},
      announcesHotPlug_(announcesHotPlug),
      pollInterval_(pollInterval),
      watches_(true) {
  stamp_.addListener(listener);
}

ofxMidiDevice::ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                             std::unique_ptr<ofxMidiBackend> backend)
    : listeners_{&listener},
      announcesHotPlug_(announcesHotPlug),
      pollInterval_(0),
      watches_(false),
      backend_(std::move(backend)) {
  assert(backend_ && "a device made on a backend needs one");
  stamp_.addListener(listener);
}

void ofxMidiDevice::addListener(ofxMidiListener& listener) {
  assert(!watcher_.joinable() && "listeners are added before open()");
  listeners_.push_back(&listener);
  stamp_.addListener(listener);
}

void ofxMidiDevice::joinGroup(std::shared_ptr<ofxMidiDeviceGroup> group) {
  assert(!watcher_.joinable() && "a device joins its group before open()");
  group_ = std::move(group);
}

ofxMidiDevice::~ofxMidiDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (backend_) {
    closeReturnOutput();
    closeDevice();
  }
  backend_.reset();
}

void ofxMidiDevice::open(const std::string& wantedName) {
  assert(!watcher_.joinable() && "open() is called once");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wantedName_ = wantedName;
    wantedNameChanged_ = false;
  }
  if (!backend_) backend_ = ofxMidiBackend::create();
  if (several()) {
    // One of several: its first port opens as in a round, with a round's
    // lines (the start-up lines list the ports once per device otherwise).
    // The input object the start chooses with is not used then: it goes
    // (under JACK it is a client woken every cycle, for a device that may
    // wait for a port a long time).
    closeDevice();
    ofxMidiSystem::QuietScope quiet(!announcesHotPlug_);
    poll(wantedName, false);
    if (announcesHotPlug_ && portInUse_.empty() && wantedName != ofxMidiDeviceGroup::kEverySource) {
      printLine("ofxMidiIn: no MIDI input matches [%s] of MIDI_DEVICE yet; waiting for it\n", wantedName);
    }
    pollReturnOutput();
    if (watches_) watcher_ = std::thread(&ofxMidiDevice::watch, this);
    return;
  }
  std::string portName;
  try {
    // The choice's lines are the start-up lines: no "Best device" line here.
    portName = backend_->chooseAtStart(wantedName);
    if (!portName.empty() && (!group_ || group_->claim(portName, this))) {
      claimedPort_ = portName;
      takeAlias(backend_->deviceNameOf(portName));
      if (openInput(portName, [](unsigned int) {})) {
        openOutput(true);
        setStatus(State::inUse, portName, stamp_.alias());
      } else {
        releaseClaim();
      }
    }
  } catch (const RtMidiError& error) {
    closeDevice();
    refusedPort_ = portName;
    reportOpenFailure(portName, error);
  }
  if (portInUse_.empty()) setStatus(backend_->hasSystem() ? State::waiting : State::noMidiSystem, "");
  pollReturnOutput();
  if (watches_) watcher_ = std::thread(&ofxMidiDevice::watch, this);
}

void ofxMidiDevice::setWantedName(const std::string& wantedName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wantedName_ = wantedName;
    wantedNameChanged_ = true;
  }
  wake_.notify_all();
}

ofxMidiDevice::Status ofxMidiDevice::status() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

unsigned int ofxMidiDevice::statusChanges() const { return statusChanges_.load(); }

void ofxMidiDevice::pollOnce() {
  assert(!watches_ && backend_ && "rounds run by hand only on a device made on a backend");
  // As on the watching thread.
  ofxMidiSystem::QuietScope quiet(!announcesHotPlug_);
  std::unique_lock<std::mutex> lock(mutex_);
  runRound(lock);
}

void ofxMidiDevice::watch() {
  // A device that does not announce stays quiet, library messages included.
  ofxMidiSystem::QuietScope quiet(!announcesHotPlug_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Rounds run at once when the system announces a change, else on a timer.
  bool announced = false;
  if (backend_) {
    lock.unlock();
    announced = backend_->followChanges([this] {
      {
        std::lock_guard<std::mutex> changeLock(mutex_);
        changeAnnounced_ = true;
      }
      wake_.notify_all();
    });
    lock.lock();
    // What came between the start's listing and the subscription was not
    // announced to it: one round looks.
    if (announced) changeAnnounced_ = true;
  }
  while (!stopping_) {
    const bool followed = announced && backend_->followsChanges();
    wake_.wait_for(lock, followed ? kAnnouncedRoundInterval : pollInterval_,
                   [this] { return stopping_ || wantedNameChanged_ || changeAnnounced_ || returnChanged_; });
    if (stopping_) break;
    if (changeAnnounced_) {
      // A change comes with others (a client, its ports, their
      // subscriptions, and this device's own when a round opens or closes
      // a port): they gather meanwhile, and rounds never follow each other
      // back to back on changes they make themselves.
      wake_.wait_for(lock, kAnnouncedRoundGap, [this] { return stopping_; });
      if (stopping_) break;
      changeAnnounced_ = false;
    }
    runRound(lock);
  }
}

void ofxMidiDevice::runRound(std::unique_lock<std::mutex>& lock) {
  const bool choosingAgain = wantedNameChanged_;
  wantedNameChanged_ = false;
  const std::string wantedName = wantedName_;
  lock.unlock();
  poll(wantedName, choosingAgain);
  pollReturnOutput();
  lock.lock();
}

void ofxMidiDevice::setReturnOutput(bool enabled, const std::string& wantedName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    returnEnabled_ = enabled;
    returnWantedName_ = wantedName;
    returnChanged_ = true;
  }
  wake_.notify_all();
}

void ofxMidiDevice::onReturnOutputOpened(std::function<void()> handler) {
  assert(!watcher_.joinable() && "the handler is given before open()");
  onReturnOpened_ = std::move(handler);
}

bool ofxMidiDevice::writeToReturnOutput(const unsigned char* bytes, std::size_t size) {
  std::lock_guard<std::mutex> lock(returnMutex_);
  return !returnInUse_.empty() && backend_ && backend_->writeReturnOutput(bytes, size);
}

std::chrono::nanoseconds ofxMidiDevice::returnOutputDelay() {
  std::lock_guard<std::mutex> lock(returnMutex_);
  if (returnInUse_.empty() || !backend_) return std::chrono::nanoseconds(0);
  return backend_->returnOutputDelay();
}

std::string ofxMidiDevice::returnOutputName() const {
  std::lock_guard<std::mutex> lock(returnMutex_);
  return returnInUse_;
}

void ofxMidiDevice::pollReturnOutput() {
  bool enabled;
  bool changed;
  std::string wantedName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled = returnEnabled_;
    changed = returnChanged_;
    returnChanged_ = false;
    wantedName = returnWantedName_;
  }
  if (changed) refusedReturn_.clear();
  std::string chosen;
  if (enabled && !backend_->hasGoneAway()) {
    ofxMidiSystem::QuietScope quiet;
    try {
      if (backend_->connect()) {
        const ofxMidiBackend::Sources destinations = backend_->listDestinations();
        const int index = ofxMidiReturnChoice::choose(destinations.api, destinations.names, destinations.own,
                                                      portInUse_, wantedName);
        if (index >= 0) chosen = destinations.names[index];
      }
    } catch (const RtMidiError&) {
      chosen.clear();
    }
  }
  const std::string inUse = returnOutputName();
  if (!inUse.empty()) {
    if (chosen == inUse) {
      std::lock_guard<std::mutex> lock(returnMutex_);
      if (backend_->isReturnOutputConnected()) return;
    }
    if (announcesHotPlug_) {
      printLine(enabled && chosen.empty()
                    ? "ofxMidiOut: MIDI output [%s] is closed; OSC input waits for an output\n"
                    : "ofxMidiOut: MIDI output [%s] is closed\n",
                inUse);
    }
    closeReturnOutput();
  }
  // The controller's own output cannot be found: said once for each input
  // (after "is closed; OSC input waits for an output" it goes without saying).
  const bool noneFound = enabled && wantedName.empty() && !portInUse_.empty() && chosen.empty();
  if (!noneFound) {
    noOutputSaidFor_.clear();
  } else if (noOutputSaidFor_ != portInUse_) {
    if (announcesHotPlug_ && inUse.empty()) {
      printLine("ofxMidiOut: no MIDI output of the device [%s] found; OSC input waits for an output\n",
                portInUse_);
    }
    noOutputSaidFor_ = portInUse_;
  }
  if (chosen.empty() || chosen == refusedReturn_) return;
  bool opened = false;
  try {
    std::lock_guard<std::mutex> lock(returnMutex_);
    opened = backend_->openReturnOutput(chosen);
    if (opened) returnInUse_ = chosen;
  } catch (const RtMidiError& error) {
    closeReturnOutput();
    refusedReturn_ = chosen;
    if (announcesHotPlug_) {
      std::printf("ofxMidiOut: MIDI output [%s] could not be opened: %s\n", ofEscapeControls(chosen).c_str(),
                  ofEscapeControls(error.getMessage()).c_str());
      std::fflush(stdout);
    }
    return;
  }
  if (!opened) return;  // listed no more, or not made sure of: the next round tries again
  if (announcesHotPlug_) printLine("ofxMidiOut: OSC input goes to MIDI output [%s]\n", chosen);
  if (onReturnOpened_) onReturnOpened_();
}

void ofxMidiDevice::closeReturnOutput() {
  std::lock_guard<std::mutex> lock(returnMutex_);
  backend_->closeReturnOutput();
  returnInUse_.clear();
}

void ofxMidiDevice::poll(const std::string& wantedName, bool choosingAgain) {
  if (choosingAgain) refusedPort_.clear();
  if (backend_->hasGoneAway()) leaveGoneSystem();

  ofxMidiBackend::Sources sources;
  bool listed;
  {
    // Listing is routine: nothing of it reaches the console.
    ofxMidiSystem::QuietScope quiet;
    try {
      listed = listSources(sources);
    } catch (const RtMidiError&) {
      listed = false;
    }
  }
  if (!listed) {
    if (status().state != State::gone) setStatus(State::noMidiSystem, "");
    return;
  }
  const std::vector<std::string>& names = sources.names;

  const ofxMidiPortChoice::Choice choice = choose(sources, wantedName);
  if (choosingAgain && announcesHotPlug_ && !wantedName.empty() &&
      choice.rank != ofxMidiPortChoice::kWantedName) {
    printLine("ofxMidiIn: no MIDI input matches MIDI_DEVICE [%s]; choosing as usual\n", wantedName);
  }
  const std::string chosenPort = choice.port >= 0 ? names[choice.port] : std::string();

  if (!portInUse_.empty()) {
    // A device that left and came back (under JACK, or under ALSA with the
    // same client number) between two rounds has the same name, but the
    // input lost its connection to it.
    if (!isListed(names, portInUse_) || !backend_->isStillConnected()) {
      closeGoneDevice();
    } else if (choice.port >= 0 && chosenPort != portInUse_ &&
               (choosingAgain ||
                (!several() && choice.rank < ofxMidiPortChoice::rankOf(portInUse_, wantedName, false)))) {
      closeDevice();  // switching: the old input goes before the new one opens
    } else {
      return;
    }
  }

  if (!isListed(names, refusedPort_)) refusedPort_.clear();
  bool opened = false;
  if (choice.port >= 0 && chosenPort != refusedPort_) {
    // Another device of the group may have taken it since the listing:
    // then the next best.
    const ofxMidiPortChoice::Choice claimed = claimOrChooseAgain(choice, sources, wantedName);
    if (claimed.port >= 0 && names[claimed.port] != refusedPort_) {
      opened = openDevice(names[claimed.port], sources.deviceNameOf(static_cast<std::size_t>(claimed.port)));
    } else {
      releaseClaim();
    }
  }
  // "gone" stays until another device opens.
  if (!opened && status().state != State::gone) setStatus(State::waiting, "");
}

bool ofxMidiDevice::listSources(ofxMidiBackend::Sources& sources) {
  if (!backend_->connect()) return false;
  sources = backend_->listSources();
  return true;
}

void ofxMidiDevice::leaveGoneSystem() {
  // Closing clients of a stopped server makes the JACK library complain.
  ofxMidiSystem::QuietScope quiet;
  if (!portInUse_.empty()) closeGoneDevice();
  closeDevice();
  closeReturnOutput();
  backend_->disconnect();
}

void ofxMidiDevice::closeGoneDevice() {
  if (announcesHotPlug_ && several()) {
    // The alias is made of letters, digits and '_' only.
    printLine(("ofxMidiIn: MIDI device [%s] (alias " + stamp_.alias() +
               ") is gone; waiting for it to come back\n").c_str(),
              portInUse_);
  } else if (announcesHotPlug_) {
    printLine("ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back\n", portInUse_);
  }
  const std::string gonePort = portInUse_;
  const std::string goneAlias = stamp_.alias();
  closeDevice();
  setStatus(State::gone, gonePort, goneAlias);
}

bool ofxMidiDevice::openDevice(const std::string& portName, const std::string& deviceName) {
  takeAlias(deviceName);
  try {
    const auto announceFound = [&](unsigned int port) {
      if (!announcesHotPlug_) return;
      std::printf("ofxMidiIn: Best device : [%s] port %d\n", ofEscapeControls(portName).c_str(),
                  static_cast<int>(port));
    };
    // A port that could not be made sure of is not kept: the next round
    // lists again.
    if (!openInput(portName, announceFound)) {
      releaseClaim();
      return false;
    }
    openOutput(announcesHotPlug_);
  } catch (const RtMidiError& error) {
    closeDevice();
    refusedPort_ = portName;
    if (announcesHotPlug_) reportOpenFailure(portName, error);
    return false;
  }
  if (announcesHotPlug_ && several()) {
    printLine(("ofxMidiIn: MIDI device [%s] opened (alias " + stamp_.alias() + ")\n").c_str(), portName);
  } else if (announcesHotPlug_) {
    printLine("ofxMidiIn: MIDI device [%s] opened\n", portName);
  }
  // After the console line: who sees the status sees the line too.
  setStatus(State::inUse, portName, stamp_.alias());
  return true;
}

bool ofxMidiDevice::openInput(const std::string& portName,
                              const std::function<void(unsigned int)>& found) {
  if (backend_->openInput(portName, {&stamp_}, found) != ofxMidiBackend::OpenResult::opened) {
    return false;
  }
  portInUse_ = portName;
  return true;
}

void ofxMidiDevice::openOutput(bool report) {
  const std::optional<ofxMidiBackend::OutputFailure> failure = backend_->openOutput();
  if (failure && report) {
    std::printf("ofxMidiOut: MIDI output port %u could not be opened: %s\n", failure->port,
                ofEscapeControls(failure->message).c_str());
    std::fflush(stdout);
  }
}

void ofxMidiDevice::closeDevice() {
  backend_->close();
  // Nothing is delivered any more: the alias may go.
  releaseClaim();
  portInUse_.clear();
}

ofxMidiPortChoice::Choice ofxMidiDevice::choose(const ofxMidiBackend::Sources& sources,
                                                const std::string& wantedName) const {
  std::vector<bool> excluded = sources.own;
  excluded.resize(sources.names.size(), false);
  if (group_) {
    const std::vector<bool> taken = group_->claimedByOthers(sources.names, this);
    for (std::size_t i = 0; i < excluded.size(); ++i) excluded[i] = excluded[i] || taken[i];
  }
  if (!several()) return ofxMidiPortChoice::choose(sources.names, wantedName, excluded);
  // One of several: only what its name matches, or any real source for "*".
  const bool every = wantedName == ofxMidiDeviceGroup::kEverySource;
  const ofxMidiPortChoice::Choice choice =
      ofxMidiPortChoice::choose(sources.names, every ? std::string() : wantedName, excluded);
  const bool taken = every ? choice.rank < ofxMidiPortChoice::kNeverChosen
                           : choice.rank == ofxMidiPortChoice::kWantedName;
  return taken ? choice : ofxMidiPortChoice::Choice();
}

ofxMidiPortChoice::Choice ofxMidiDevice::claimOrChooseAgain(ofxMidiPortChoice::Choice choice,
                                                            const ofxMidiBackend::Sources& sources,
                                                            const std::string& wantedName) {
  for (std::size_t attempt = 0; attempt <= sources.names.size(); ++attempt) {
    if (choice.port < 0) return choice;
    const std::string& name = sources.names[static_cast<std::size_t>(choice.port)];
    if (!group_ || group_->claim(name, this)) {
      claimedPort_ = name;
      return choice;
    }
    choice = choose(sources, wantedName);  // without the port just taken
  }
  return ofxMidiPortChoice::Choice();
}

void ofxMidiDevice::takeAlias(const std::string& deviceName) {
  const std::string alias = ofxMidiAlias::fromDeviceName(deviceName);
  stamp_.setAlias(group_ ? group_->takeAlias(alias, lastAlias_) : alias);
  lastAlias_ = stamp_.alias();
}

void ofxMidiDevice::releaseClaim() {
  if (group_) {
    if (!claimedPort_.empty()) group_->release(claimedPort_, this);
    if (!stamp_.alias().empty()) group_->releaseAlias(stamp_.alias());
  }
  claimedPort_.clear();
  stamp_.setAlias(std::string());
}
void ofxMidiDevice::reportOpenFailure(const std::string& portName, const RtMidiError& error) {
  if (portName.empty()) {
    std::printf("ofxMidiIn: MIDI error, no device opened: %s\n",
                ofEscapeControls(error.getMessage()).c_str());
  } else {
    std::printf("ofxMidiIn: MIDI device [%s] could not be opened: %s\n",
                ofEscapeControls(portName).c_str(), ofEscapeControls(error.getMessage()).c_str());
  }
  std::fflush(stdout);
}

void ofxMidiDevice::setStatus(State state, const std::string& portName, const std::string& alias) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (status_.state == state && status_.portName == portName && status_.alias == alias) return;
    status_.state = state;
    status_.portName = portName;
    status_.alias = alias;
  }
  statusChanges_.fetch_add(1);
}
