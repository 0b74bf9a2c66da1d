/*
 * Wraps one JACK client handle: it lists MIDI ports, links them by full name, converts frames to
 * time and switches the client on and off. Calls that alter the server's graph first construct a
 * GraphChange on the process's session, held until the JACK call has returned, while queries go
 * straight to the JACK library. The destructor hands the handle and the active flag to that same
 * session, which does the closing.
 */
#include "ofxMidiJackClient.h"

#include "ofxMidiJackSession.h"

#include <jack/jack.h>

#include <algorithm>
#include <cassert>

namespace {

// Takes a list the JACK client library made; null gives an empty one.
std::vector<std::string> takeNames(const char** ports) {
  std::vector<std::string> names;
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  // One call frees the whole array; the names were copied into strings above and outlive it.
  jack_free(ports);
  return names;
}

// The full names of the server's MIDI ports of one direction
// (JackPortIsOutput: sources; JackPortIsInput: destinations).
std::vector<std::string> midiPortNames(jack_client_t* client, unsigned long direction) {
  return takeNames(jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction));
}

}  // namespace

ofxMidiJackClient::ofxMidiJackClient(jack_client_t* client) : client_(client) {}

ofxMidiJackClient::~ofxMidiJackClient() { ofxMidiJackSession::instance().closeClient(client_, active_); }

std::string ofxMidiJackClient::name() const { return jack_get_client_name(client_); }

std::chrono::nanoseconds ofxMidiJackClient::period() const {
  // Multiplying before dividing keeps the precision: 256 frames at 48000 Hz give 5333333 ns. The
  // lower bound of 1 prevents a division by zero.
  return std::chrono::nanoseconds(1000000000LL * jack_get_buffer_size(client_) /
                                  std::max<jack_nframes_t>(jack_get_sample_rate(client_), 1));
}

std::uint64_t ofxMidiJackClient::microsOfFrame(std::uint32_t frame) const {
  // `frame` is an offset into the current cycle: 10 in a cycle starting at frame 48000 converts
  // frame 48010. JACK defines the cycle's start time for use in the process callback.
  return jack_frames_to_time(client_, jack_last_frame_time(client_) + frame);
}

std::uint32_t ofxMidiJackClient::cycleFrame() const { return jack_last_frame_time(client_); }

std::vector<std::string> ofxMidiJackClient::sourceNames() {
  return midiPortNames(client_, JackPortIsOutput);
}

std::vector<std::string> ofxMidiJackClient::destinationNames() {
  return midiPortNames(client_, JackPortIsInput);
}

std::vector<std::string> ofxMidiJackClient::connectionsOf(const std::string& portName) {
  // Looked up among the port's connections rather than asked by name
  // (jack_port_connected_to), which complains about a port that is gone.
  jack_port_t* port = jack_port_by_name(client_, portName.c_str());
  // A vanished port therefore looks the same as one without connections.
  if (port == nullptr) return {};
  return takeNames(jack_port_get_all_connections(client_, port));
}

bool ofxMidiJackClient::connectPorts(const std::string& source, const std::string& destination) {
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), false);
  // JACK answers an existing connection with EEXIST, so connecting the same pair twice gives
  // false.
  return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

bool ofxMidiJackClient::disconnectPorts(const std::string& source, const std::string& destination) {
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), false);
  return jack_disconnect(client_, source.c_str(), destination.c_str()) == 0;
}

jack_port_t* ofxMidiJackClient::registerMidiPort(const std::string& portName, bool output) {
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), true);
  return jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                            output ? JackPortIsOutput : JackPortIsInput, 0);
}

void ofxMidiJackClient::unregisterMidiPort(jack_port_t* port) {
  assert(!active_ && "a port of an active client is never unregistered");
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), false);
  jack_port_unregister(client_, port);
}

void ofxMidiJackClient::disconnectPort(jack_port_t* port) {
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), false);
  jack_port_disconnect(client_, port);
}

bool ofxMidiJackClient::setProcessCallback(ProcessCallback callback, void* argument) {
  // JACK accepts this only while the client is inactive, so call it before activate().
  return jack_set_process_callback(client_, callback, argument) == 0;
}

bool ofxMidiJackClient::activate() {
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), false);
  // After a failure the flag stays false, and deactivate() then does nothing.
  active_ = jack_activate(client_) == 0;
  return active_;
}

void ofxMidiJackClient::deactivate() {
  if (!active_) return;
  ofxMidiJackSession::GraphChange change(ofxMidiJackSession::instance(), true);
  jack_deactivate(client_);
  active_ = false;
}
