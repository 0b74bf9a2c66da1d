/*
 * Records MIDI events from one JACK source into an array sized beforehand, so the process callback
 * neither allocates nor locks. Once the constructor has activated and connected the client,
 * process() fills slots and publishes their count, and events() copies only the slots below it.
 */
#include "BareJackClient.h"

#include <jack/midiport.h>

#include <stdexcept>

BareJackClient::BareJackClient(const std::string& clientName, const std::string& source,
                               std::size_t capacity)
    : events_(capacity) {
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) throw std::runtime_error("no JACK server");
  port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port_ == nullptr || jack_set_process_callback(client_, &BareJackClient::process, this) != 0 ||
      jack_activate(client_) != 0) {
    // The destructor does not run when the constructor throws, so each failure after the open
    // closes the client itself.
    jack_client_close(client_);
    throw std::runtime_error("the JACK server refused the client's port");
  }
  // JACK connects ports of active clients only, so this has to follow jack_activate().
  if (jack_connect(client_, source.c_str(), jack_port_name(port_)) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("cannot connect " + source);
  }
}

BareJackClient::~BareJackClient() { jack_client_close(client_); }

void BareJackClient::stop() { jack_deactivate(client_); }

std::vector<BareJackClient::Event> BareJackClient::events() const {
  const std::size_t count = received_.load(std::memory_order_acquire);
  return std::vector<Event>(events_.begin(), events_.begin() + count);
}

int BareJackClient::process(jack_nframes_t frames, void* self) {
  auto* client = static_cast<BareJackClient*>(self);
  void* buffer = jack_port_get_buffer(client->port_, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  std::size_t kept = client->received_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    if (kept == client->events_.size()) {
      client->beyond_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    Event& slot = client->events_[kept++];
    // A two-byte message C0 05 is stored as C0 05 00; bytes past the third are dropped.
    for (std::size_t b = 0; b < 3; ++b) slot.bytes[b] = b < event.size ? event.buffer[b] : 0;
  }
  // Stored after the cycle's slots are written, so a reader that sees the new count also sees
  // their bytes.
  client->received_.store(kept, std::memory_order_release);
  return 0;
}
