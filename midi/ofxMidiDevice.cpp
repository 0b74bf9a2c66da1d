#include "ofxMidiDevice.h"

#include "ofEscapeControls.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiSystem.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace {

bool isListed(const std::vector<std::string>& names, const std::string& portName) {
  return std::find(names.begin(), names.end(), portName) != names.end();
}

bool jackIsCompiled() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK) != apis.end();
}

// Prints a line of `format` with outside text (a port name, a wanted name)
// in the place of its one %s.
void printLine(const char* format, const std::string& text) {
  std::printf(format, ofEscapeControls(text).c_str());
  std::fflush(stdout);
}

}  // namespace

ofxMidiDevice::PortListing ofxMidiDevice::listInputPorts(const std::string& wantedName) {
  PortListing listing;
  ofxMidiIn input;
  try {
    listing.names = input.getPortNames();
  } catch (const RtMidiError&) {
    listing.names.clear();
  }
  listing.chosen = ofxMidiPortChoice::choose(listing.names, wantedName,
                                             ofxMidiOwnPorts::mark(input.getApi(), listing.names))
                       .port;
  return listing;
}

ofxMidiDevice::ofxMidiDevice(ofxMidiListener& listener, bool announcesHotPlug,
                             std::chrono::milliseconds pollInterval)
    : listeners_{&listener}, announcesHotPlug_(announcesHotPlug), pollInterval_(pollInterval) {}

void ofxMidiDevice::addListener(ofxMidiListener& listener) {
  assert(!watcher_.joinable() && "listeners are added before open()");
  listeners_.push_back(&listener);
}

ofxMidiDevice::~ofxMidiDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  closeDevice();
  lister_.reset();
  jack_.reset();
}

void ofxMidiDevice::open(const std::string& wantedName) {
  assert(!watcher_.joinable() && "open() is called once");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wantedName_ = wantedName;
    wantedNameChanged_ = false;
  }
  auto input = std::make_unique<ofxMidiIn>();
  api_ = input->getApi();
  listsThroughJack_ =
      api_ == RtMidi::UNIX_JACK || (api_ == RtMidi::UNSPECIFIED && jackIsCompiled());
  if (listsThroughJack_) {
    // Before the device opens: its input is connected through it.
    ofxMidiSystem::QuietScope quiet;
    jack_ = ofxMidiJackClient::connect();
  }
  std::string portName;
  try {
    const int port = input->findMyDevicePort(wantedName);
    if (port >= 0) {
      portName = input->getPortName(static_cast<unsigned int>(port));
      if (openInput(std::move(input), static_cast<unsigned int>(port), portName)) {
        openOutput(static_cast<unsigned int>(port), true);
        setStatus(State::inUse, portName);
      }
    }
  } catch (const RtMidiError& error) {
    closeDevice();
    refusedPort_ = portName;
    reportOpenFailure(portName, error);
  }
  if (!input_) setStatus(api_ == RtMidi::UNSPECIFIED ? State::noMidiSystem : State::waiting, "");

  if (!listsThroughJack_ && api_ != RtMidi::UNSPECIFIED) {
    lister_ = std::make_unique<ofxMidiIn>(api_);
  }
  watcher_ = std::thread(&ofxMidiDevice::watch, this);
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

void ofxMidiDevice::watch() {
  // A device that does not announce stays quiet, library messages included.
  ofxMidiSystem::QuietScope quiet(!announcesHotPlug_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, pollInterval_, [this] { return stopping_ || wantedNameChanged_; });
    if (stopping_) break;
    const bool choosingAgain = wantedNameChanged_;
    wantedNameChanged_ = false;
    const std::string wantedName = wantedName_;
    lock.unlock();
    poll(wantedName, choosingAgain);
    lock.lock();
  }
}

void ofxMidiDevice::poll(const std::string& wantedName, bool choosingAgain) {
  if (choosingAgain) refusedPort_.clear();
  if (listsThroughJack_ && ofxMidiSystem::jackServerHasStopped()) leaveStoppedJackServer();

  std::vector<std::string> names;
  bool listed;
  {
    // Listing is routine: nothing of it reaches the console.
    ofxMidiSystem::QuietScope quiet;
    try {
      listed = listPorts(names);
    } catch (const RtMidiError&) {
      listed = false;
    }
  }
  if (!listed) {
    if (status().state != State::gone) setStatus(State::noMidiSystem, "");
    return;
  }

  const std::vector<bool> own = ofxMidiOwnPorts::mark(api_, names);
  const ofxMidiPortChoice::Choice choice = ofxMidiPortChoice::choose(names, wantedName, own);
  if (choosingAgain && announcesHotPlug_ && !wantedName.empty() &&
      choice.rank != ofxMidiPortChoice::kWantedName) {
    printLine("ofxMidiIn: no MIDI input matches MIDI_DEVICE [%s]; choosing as usual\n", wantedName);
  }
  const std::string chosenPort = choice.port >= 0 ? names[choice.port] : std::string();

  if (input_) {
    // A device that left and came back (under JACK, or under ALSA with the
    // same client number) between two rounds has the same name, but the
    // input lost its connection to it.
    if (!isListed(names, portInUse_) || !isStillConnected()) {
      closeGoneDevice();
    } else if (choice.port >= 0 && chosenPort != portInUse_ &&
               (choosingAgain ||
                choice.rank < ofxMidiPortChoice::rankOf(portInUse_, wantedName, false))) {
      closeDevice();  // switching: the old input goes before the new one opens
    } else {
      return;
    }
  }

  if (!isListed(names, refusedPort_)) refusedPort_.clear();
  const bool opened = choice.port >= 0 && chosenPort != refusedPort_ && openDevice(chosenPort);
  // "gone" stays until another device opens.
  if (!opened && status().state != State::gone) setStatus(State::waiting, "");
}

bool ofxMidiDevice::listPorts(std::vector<std::string>& names) {
  if (listsThroughJack_) {
    if (!jack_) jack_ = ofxMidiJackClient::connect();
    if (!jack_) return false;
    if (api_ == RtMidi::UNSPECIFIED) api_ = RtMidi::UNIX_JACK;
    names = jack_->sourceNames();
    return true;
  }
  if (!lister_ || !lister_->isAvailable()) return false;
  names = lister_->getPortNames();
  return true;
}

void ofxMidiDevice::leaveStoppedJackServer() {
  // Closing clients of a stopped server makes the JACK library complain.
  ofxMidiSystem::QuietScope quiet;
  if (input_) closeGoneDevice();
  closeDevice();
  jack_.reset();
}

void ofxMidiDevice::closeGoneDevice() {
  if (announcesHotPlug_) {
    printLine("ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back\n", portInUse_);
  }
  const std::string gonePort = portInUse_;
  closeDevice();
  setStatus(State::gone, gonePort);
}

bool ofxMidiDevice::openDevice(const std::string& portName) {
  try {
    auto input = std::make_unique<ofxMidiIn>(api_);
    if (!input->isAvailable()) return false;
    const std::vector<std::string> names = input->getPortNames();
    const auto listed = std::find(names.begin(), names.end(), portName);
    if (listed == names.end()) return false;
    const auto port = static_cast<unsigned int>(listed - names.begin());
    if (announcesHotPlug_) {
      std::printf("ofxMidiIn: Best device : [%s] port %d\n", ofEscapeControls(portName).c_str(),
                  static_cast<int>(port));
    }
    // A port that moved between the listing and the opening is not kept:
    // the next round lists again.
    if (!openInput(std::move(input), port, portName)) return false;
    openOutput(port, announcesHotPlug_);
  } catch (const RtMidiError& error) {
    closeDevice();
    refusedPort_ = portName;
    if (announcesHotPlug_) reportOpenFailure(portName, error);
    return false;
  }
  if (announcesHotPlug_) printLine("ofxMidiIn: MIDI device [%s] opened\n", portName);
  // After the console line: who sees the status sees the line too.
  setStatus(State::inUse, portName);
  return true;
}

void ofxMidiDevice::openOutput(unsigned int port, bool report) {
  // Under JACK the destinations are other programs' inputs: the same number
  // as the device's source names an unrelated port, which a never-used
  // output would only tie to this program in the graph. And the MIDI
  // library's JACK output cannot be destroyed safely (see
  // ofxMidiJackClient): none is made.
  if (api_ == RtMidi::UNIX_JACK) return;
  // Its refusals ("No ports available!", "The selected port is not
  // available") would speak of a port the user never uses.
  ofxMidiSystem::QuietScope quiet;
  output_ = std::make_unique<ofxMidiOut>(api_);
  output_->setVerbose(false);
  try {
    // The same number can be one of this program's own inputs: a
    // connection that carries nothing. That one is not opened.
    if (!ofxMidiOwnPorts::isOwn(api_, output_->getPortName(port))) output_->openPort(port);
  } catch (const RtMidiError& error) {
    // The output is never written to: the input is open all the same.
    if (report) {
      std::printf("ofxMidiOut: MIDI output port %u could not be opened: %s\n", port,
                  ofEscapeControls(error.getMessage()).c_str());
      std::fflush(stdout);
    }
  }
  // An output that is not open serves nothing.
  if (!output_->isOpen()) output_.reset();
}

bool ofxMidiDevice::openInput(std::unique_ptr<ofxMidiIn> input, unsigned int port,
                              const std::string& portName) {
  for (ofxMidiListener* listener : listeners_) input->addListener(listener);
  input->setVerbose(false);
  if (jack_) {
    if (!openJackInput(*input, portName)) return false;
  } else {
    input->openPort(port);
    // The library opens by number: make sure the number still named the
    // port (a subscription of this process to it).
    if (api_ == RtMidi::LINUX_ALSA && !ofxMidiOwnPorts::isAlsaSourceReadHere(portName)) return false;
  }
  input_ = std::move(input);
  portInUse_ = portName;
  return true;
}

bool ofxMidiDevice::openJackInput(ofxMidiIn& input, const std::string& portName) {
  // The input's port is made unconnected, then connected to the source by
  // name: no port number that may have moved is involved.
  const std::vector<std::string> before = jack_->destinationNames();
  input.openUnconnectedPort();
  const std::string suffix = std::string(":") + ofxMidiIn::kPortName;
  std::string ownPort;
  for (const std::string& name : jack_->destinationNames()) {
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        std::find(before.begin(), before.end(), name) != before.end()) {
      continue;
    }
    // Two new ones: another program made one meanwhile; try again later.
    if (!ownPort.empty()) return false;
    ownPort = name;
  }
  if (ownPort.empty() || !jack_->connectPorts(portName, ownPort)) return false;
  inputPort_ = ownPort;
  return true;
}

bool ofxMidiDevice::isStillConnected() {
  if (jack_) {
    const std::vector<std::string> connected = jack_->connectionsOf(portInUse_);
    return std::find(connected.begin(), connected.end(), inputPort_) != connected.end();
  }
  if (api_ == RtMidi::LINUX_ALSA) return ofxMidiOwnPorts::isAlsaSourceReadHere(portInUse_);
  return true;
}

void ofxMidiDevice::closeDevice() {
  input_.reset();
  output_.reset();
  portInUse_.clear();
  inputPort_.clear();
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

void ofxMidiDevice::setStatus(State state, const std::string& portName) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (status_.state == state && status_.portName == portName) return;
    status_.state = state;
    status_.portName = portName;
  }
  statusChanges_.fetch_add(1);
}
