#include "ofxMidiJackClient.h"

#include "ofEscapeControls.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiSystem.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Workaround: the JACK client library (jackd2 1.9.21) goes on mixing an
// input's sources for a cycle or two after one of them was unregistered (a
// controller unplugged), finds that source's buffer gone and prints this on
// the reading client's process thread, once per cycle. Every input here has
// two sources (see guard()), so each unplugging printed it; it says nothing
// a user could act on. The real fix is in JACK: drop the connections of a
// port before its buffer. Until then the line is not printed.
const char* const kVanishedSourceComplaint = "Jack::MidiBufferMixdown - invalid source buffer";

// As the JACK client library's default handlers, but silent on quiet threads.
void printJackError(const char* text) {
  if (ofxMidiSystem::isQuiet()) return;
  if (std::strcmp(text, kVanishedSourceComplaint) == 0) return;
  std::fprintf(stderr, "%s\n", ofEscapeControls(text).c_str());
  std::fflush(stderr);
}

void printJackInfo(const char* text) {
  if (ofxMidiSystem::isQuiet()) return;
  std::fprintf(stdout, "%s\n", ofEscapeControls(text).c_str());
  std::fflush(stdout);
}

void onServerStopped(jack_status_t /*code*/, const char* /*reason*/, void* /*arg*/) {
  ofxMidiSystem::jackServerStopped();
}

// Takes a list the JACK client library made; null gives an empty one.
std::vector<std::string> takeNames(const char** ports) {
  std::vector<std::string> names;
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  jack_free(ports);
  return names;
}

// The full names of the server's MIDI ports of one direction
// (JackPortIsOutput: sources; JackPortIsInput: destinations).
std::vector<std::string> midiPortNames(jack_client_t* client, unsigned long direction) {
  return takeNames(jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction));
}

const char* const kGuardPortName = "guard";

}  // namespace

std::unique_ptr<ofxMidiJackClient> ofxMidiJackClient::connect() {
  static std::once_flag handlersInstalled;
  std::call_once(handlersInstalled, [] {
    jack_set_error_function(printJackError);
    jack_set_info_function(printJackInfo);
  });
  if (!ofxMidiSystem::mayConnectToJack()) return nullptr;
  jack_client_t* client;
  {
    ofxMidiSystem::JackGraphChange change(false);
    client = jack_client_open("RtMidi Input Client", JackNoStartServer, nullptr);
  }
  if (client == nullptr) return nullptr;
  ofxMidiSystem::jackClientOpened();
  ofxMidiSystem::setJackPeriod(jack_get_buffer_size(client), jack_get_sample_rate(client));
  jack_on_info_shutdown(client, onServerStopped, nullptr);
  std::unique_ptr<ofxMidiJackClient> watcher(new ofxMidiJackClient(client));
  ofxMidiOwnPorts::addJackClient(watcher->name());
  // Set while inactive, as the JACK API asks; it runs only once guard()
  // activates the client.
  jack_set_process_callback(client, onProcess, watcher.get());
  return watcher;
}

ofxMidiJackClient::ofxMidiJackClient(jack_client_t* client) : client_(client) {}

ofxMidiJackClient::~ofxMidiJackClient() {
  unguard();
  ofxMidiOwnPorts::removeJackClient(name());
  {
    ofxMidiSystem::JackGraphChange change(false);
    jack_client_close(client_);
  }
  ofxMidiSystem::jackClientClosed();
}

std::string ofxMidiJackClient::name() const { return jack_get_client_name(client_); }

std::vector<std::string> ofxMidiJackClient::sourceNames() {
  return midiPortNames(client_, JackPortIsOutput);
}

std::vector<std::string> ofxMidiJackClient::destinationNames() {
  return midiPortNames(client_, JackPortIsInput);
}

std::vector<std::string> ofxMidiJackClient::connectionsOf(const std::string& portName) {
  jack_port_t* port = jack_port_by_name(client_, portName.c_str());
  if (port == nullptr) return {};
  return takeNames(jack_port_get_all_connections(client_, port));
}

bool ofxMidiJackClient::connectPorts(const std::string& source, const std::string& destination) {
  ofxMidiSystem::JackGraphChange change(false);
  return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

int ofxMidiJackClient::onProcess(std::uint32_t frames, void* client) {
  auto* self = static_cast<ofxMidiJackClient*>(client);
  if (jack_port_t* port = self->clearedPort_.load(std::memory_order_acquire)) {
    jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
  }
  self->cycles_.fetch_add(1, std::memory_order_release);
  return 0;
}

bool ofxMidiJackClient::guard(const std::string& inputPort) {
  unguard();
  {
    ofxMidiSystem::JackGraphChange change(true);
    guardPort_ = jack_port_register(client_, kGuardPortName, JACK_DEFAULT_MIDI_TYPE,
                                    JackPortIsOutput, 0);
  }
  if (guardPort_ == nullptr) return false;
  clearedPort_.store(guardPort_, std::memory_order_release);
  {
    ofxMidiSystem::JackGraphChange change(false);
    active_ = jack_activate(client_) == 0;
  }
  // The buffer is valid once the callback has cleared it: only then may an
  // input mix it.
  int connected = -1;
  if (active_ && waitForACycle()) {
    ofxMidiSystem::JackGraphChange change(false);
    connected = jack_connect(client_, jack_port_name(guardPort_), inputPort.c_str());
  }
  if (connected == 0) return true;
  unguard();
  return false;
}

void ofxMidiJackClient::unguard() {
  if (guardPort_ == nullptr) return;
  clearedPort_.store(nullptr, std::memory_order_release);
  if (active_) {
    // A callback that took the port before the store above ends within the
    // cycle being waited for. A stopped server runs no callback at all.
    if (!ofxMidiSystem::jackServerHasStopped()) waitForACycle();
    ofxMidiSystem::JackGraphChange change(false);
    jack_deactivate(client_);
    active_ = false;
  }
  {
    ofxMidiSystem::JackGraphChange change(true);
    jack_port_unregister(client_, guardPort_);
  }
  guardPort_ = nullptr;
}

bool ofxMidiJackClient::waitForACycle() {
  // Two increments: the first may end a cycle that began before the call.
  const std::uint64_t target = cycles_.load(std::memory_order_acquire) + 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (cycles_.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}
