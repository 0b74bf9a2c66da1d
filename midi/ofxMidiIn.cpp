#include "ofxMidiIn.h"

#include "ofEscapeControls.h"
#include "ofxMidiBackend.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiSystem.h"

#include <cassert>
#include <cstdio>
#include <iostream>

#if TRAMONTEL_MIDI_JACK
#include "ofxMidiJackInput.h"
#endif
#if TRAMONTEL_MIDI_ALSA
#include "ofxMidiAlsaInput.h"
#endif

std::atomic<unsigned int> ofxMidiIn::openedPorts_{0};

void ofxMidiInCallback(double deltatime, std::vector<unsigned char>* message,
                       void* userData) {
  // Workaround for RtMidi 5.0.0: setCallback hands the callback and its user
  // data to the library's thread with plain stores and no barrier, so
  // nothing orders what the opening thread wrote into this object before
  // the library's thread reads it. This acquire pairs with the release in
  // startDelivery. It can go once the library publishes the callback with a
  // lock or an atomic (its MidiInApi::setCallback).
  ofxMidiIn::openedPorts_.load(std::memory_order_acquire);
  assert(message != nullptr);
  static_cast<ofxMidiIn*>(userData)->handOff_.hand(deltatime, *message);
}

namespace {

const char* const kClientName = "RtMidi Input Client";

void reportDroppedMessages(std::uint64_t dropped) {
  std::printf("ofxMidiIn: %llu MIDI messages dropped: the bridge fell behind\n",
              static_cast<unsigned long long>(dropped));
  std::fflush(stdout);
}

}  // namespace

void ofxMidiIn::JackInputDeleter::operator()(ofxMidiJackInput* input) const {
#if TRAMONTEL_MIDI_JACK
  delete input;
#else
  assert(input == nullptr && "no JACK input without JACK");
  static_cast<void>(input);
#endif
}

ofxMidiIn::ofxMidiIn() : ofxMidiIn(ofxMidiSystem::createInput(kClientName), false) {}

// A JACK input is not made through the MIDI library at all: its object
// would open a client of this very name only to be let go.
ofxMidiIn::ofxMidiIn(RtMidi::Api api)
    : ofxMidiIn(api == RtMidi::UNIX_JACK ? nullptr : ofxMidiSystem::createInput(kClientName, api),
                api == RtMidi::UNIX_JACK) {}

ofxMidiIn::ofxMidiIn(std::unique_ptr<RtMidiIn> library, bool onJack)
    : rtMidiIn(std::move(library)), numPorts(0), currentPort(0), verbose(false) {
#if TRAMONTEL_MIDI_JACK
  // Workaround for RtMidi 5.0.0: its JACK input (MidiInJack) hands a cycle's
  // messages on one by one while it reads them in place from the source's
  // buffer, and a source that refills the buffer meanwhile makes it hand
  // the previous message on again or out of order. The library's object
  // served only to choose JACK; this program's own JACK input, under the
  // same client and port names, reads instead. The library's JACK input
  // can come back once it copies a cycle's events before handing any on.
  if (rtMidiIn && rtMidiIn->getCurrentApi() == RtMidi::UNIX_JACK) {
    ofxMidiSystem::release(std::move(rtMidiIn));
    onJack = true;
  }
  if (onJack) {
    jackInput_.reset(ofxMidiJackInput::open().release());
    if (jackInput_) numPorts = static_cast<unsigned int>(jackInput_->sourceNames().size());
    return;
  }
#else
  (void)onJack;
#endif
  if (rtMidiIn) {
    numPorts = ofxMidiSystem::adopt(*rtMidiIn, libraryReport_);
  }
}

ofxMidiIn::~ofxMidiIn() {
  {
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    assert((dispatching_ == 0 || deliveringThread_ != std::this_thread::get_id()) &&
           "an ofxMidiIn must not be destroyed by its own listener");
    closing_ = true;
    deliveryDone_.wait(lock, [this] { return dispatching_ == 0; });
  }
#if TRAMONTEL_MIDI_ALSA
  // Only this object's source leaves the shared input; the input closes
  // with its last one.
  if (alsaInput_) alsaInput_->disconnectFrom(alsaClient_, alsaPort_, alsaTicket_);
  alsaInput_.reset();
#endif
  handOff_.stop();
  // Deactivated, its reader ended: nothing is handed on any more.
  jackInput_.reset();
  // The library may still call back until its object is gone; the gate above
  // turns those calls away while the members they touch are still alive.
  try {
    if (rtMidiIn) ofxMidiSystem::closePort(*rtMidiIn, portOpened_);
    libraryReport_.throwIfFailed();
  } catch (const RtMidiError& error) {
    std::printf("ofxMidiIn: closing the port failed: %s\n",
                ofEscapeControls(error.getMessage()).c_str());
  }
  newMessageEvent.clear();
  ofxMidiSystem::release(std::move(rtMidiIn));
}

bool ofxMidiIn::isAvailable() const {
  return rtMidiIn != nullptr || jackInput_ != nullptr || alsaInput_ != nullptr;
}

RtMidi::Api ofxMidiIn::getApi() const {
  if (jackInput_) return RtMidi::UNIX_JACK;
  if (alsaInput_) return RtMidi::LINUX_ALSA;
  return rtMidiIn ? rtMidiIn->getCurrentApi() : RtMidi::UNSPECIFIED;
}

std::vector<std::string> ofxMidiIn::getPortNames() {
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) {
    std::vector<std::string> names = jackInput_->sourceNames();
    numPorts = static_cast<unsigned int>(names.size());
    return names;
  }
#endif
  if (rtMidiIn) {
    numPorts = rtMidiIn->getPortCount();
    libraryReport_.throwIfFailed();
  }
  return countedPortNames();
}

std::string ofxMidiIn::getPortName(unsigned int port) {
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) {
    const std::vector<std::string> names = jackInput_->sourceNames();
    return port < names.size() ? names[port] : std::string();
  }
#endif
  if (!rtMidiIn) return std::string();
  std::string name = rtMidiIn->getPortName(port);
  libraryReport_.throwIfFailed();
  return name;
}

std::vector<std::string> ofxMidiIn::countedPortNames() {
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) {
    // Listed once rather than port by port; the sources that left since
    // the count read as empty names, as one by one.
    std::vector<std::string> names = jackInput_->sourceNames();
    names.resize(numPorts);
    return names;
  }
#endif
  std::vector<std::string> names;
  names.reserve(numPorts);
  for (unsigned int i = 0; i < numPorts; ++i) names.push_back(getPortName(i));
  return names;
}

bool ofxMidiIn::isVerbose() {
  std::lock_guard<std::mutex> lock(deliveryMutex_);
  return verbose;
}

void ofxMidiIn::setVerbose(bool verbose) {
  std::lock_guard<std::mutex> lock(deliveryMutex_);
  this->verbose = verbose;
}

void ofxMidiIn::listPorts() { printPortList(countedPortNames()); }

void ofxMidiIn::printPortList(const std::vector<std::string>& names) {
  std::printf("ofxMidiIn: %i ports available \n", static_cast<int>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::printf("%i: %s\n", static_cast<int>(i), ofEscapeControls(names[i]).c_str());
  }
  std::fflush(stdout);
}

int ofxMidiIn::announceBestDevice(const std::string& portName, int port) {
  std::printf("ofxMidiIn: Best device : [%s] port %d\n", ofEscapeControls(portName).c_str(), port);
  std::fflush(stdout);
  return port;
}

void ofxMidiIn::reportWantedNameMissed(const std::string& wantedName) {
  std::printf("ofxMidiIn: no MIDI input matches MIDI_DEVICE [%s]; choosing as usual\n",
              ofEscapeControls(wantedName).c_str());
  std::fflush(stdout);
}

int ofxMidiIn::findPortByName(const char* name) {
  assert(name != nullptr);
  for (unsigned int i = 0; i < numPorts; ++i) {
    const std::string portName = getPortName(i);
    // Any name contains the empty string, so an empty `name` selects port 0 if there is one.
    if (portName.find(name) != std::string::npos) {
      return announceBestDevice(portName, static_cast<int>(i));
    }
  }
  if (isVerbose()) {
    std::printf("ofxMidiIn: Device [%s] not found...\n",
                ofEscapeControls(name).c_str());
    std::fflush(stdout);
  }
  return -1;
}

int ofxMidiIn::findMyDevicePort() { return findMyDevicePort(std::string()); }

int ofxMidiIn::findMyDevicePort(const std::string& wantedName) {
  const std::vector<std::string> names = countedPortNames();
  const ofxMidiPortChoice::Choice choice =
      ofxMidiPortChoice::choose(names, wantedName, ofxMidiOwnPorts::mark(getApi(), names));
  if (!wantedName.empty()) {
    if (choice.rank == ofxMidiPortChoice::kWantedName) {
      return announceBestDevice(names[choice.port], choice.port);
    }
    reportWantedNameMissed(wantedName);
  }
  const bool dump = isVerbose();
  for (int model = 0; model < 4; ++model) {
    if (choice.rank == ofxMidiPortChoice::kPreferredModel + model) {
      return announceBestDevice(names[choice.port], choice.port);
    }
    if (dump) {
      std::printf("ofxMidiIn: Device [%s] not found...\n",
                  ofxMidiPortChoice::kPreferredModels[model]);
    }
  }
  if (dump) std::printf("ofxMidiIn: No devices found! Let's use the first...\n");
  printPortList(names);
  if (choice.port >= 0) return announceBestDevice(names[choice.port], choice.port);
  std::printf("ofxMidiIn: no MIDI device yet\n");
  std::fflush(stdout);
  return -1;
}

void ofxMidiIn::openPort(unsigned int port) {
  if (!ofxMidiSystem::isPortOpenable(port, numPorts)) return;
  currentPort = port;
  portOpened_ = true;
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) {
    // As the library's JACK input: the port is made, then the source
    // connected to it, and a refused connection leaves it unconnected.
    const std::string source = getPortName(port);
    startDelivery("MidiInJack::openPort: JACK error creating port");
    if (!source.empty()) jackInput_->connectFrom(source);
    return;
  }
#endif
#if TRAMONTEL_MIDI_ALSA
  if (rtMidiIn->getCurrentApi() == RtMidi::LINUX_ALSA) {
    openAlsaPort();
    return;
  }
#endif
  ofxMidiSystem::openPort(*rtMidiIn, currentPort, kPortName);
  startDelivery(nullptr);
}

void ofxMidiIn::openAlsaPort() {
#if TRAMONTEL_MIDI_ALSA
  // The library's checks and words, as its ALSA input opens a port.
  const unsigned int count = rtMidiIn->getPortCount();
  libraryReport_.throwIfFailed();
  if (count < 1) {
    throw RtMidiError("MidiInAlsa::openPort: no MIDI input sources found!", RtMidiError::NO_DEVICES_FOUND);
  }
  const std::string source = currentPort < count ? getPortName(currentPort) : std::string();
  int client = -1;
  int port = -1;
  if (!ofxMidiOwnPorts::alsaAddressOf(source, client, port)) {
    throw RtMidiError("MidiInAlsa::openPort: the 'portNumber' argument (" + std::to_string(currentPort) +
                          ") is invalid.",
                      RtMidiError::INVALID_PARAMETER);
  }
  std::string error;
  std::shared_ptr<ofxMidiAlsaInput> input = ofxMidiAlsaInput::share(kClientName, kPortName, error);
  if (!input) throw RtMidiError(error, RtMidiError::DRIVER_ERROR);
  startHandOff();
  // Nothing ignored, as on the library's inputs (startDelivery).
  if (!input->connectFrom(
          client, port,
          [this](double deltatime, const std::vector<unsigned char>& bytes) { handOff_.hand(deltatime, bytes); },
          ofxMidiAlsaInput::Ignored{}, alsaTicket_, error)) {
    throw RtMidiError(error, RtMidiError::DRIVER_ERROR);
  }
  alsaInput_ = std::move(input);
  alsaClient_ = client;
  alsaPort_ = port;
  // Its client served the listing only; it would stay beside the one input.
  ofxMidiSystem::release(std::move(rtMidiIn));
  numPorts = 0;
#endif
}

void ofxMidiIn::openUnconnectedPort() {
  assert(isAvailable() && "an input without a MIDI system has no port to open");
  portOpened_ = true;
  if (jackInput_) {
    startDelivery("MidiInJack::openVirtualPort: JACK error creating virtual port");
    return;
  }
  ofxMidiSystem::openVirtualPort(*rtMidiIn, kPortName);
  startDelivery(nullptr);
}

std::string ofxMidiIn::ownJackPortName() const {
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) return jackInput_->portName();
#endif
  return std::string();
}

void ofxMidiIn::startHandOff() {
  const ofxMidiBackend::InputOptions options = ofxMidiBackend::inputOptionsOn(getApi());
  // See ofxMidiHandOff: the library's thread only copies each message.
  handOff_.start(
      [this](double deltatime, const std::vector<unsigned char>& bytes) {
        deliver(deltatime, bytes);
      },
      reportDroppedMessages, options.quickDelivery);
}

void ofxMidiIn::startDelivery(const char* jackRefusal) {
  libraryReport_.throwIfFailed();
  // The release half of the workaround in ofxMidiInCallback: publishes the
  // whole object to the library's thread.
  startHandOff();
#if TRAMONTEL_MIDI_JACK
  if (jackInput_) {
    // Nothing ignored, as below; the JACK input's reader is the producer.
    const bool opened = jackInput_->openPort(
        kPortName,
        [this](double deltatime, const std::vector<unsigned char>& bytes) {
          handOff_.hand(deltatime, bytes);
        },
        reportDroppedMessages, ofxMidiJackInput::Ignored{});
    if (!opened) throw RtMidiError(jackRefusal, RtMidiError::DRIVER_ERROR);
    return;
  }
#else
  (void)jackRefusal;
#endif
  openedPorts_.fetch_add(1, std::memory_order_release);
  rtMidiIn->setCallback(ofxMidiInCallback, this);
  rtMidiIn->ignoreTypes(false, false, false);
}

void ofxMidiIn::addListener(ofxMidiListener* listener) {
  assert(listener != nullptr);
  newMessageEvent.add(listener, &ofxMidiListener::newMidiMessage);
}

void ofxMidiIn::manageNewMessage(double deltatime, std::vector<unsigned char>* message) {
  assert(message != nullptr);
  // Goes past the hand-off: the listeners run on the caller's thread, but through the same gate as
  // messages from the port.
  deliver(deltatime, *message);
}

void ofxMidiIn::deliver(double deltatime, const std::vector<unsigned char>& message) {
  bool dump;
  {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (closing_) return;
    ++dispatching_;
    deliveringThread_ = std::this_thread::get_id();
    // Copied under the lock, so one setting holds for the whole dump of this message even if
    // setVerbose is called meanwhile.
    dump = verbose;
  }
  // Leaves the gate also when a listener throws.
  struct GateExit {
    ofxMidiIn& input;
    ~GateExit() {
      std::lock_guard<std::mutex> lock(input.deliveryMutex_);
      if (--input.dispatching_ == 0) {
        input.deliveringThread_ = std::thread::id();
        // Notified with the mutex still held: the waiting destructor needs that mutex to go on, so
        // it cannot destroy the condition variable before notify_all has returned.
        if (input.closing_) input.deliveryDone_.notify_all();
      }
    }
  } gateExit{*this};
  decodeAndDispatch(deltatime, message, dump);
}

void ofxMidiIn::decodeAndDispatch(double deltatime,
                                  const std::vector<unsigned char>& message, bool dump) {
  const std::size_t size = message.size();
  if (dump) {
    std::cout << "num bytes: " << size;
    if (size > 0) {
      for (std::size_t i = 0; i < size; ++i) {
        std::cout << " Byte " << i << " = " << static_cast<int>(message[i]) << ", ";
      }
      std::cout << "stamp = " << deltatime << std::endl;
    } else {
      std::cout << std::flush;
    }
  }
  // An empty message may be dumped but has no first byte to decode, so it must not reach
  // message[0].
  if (size == 0) return;

  ofxMidiEventArgs args;
  const int first = message[0];
  // For 0x93 the low four bits are 3, giving channel 4 and status 0x90 (144). System messages are
  // split the same way although they carry no channel: 0xF8 becomes channel 9 and status 240, so a
  // listener that must tell them apart reads the first raw byte.
  args.channel = (first & 0x0F) + 1;
  args.status = first - (first & 0x0F);
  args.timestamp = deltatime;
  if (size == 2 || size == 3) args.byteOne = message[1];
  if (size == 3) args.byteTwo = message[2];
  args.bytes = message.data();
  args.size = size;
  newMessageEvent.notify(this, args);
}
