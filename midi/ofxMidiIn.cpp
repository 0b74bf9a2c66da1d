#include "ofxMidiIn.h"

#include "ofxMidiSystem.h"

#include <cassert>
#include <cstdio>
#include <iostream>

std::atomic<unsigned int> ofxMidiIn::openedPorts_{0};

void ofxMidiInCallback(double deltatime, std::vector<unsigned char>* message,
                       void* userData) {
  // Pairs with the release in openPort: everything the opening thread wrote
  // into the object is visible here.
  ofxMidiIn::openedPorts_.load(std::memory_order_acquire);
  static_cast<ofxMidiIn*>(userData)->manageNewMessage(deltatime, message);
}

ofxMidiIn::ofxMidiIn()
    : rtMidiIn(ofxMidiSystem::createInput("RtMidi Input Client")),
      numPorts(0),
      currentPort(0),
      verbose(false) {
  if (rtMidiIn) numPorts = rtMidiIn->getPortCount();
}

ofxMidiIn::~ofxMidiIn() {
  {
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    assert((dispatching_ == 0 || deliveringThread_ != std::this_thread::get_id()) &&
           "an ofxMidiIn must not be destroyed by its own listener");
    closing_ = true;
    deliveryDone_.wait(lock, [this] { return dispatching_ == 0; });
  }
  // The library may still call back until its object is gone; the gate above
  // turns those calls away while the members they touch are still alive.
  try {
    if (rtMidiIn) rtMidiIn->closePort();
  } catch (const RtMidiError& error) {
    std::printf("ofxMidiIn: closing the port failed: %s\n", error.getMessage().c_str());
  }
  newMessageEvent.clear();
  rtMidiIn.reset();
}

bool ofxMidiIn::isAvailable() const { return rtMidiIn != nullptr; }

void ofxMidiIn::setVerbose(bool verbose) {
  std::lock_guard<std::mutex> lock(deliveryMutex_);
  this->verbose = verbose;
}

void ofxMidiIn::listPorts() {
  std::printf("ofxMidiIn: %i ports available \n", static_cast<int>(numPorts));
  for (unsigned int i = 0; i < numPorts; ++i) {
    std::printf("%i: %s\n", static_cast<int>(i), rtMidiIn->getPortName(i).c_str());
  }
  std::fflush(stdout);
}

int ofxMidiIn::findPortByName(const char* name) {
  assert(name != nullptr);
  for (unsigned int i = 0; i < numPorts; ++i) {
    const std::string portName = rtMidiIn->getPortName(i);
    if (portName.find(name) != std::string::npos) {
      std::printf("ofxMidiIn: Best device : [%s] port %d\n", portName.c_str(),
                  static_cast<int>(i));
      std::fflush(stdout);
      return static_cast<int>(i);
    }
  }
  bool dump;
  {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    dump = verbose;
  }
  if (dump) {
    std::printf("ofxMidiIn: Device [%s] not found...\n", name);
    std::fflush(stdout);
  }
  return -1;
}

int ofxMidiIn::findMyDevicePort() {
  static const char* const preferred[] = {"nanoKONTROL", "nanoPAD", "nanoKEY", "KONTROL"};
  for (const char* name : preferred) {
    const int port = findPortByName(name);
    if (port >= 0) return port;
  }
  bool dump;
  {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    dump = verbose;
  }
  if (dump) std::printf("ofxMidiIn: No devices found! Let's use the first...\n");
  listPorts();
  return 0;
}

void ofxMidiIn::openPort(unsigned int port) {
  if (!ofxMidiSystem::isPortOpenable(port, numPorts)) return;
  currentPort = port;
  rtMidiIn->openPort(currentPort, "RtMidi Input");
  // The library hands the callback and its user data to its own thread with
  // plain stores; this release (paired with the acquire in the callback)
  // publishes the whole object to that thread.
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
  decodeAndDispatch(deltatime, *message, dump);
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
