#include "ofxMidiJackInputClient.h"

#include "ofxMidiJackClient.h"
#include "ofxMidiJackSession.h"

#include <jack/jack.h>

#include <cassert>
#include <thread>

namespace {

// The open client, and what keeps its opening and closing one at a time
// (a new one opened while the last one closes would get a "-NN" name).
std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::weak_ptr<ofxMidiJackInputClient>& current() {
  static std::weak_ptr<ofxMidiJackInputClient> client;
  return client;
}

}  // namespace

std::shared_ptr<ofxMidiJackInputClient> ofxMidiJackInputClient::acquire() {
  // Declared before the lock: a last reference dropped here closes the
  // client after the lock is let go (the destructor takes it).
  std::shared_ptr<ofxMidiJackInputClient> shared;
  std::lock_guard<std::mutex> lock(currentMutex());
  shared = current().lock();
  if (shared) {
    if (ofxMidiJackSession::instance().serverHasStopped()) return nullptr;
    return shared;
  }
  std::unique_ptr<ofxMidiJackClient> client = ofxMidiJackSession::instance().openClient(kClientName);
  if (!client) return nullptr;
  std::shared_ptr<ofxMidiJackInputClient> opened(new ofxMidiJackInputClient(std::move(client)));
  current() = opened;
  return opened;
}

bool ofxMidiJackInputClient::isOpen() {
  std::shared_ptr<ofxMidiJackInputClient> shared;
  std::lock_guard<std::mutex> lock(currentMutex());
  shared = current().lock();
  return shared && !ofxMidiJackSession::instance().serverHasStopped();
}

ofxMidiJackInputClient::ofxMidiJackInputClient(std::unique_ptr<ofxMidiJackClient> client)
    : client_(std::move(client)) {
  client_->setProcessCallback(&ofxMidiJackInputClient::onProcess, this);
}

ofxMidiJackInputClient::~ofxMidiJackInputClient() {
  assert(taken_ == 0 && "every JACK input gives its port back before the client closes");
  std::lock_guard<std::mutex> lock(currentMutex());
  client_.reset();
}

int ofxMidiJackInputClient::onProcess(std::uint32_t frames, void* self) {
  ofxMidiJackInputClient& client = *static_cast<ofxMidiJackInputClient*>(self);
  // Before any slot is read, and after the last: a removal that sees it
  // false knows that no cycle holds the slot it unpublished (see
  // removePort).
  client.inCycle_.store(true);
  const std::size_t registered = client.registered_.load();
  for (std::size_t i = 0; i < registered; ++i) {
    Slot& slot = client.slots_[i];
    void* argument = slot.argument.load();
    if (argument != nullptr) slot.reader(jack_port_get_buffer(slot.port, frames), frames, argument);
  }
  client.inCycle_.store(false);
  return 0;
}

int ofxMidiJackInputClient::addPort(const std::string& baseName, CycleReader reader, void* argument) {
  assert(reader != nullptr && argument != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t index = 0;
  while (index < kMaxPorts && slots_[index].taken) ++index;
  if (index == kMaxPorts) return -1;
  Slot& slot = slots_[index];
  if (slot.port == nullptr) {
    const std::string name = index == 0 ? baseName : baseName + " " + std::to_string(index + 1);
    slot.port = client_->registerMidiPort(name, false);
    if (slot.port == nullptr) return -1;
    if (registered_.load() < index + 1) registered_.store(index + 1);
  }
  slot.reader = reader;
  slot.taken = true;
  ++taken_;
  // Published after the port and the reader (a sequentially consistent
  // store: the process callback's load of it sees them).
  slot.argument.store(argument);
  if (!client_->isActive() && !client_->activate()) {
    slot.argument.store(nullptr);
    slot.taken = false;
    if (--taken_ == 0) retirePorts();
    return -1;
  }
  return static_cast<int>(index);
}

void ofxMidiJackInputClient::removePort(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < kMaxPorts);
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  assert(slot.taken);
  slot.argument.store(nullptr);
  // A cycle that began before the store may still call the reader; one that
  // begins after it sees null. Seeing inCycle_ false once (both sequentially
  // consistent) means the cycle of the old argument, if any, has ended: the
  // wait is the rest of one process callback.
  while (inCycle_.load()) std::this_thread::yield();
  slot.taken = false;
  if (--taken_ == 0) {
    retirePorts();
    return;
  }
  // Free for the next controller, connected to nothing meanwhile.
  if (!ofxMidiJackSession::instance().serverHasStopped()) client_->disconnectPort(slot.port);
}

void ofxMidiJackInputClient::retirePorts() {
  // Deactivated first: a port of an inactive client is unregistered without
  // meeting the JACK client library's latency walk (see
  // ofxMidiJackSession::GraphChange), and with no port taken there is no
  // connection to lose.
  client_->deactivate();
  const bool serverStopped = ofxMidiJackSession::instance().serverHasStopped();
  for (std::size_t i = 0; i < registered_.load(); ++i) {
    if (slots_[i].port != nullptr && !serverStopped) client_->unregisterMidiPort(slots_[i].port);
    slots_[i].port = nullptr;
  }
  registered_.store(0);
}

std::string ofxMidiJackInputClient::portName(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot& slot = slots_[index];
  return slot.port == nullptr ? std::string() : std::string(jack_port_name(slot.port));
}
