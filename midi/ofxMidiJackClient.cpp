#include "ofxMidiJackClient.h"

#include "ofxMidiSystem.h"

#include <jack/jack.h>

#include <cstdio>
#include <mutex>

namespace {

// As the JACK client library's default handlers, but silent on quiet threads.
void printJackError(const char* text) {
  if (ofxMidiSystem::isQuiet()) return;
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void printJackInfo(const char* text) {
  if (ofxMidiSystem::isQuiet()) return;
  std::fprintf(stdout, "%s\n", text);
  std::fflush(stdout);
}

void onServerStopped(jack_status_t /*code*/, const char* /*reason*/, void* /*arg*/) {
  ofxMidiSystem::jackServerStopped();
}

// The full names of the server's MIDI ports of one direction
// (JackPortIsOutput: sources; JackPortIsInput: destinations).
std::vector<std::string> midiPortNames(jack_client_t* client, unsigned long direction) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  jack_free(ports);
  return names;
}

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
  return std::unique_ptr<ofxMidiJackClient>(new ofxMidiJackClient(client));
}

ofxMidiJackClient::ofxMidiJackClient(jack_client_t* client) : client_(client) {}

ofxMidiJackClient::~ofxMidiJackClient() {
  {
    ofxMidiSystem::JackGraphChange change(false);
    jack_client_close(client_);
  }
  ofxMidiSystem::jackClientClosed();
}

std::vector<std::string> ofxMidiJackClient::sourceNames() {
  return midiPortNames(client_, JackPortIsOutput);
}

std::vector<std::string> ofxMidiJackClient::destinationNames() {
  return midiPortNames(client_, JackPortIsInput);
}
