#include "ofxMidiDevice.h"

#include "ofEscapeControls.h"
#include "ofxMidiAlias.h"
#include "ofxMidiIn.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiQuiet.h"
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
  // The text goes in as an argument, so a percent sign in a port name is not read as part of the
  // format.
  std::printf(format, ofEscapeControls(text).c_str());
  std::fflush(stdout);
}

}  // namespace

ofxMidiDevice::ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                             std::chrono::milliseconds pollInterval)
    : listeners_{&listener},
      announcesHotPlug_(announcesHotPlug),
      pollInterval_(pollInterval),
      watches_(true),
      returnOutput_(announcesHotPlug) {
  stamp_.addListener(listener);
}

ofxMidiDevice::ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                             std::unique_ptr<ofxMidiBackend> backend)
    : listeners_{&listener},
      announcesHotPlug_(announcesHotPlug),
      pollInterval_(0),
      watches_(false),
      backend_(std::move(backend)),
      returnOutput_(announcesHotPlug) {
  assert(backend_ && "a device made on a backend needs one");
  stamp_.addListener(listener);
  returnOutput_.use(backend_.get());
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
    returnOutput_.close();
    closeDevice();
  }
  returnOutput_.use(nullptr);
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
  returnOutput_.use(backend_.get());
  if (several()) {
    // One of several: its first port opens as in a round, with a round's
    // lines (the start-up lines list the ports once per device otherwise).
    // The input object the start chooses with is not used then: it goes
    // (under JACK it is a client woken every cycle, for a device that may
    // wait for a port a long time).
    closeDevice();
    ofxMidiQuiet quiet(!announcesHotPlug_);
    followInput(wantedName, false);
    if (announcesHotPlug_ && portInUse_.empty() && wantedName != ofxMidiDeviceGroup::kEverySource) {
      printLine("ofxMidiIn: no MIDI input matches [%s] of MIDI_DEVICE yet; waiting for it\n", wantedName);
    }
    followReturnOutput();
    if (watches_) watcher_ = std::thread(&ofxMidiDevice::runRounds, this);
    return;
  }
  std::string portName;
  try {
    portName = backend_->chooseAtStart(wantedName);
  } catch (const RtMidiError& error) {
    closeDevice();
    reportOpenFailure(portName, error);
  }
  if (!portName.empty() && (!group_ || group_->claim(portName, this))) {
    claimedPort_ = portName;
    openDevice(portName, backend_->deviceNameOf(portName), backend_->identityOf(portName), true);
  }
  if (portInUse_.empty()) setStatus(backend_->hasSystem() ? State::waiting : State::noMidiSystem, "");
  followReturnOutput();
  if (watches_) watcher_ = std::thread(&ofxMidiDevice::runRounds, this);
}

void ofxMidiDevice::setWantedName(const std::string& wantedName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wantedName_ = wantedName;
    // A flag and not a queue: of several names given before the next round, only the last one
    // counts.
    wantedNameChanged_ = true;
  }
  wake_.notify_all();
}

ofxMidiDevice::Status ofxMidiDevice::status() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

unsigned int ofxMidiDevice::statusChanges() const { return statusChanges_.load(); }

void ofxMidiDevice::runRound() {
  assert(!watches_ && backend_ && "rounds run by hand only on a device made on a backend");
  // As on the watching thread.
  ofxMidiQuiet quiet(!announcesHotPlug_);
  std::unique_lock<std::mutex> lock(mutex_);
  roundWith(lock);
}

void ofxMidiDevice::runRounds() {
  // A device that does not announce stays quiet, library messages included.
  ofxMidiQuiet quiet(!announcesHotPlug_);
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
    roundWith(lock);
  }
}

void ofxMidiDevice::roundWith(std::unique_lock<std::mutex>& lock) {
  const bool choosingAgain = wantedNameChanged_;
  wantedNameChanged_ = false;
  const std::string wantedName = wantedName_;
  inRound_ = true;
  lock.unlock();
  followInput(wantedName, choosingAgain);
  followReturnOutput();
  lock.lock();
  inRound_ = false;
}

bool ofxMidiDevice::stopIfIdle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A round may be opening a port its status does not show yet.
    if (stopping_ || inRound_ || status().state == State::inUse) return false;
    stopping_ = true;
  }
  wake_.notify_all();
  return true;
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
  returnOutput_.onOpened(std::move(handler));
}

bool ofxMidiDevice::writeToReturnOutput(const unsigned char* bytes, std::size_t size) {
  return returnOutput_.write(bytes, size);
}

std::chrono::nanoseconds ofxMidiDevice::returnOutputDelay() { return returnOutput_.delay(); }

std::string ofxMidiDevice::returnOutputName() const { return returnOutput_.name(); }

void ofxMidiDevice::followReturnOutput() {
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
  returnOutput_.follow(enabled, wantedName, changed, portInUse_);
}

void ofxMidiDevice::followInput(const std::string& wantedName, bool choosingAgain) {
  if (choosingAgain) refusedPort_.clear();
  if (backend_->hasGoneAway()) leaveGoneSystem();

  ofxMidiBackend::Sources sources;
  bool listed;
  {
    // Listing is routine: nothing of it reaches the console.
    ofxMidiQuiet quiet;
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
  if (choosingAgain && announcesHotPlug_ && !wantedName.empty() && !several() &&
      choice.rank != ofxMidiPortChoice::kWantedName) {
    ofxMidiIn::reportWantedNameMissed(wantedName);
  }
  const std::string chosenPort = choice.port >= 0 ? names[choice.port] : std::string();

  if (!portInUse_.empty()) {
    // A device that left and came back (under JACK, or under ALSA with the
    // same client number) between two rounds has the same name, but the
    // input lost its connection to it.
    if (!isListed(names, portInUse_) || !backend_->isStillConnected()) {
      closeGoneDevice();
    } else if (choice.port >= 0 && chosenPort != portInUse_ &&
               (several() ? choosingAgain && !takesPortInUse(wantedName)
                          : choosingAgain || choice.rank < ofxMidiPortChoice::rankOf(portInUse_, wantedName, false))) {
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
      const std::size_t port = static_cast<std::size_t>(claimed.port);
      opened = openDevice(names[port], sources.deviceNameOf(port), sources.identityOf(port), false);
    } else {
      releaseClaim();
    }
  }
  // "gone" stays until another device opens.
  if (!opened && status().state != State::gone) setStatus(State::waiting, "");
}

bool ofxMidiDevice::takesPortInUse(const std::string& wantedName) const {
  return ofxMidiPortChoice::chooseOneOfSeveral({portInUse_}, wantedName).port == 0;
}

// Errors of the library pass through to poll(), which treats them like a false result.
bool ofxMidiDevice::listSources(ofxMidiBackend::Sources& sources) {
  if (!backend_->connect()) return false;
  sources = backend_->listSources();
  return true;
}

void ofxMidiDevice::leaveGoneSystem() {
  // Closing clients of a stopped server makes the JACK library complain.
  ofxMidiQuiet quiet;
  if (!portInUse_.empty()) closeGoneDevice();
  closeDevice();
  returnOutput_.close();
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

bool ofxMidiDevice::openDevice(const std::string& portName, const std::string& deviceName,
                               const std::string& identity, bool atStart) {
  // At the start the choice's lines were the start-up lines: no "Best
  // device" or "opened" line then, but a failure is reported all the same.
  const bool announces = announcesHotPlug_ && !atStart;
  const bool reports = announcesHotPlug_ || atStart;
  takeAlias(deviceName, identity);
  try {
    const auto announceFound = [&](unsigned int port) {
      if (announces) ofxMidiIn::announceBestDevice(portName, static_cast<int>(port));
    };
    // A port that could not be made sure of is not kept: the next round
    // lists again.
    if (!openInput(portName, announceFound)) {
      releaseClaim();
      return false;
    }
    // Opened means connected: a source that went while it was being
    // connected is not said opened, and the next round looks again.
    if (!backend_->isStillConnected()) {
      closeDevice();
      return false;
    }
    openOutput(reports);
  } catch (const RtMidiError& error) {
    closeDevice();
    refusedPort_ = portName;
    if (reports) reportOpenFailure(portName, error);
    return false;
  }
  if (announces && several()) {
    printLine(("ofxMidiIn: MIDI device [%s] opened (alias " + stamp_.alias() + ")\n").c_str(), portName);
  } else if (announces) {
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
  // A failure is only reported, never passed on: the input stays open and the device counts as in
  // use without its output.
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
  return ofxMidiPortChoice::chooseOneOfSeveral(sources.names, wantedName, excluded);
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

void ofxMidiDevice::takeAlias(const std::string& deviceName, const std::string& identity) {
  const std::string alias = ofxMidiAlias::fromDeviceName(deviceName);
  stamp_.setAlias(group_ ? group_->takeAlias(alias, identity) : alias);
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
