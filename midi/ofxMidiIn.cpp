#include "ofxMidiIn.h"

#include "ofEscapeControls.h"
#include "ofxMidiBackend.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiPortChoice.h"
#include "ofxMidiSystem.h"

#include <cassert>
#include <cstdio>
#include <iostream>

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
  auto* input = static_cast<ofxMidiIn*>(userData);
  if (!input->mendsSysex_) {
    input->handOff_.hand(deltatime, *message);
    return;
  }
  input->sysexMender_.take(*message, [input, deltatime](const std::vector<unsigned char>& mended) {
    input->handOff_.hand(deltatime, mended);
  });
}

namespace {

const char* const kClientName = "RtMidi Input Client";

}  // namespace

ofxMidiIn::ofxMidiIn() : ofxMidiIn(ofxMidiSystem::createInput(kClientName)) {}

ofxMidiIn::ofxMidiIn(RtMidi::Api api)
    : ofxMidiIn(ofxMidiSystem::createInput(kClientName, api)) {}

ofxMidiIn::ofxMidiIn(std::unique_ptr<RtMidiIn> library)
    : rtMidiIn(std::move(library)), numPorts(0), currentPort(0), verbose(false) {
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
  handOff_.stop();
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

bool ofxMidiIn::isAvailable() const { return rtMidiIn != nullptr; }

RtMidi::Api ofxMidiIn::getApi() const {
  return rtMidiIn ? rtMidiIn->getCurrentApi() : RtMidi::UNSPECIFIED;
}

std::vector<std::string> ofxMidiIn::getPortNames() {
  if (rtMidiIn) {
    numPorts = rtMidiIn->getPortCount();
    libraryReport_.throwIfFailed();
  }
  return countedPortNames();
}

std::string ofxMidiIn::getPortName(unsigned int port) {
  if (!rtMidiIn) return std::string();
  std::string name = rtMidiIn->getPortName(port);
  libraryReport_.throwIfFailed();
  return name;
}

std::vector<std::string> ofxMidiIn::countedPortNames() {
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
  ofxMidiSystem::openPort(*rtMidiIn, currentPort, kPortName);
  startDelivery();
}

void ofxMidiIn::openUnconnectedPort() {
  assert(rtMidiIn && "an input without a MIDI system has no port to open");
  portOpened_ = true;
  ofxMidiSystem::openVirtualPort(*rtMidiIn, kPortName);
  startDelivery();
}

void ofxMidiIn::startDelivery() {
  libraryReport_.throwIfFailed();
  // The release half of the workaround in ofxMidiInCallback: publishes the
  // whole object to the library's thread.
  const ofxMidiBackend::InputOptions options = ofxMidiBackend::inputOptionsOn(getApi());
  mendsSysex_ = options.mendsSysex;
  // See ofxMidiHandOff: the library's thread only copies each message.
  handOff_.start(
      [this](double deltatime, const std::vector<unsigned char>& bytes) {
        deliver(deltatime, bytes);
      },
      [](std::uint64_t dropped) {
        std::printf("ofxMidiIn: %llu MIDI messages dropped: the bridge fell behind\n",
                    static_cast<unsigned long long>(dropped));
        std::fflush(stdout);
      },
      options.quickDelivery);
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
  deliver(deltatime, *message);
}

void ofxMidiIn::deliver(double deltatime, const std::vector<unsigned char>& message) {
  bool dump;
  {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (closing_) return;
    ++dispatching_;
    deliveringThread_ = std::this_thread::get_id();
    dump = verbose;
  }
  // Leaves the gate also when a listener throws.
  struct GateExit {
    ofxMidiIn& input;
    ~GateExit() {
      std::lock_guard<std::mutex> lock(input.deliveryMutex_);
      if (--input.dispatching_ == 0) {
        input.deliveringThread_ = std::thread::id();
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
  if (size == 0) return;

  ofxMidiEventArgs args;
  const int first = message[0];
  args.channel = (first & 0x0F) + 1;
  args.status = first - (first & 0x0F);
  args.timestamp = deltatime;
  if (size == 2 || size == 3) args.byteOne = message[1];
  if (size == 3) args.byteTwo = message[2];
  args.bytes = message.data();
  args.size = size;
  newMessageEvent.notify(this, args);
}
