/*
 * Keeps one JACK client open to list MIDI ports, look up and make connections, and pass a server
 * stop on to ofxMidiSystem. connect() installs the message handlers, asks whether connecting is
 * allowed, opens the client and only then registers it with ofxMidiSystem and ofxMidiOwnPorts; the
 * destructor undoes both registrations around the close. Port lists come back as copies, so
 * callers free nothing.
 */
#include "ofxMidiJackClient.h"

#include "ofEscapeControls.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiSystem.h"

#include <jack/jack.h>

#include <cstdio>
#include <mutex>

namespace {

// As the JACK client library's default handlers, but silent on quiet threads.
void printJackError(const char* text) {
  if (ofxMidiSystem::isQuiet()) return;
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
  // The array ends with a null pointer. Each name is copied before jack_free releases the array.
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  jack_free(ports);
  return names;
}

// The full names of the server's MIDI ports of one direction
// (JackPortIsOutput: sources; JackPortIsInput: destinations).
std::vector<std::string> midiPortNames(jack_client_t* client, unsigned long direction) {
  // The null name pattern matches every port name, so only type and direction filter.
  return takeNames(jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction));
}

}  // namespace

void ofxMidiJackClient::routeLibraryMessages() {
  static std::once_flag handlersInstalled;
  std::call_once(handlersInstalled, [] {
    jack_set_error_function(printJackError);
    jack_set_info_function(printJackInfo);
  });
}

std::unique_ptr<ofxMidiJackClient> ofxMidiJackClient::connect() {
  routeLibraryMessages();
  if (!ofxMidiSystem::mayConnectToJack()) return nullptr;
  jack_client_t* client;
  {
    ofxMidiSystem::JackGraphChange change(false);
    client = jack_client_open("RtMidi Input Client", JackNoStartServer, nullptr);
  }
  if (client == nullptr) return nullptr;
  // Counted only after a successful open, so that each count is matched by the destructor's
  // jackClientClosed().
  ofxMidiSystem::jackClientOpened();
  ofxMidiSystem::setJackPeriod(jack_get_buffer_size(client), jack_get_sample_rate(client));
  jack_on_info_shutdown(client, onServerStopped, nullptr);
  std::unique_ptr<ofxMidiJackClient> watcher(new ofxMidiJackClient(client));
  ofxMidiOwnPorts::addJackClient(watcher->name());
  return watcher;
}

ofxMidiJackClient::ofxMidiJackClient(jack_client_t* client) : client_(client) {}

ofxMidiJackClient::~ofxMidiJackClient() {
  // Must precede the close: name() asks the JACK library about client_, which is invalid
  // afterwards.
  ofxMidiOwnPorts::removeJackClient(name());
  {
    ofxMidiSystem::JackGraphChange change(false);
    jack_client_close(client_);
  }
  // Reported after the close has finished, since mayConnectToJack() depends on which clients are
  // still open.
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
  // The "all" variant also works for ports of other clients, which this client's lookups concern.
  return takeNames(jack_port_get_all_connections(client_, port));
}

bool ofxMidiJackClient::connectPorts(const std::string& source, const std::string& destination) {
  ofxMidiSystem::JackGraphChange change(false);
  // An existing connection gives EEXIST, so it also returns false.
  return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}
