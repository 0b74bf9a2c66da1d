#include "ofxMidiJackOutput.h"

#include "ofxMidiJackClient.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiSystem.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>

namespace {

constexpr const char* kClientName = "RtMidi Output Client";
constexpr const char* kPortName = "RtMidi Output";

void onServerStopped(jack_status_t /*code*/, const char* /*reason*/, void* /*arg*/) {
  ofxMidiSystem::jackServerStopped();
}

// A refusal of the server that the JACK client library does not print itself.
void reportRefusal(const char* what) {
  if (ofxMidiSystem::isQuiet()) return;
  std::fprintf(stderr, "ofxMidiJackOutput: the JACK server refused %s\n", what);
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<ofxMidiJackOutput> ofxMidiJackOutput::open() {
  ofxMidiJackClient::routeLibraryMessages();
  if (!ofxMidiSystem::mayConnectToJack()) return nullptr;
  jack_ringbuffer_t* ring = jack_ringbuffer_create(kRingBytes);
  if (ring == nullptr) throw std::bad_alloc();
  jack_client_t* client;
  {
    ofxMidiSystem::JackGraphChange change(false);
    client = jack_client_open(kClientName, JackNoStartServer, nullptr);
  }
  if (client == nullptr) {
    jack_ringbuffer_free(ring);
    return nullptr;
  }
  ofxMidiSystem::jackClientOpened();
  ofxMidiSystem::setJackPeriod(jack_get_buffer_size(client), jack_get_sample_rate(client));
  jack_on_info_shutdown(client, onServerStopped, nullptr);
  // From here on the destructor closes the client and frees the ring.
  std::unique_ptr<ofxMidiJackOutput> output(new ofxMidiJackOutput(client, ring));
  if (jack_set_process_callback(client, &ofxMidiJackOutput::onProcess, output.get()) != 0) {
    reportRefusal("the process callback of the MIDI output");
    return nullptr;
  }
  {
    ofxMidiSystem::JackGraphChange change(true);
    output->port_ = jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  }
  if (output->port_ == nullptr) {
    reportRefusal("the MIDI output port");
    return nullptr;
  }
  int activated;
  {
    ofxMidiSystem::JackGraphChange change(false);
    activated = jack_activate(client);
  }
  if (activated != 0) {
    reportRefusal("to activate the MIDI output's client");
    return nullptr;
  }
  return output;
}

ofxMidiJackOutput::ofxMidiJackOutput(jack_client_t* client, jack_ringbuffer_t* ring)
    : client_(client),
      ring_(ring),
      ringCapacity_(jack_ringbuffer_write_space(ring)),
      period_(std::chrono::nanoseconds(1000000000LL * jack_get_buffer_size(client) /
                                       std::max<jack_nframes_t>(jack_get_sample_rate(client), 1))),
      scratch_(ringCapacity_) {
  ofxMidiOwnPorts::addJackClient(jack_get_client_name(client_));
}

ofxMidiJackOutput::~ofxMidiJackOutput() {
  ofxMidiOwnPorts::removeJackClient(jack_get_client_name(client_));
  {
    ofxMidiSystem::JackGraphChange change(false);
    // Once jack_deactivate has returned the process callback has finished
    // its cycle and is never called again: only then may the ring go.
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  ofxMidiSystem::jackClientClosed();
  jack_ringbuffer_free(ring_);
}

std::string ofxMidiJackOutput::portName() const { return jack_port_name(port_); }

bool ofxMidiJackOutput::connectTo(const std::string& destination) {
  const std::string own = portName();
  ofxMidiSystem::JackGraphChange change(false);
  bool connected = false;
  if (const char** ports = jack_port_get_all_connections(client_, port_)) {
    for (const char** port = ports; *port != nullptr; ++port) {
      if (destination == *port) {
        connected = true;
      } else {
        jack_disconnect(client_, own.c_str(), *port);
      }
    }
    jack_free(ports);
  }
  return connected || jack_connect(client_, own.c_str(), destination.c_str()) == 0;
}

bool ofxMidiJackOutput::isConnectedTo(const std::string& destination) {
  // Looked up among the port's connections rather than asked by name
  // (jack_port_connected_to), which complains about a port that is gone.
  bool connected = false;
  if (const char** ports = jack_port_get_all_connections(client_, port_)) {
    for (const char** port = ports; *port != nullptr && !connected; ++port) {
      connected = destination == *port;
    }
    jack_free(ports);
  }
  return connected;
}

std::size_t ofxMidiJackOutput::maxMessageSize() const { return ringCapacity_ - sizeof(Header); }

bool ofxMidiJackOutput::send(const unsigned char* bytes, std::size_t size) {
  assert(bytes != nullptr && size > 0 && "a MIDI message has at least one byte");
  if (size == 0 || size > maxMessageSize()) return false;
  const std::size_t need = sizeof(Header) + size;
  // The process thread may have freed more room since it stored released_;
  // what it has released is certainly free.
  const std::uint64_t queued = sent_ - released_.load(std::memory_order_acquire);
  if (ringCapacity_ - queued < need) return false;
  const Header header = static_cast<Header>(size);
  // The ring has at least `need` bytes of room, so both writes are whole.
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&header), sizeof header);
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(bytes), size);
  sent_ += need;
  published_.store(sent_, std::memory_order_release);
  return true;
}

int ofxMidiJackOutput::onProcess(jack_nframes_t frames, void* output) {
  static_cast<ofxMidiJackOutput*>(output)->process(frames);
  return 0;
}

void ofxMidiJackOutput::process(std::uint32_t frames) {
  void* buffer = jack_port_get_buffer(port_, frames);
  jack_midi_clear_buffer(buffer);
  // Only whole messages are ever published.
  const std::uint64_t published = published_.load(std::memory_order_acquire);
  std::uint64_t taken = taken_;
  while (taken < published) {
    Header size;
    jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&size), sizeof size);
    const std::size_t need = sizeof(Header) + size;
    if (size > jack_midi_max_event_size(buffer)) {
      // Left whole for the next cycle, with all that follows it, unless it
      // does not fit even in an empty buffer: then it never will, and it
      // is dropped rather than blocking the port for good.
      if (jack_midi_get_event_count(buffer) > 0) break;
    } else {
      // Copied out whole, as the message may wrap around the ring's end.
      jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(scratch_.data()), need);
      if (jack_midi_event_write(buffer, 0, scratch_.data() + sizeof(Header), size) != 0) break;
    }
    jack_ringbuffer_read_advance(ring_, need);
    taken += need;
  }
  taken_ = taken;
  released_.store(taken, std::memory_order_release);
}
