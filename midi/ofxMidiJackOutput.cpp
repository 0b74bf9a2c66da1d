#include "ofxMidiJackOutput.h"

#include "ofxMidiJackClient.h"
#include "ofxMidiJackSession.h"
#include "ofxMidiQuiet.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>

namespace {

constexpr const char* kClientName = "RtMidi Output Client";
constexpr const char* kPortName = "RtMidi Output";

// A refusal of the server that the JACK client library does not print itself.
void reportRefusal(const char* what) {
  if (ofxMidiQuiet::isOn()) return;
  std::fprintf(stderr, "ofxMidiJackOutput: the JACK server refused %s\n", what);
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<ofxMidiJackOutput> ofxMidiJackOutput::open() {
  ofxMidiJackSession& session = ofxMidiJackSession::instance();
  if (!session.mayConnect()) return nullptr;
  jack_ringbuffer_t* ring = jack_ringbuffer_create(kRingBytes);
  if (ring == nullptr) throw std::bad_alloc();
  std::unique_ptr<ofxMidiJackClient> client = session.openClient(kClientName);
  if (!client) {
    jack_ringbuffer_free(ring);
    return nullptr;
  }
  // From here on the destructor closes the client and frees the ring.
  std::unique_ptr<ofxMidiJackOutput> output(new ofxMidiJackOutput(std::move(client), ring));
  if (!output->client_->setProcessCallback(&ofxMidiJackOutput::onProcess, output.get())) {
    reportRefusal("the process callback of the MIDI output");
    return nullptr;
  }
  output->port_ = output->client_->registerMidiPort(kPortName, true);
  if (output->port_ == nullptr) {
    reportRefusal("the MIDI output port");
    return nullptr;
  }
  if (!output->client_->activate()) {
    reportRefusal("to activate the MIDI output's client");
    return nullptr;
  }
  return output;
}

ofxMidiJackOutput::ofxMidiJackOutput(std::unique_ptr<ofxMidiJackClient> client, jack_ringbuffer_t* ring)
    : client_(std::move(client)),
      ring_(ring),
      ringCapacity_(jack_ringbuffer_write_space(ring)),
      period_(client_->period()),
      scratch_(ringCapacity_) {}

ofxMidiJackOutput::~ofxMidiJackOutput() {
  // The client is deactivated before it closes: only then may the ring go.
  client_.reset();
  jack_ringbuffer_free(ring_);
}

std::string ofxMidiJackOutput::portName() const { return jack_port_name(port_); }

bool ofxMidiJackOutput::connectTo(const std::string& destination) {
  const std::string own = portName();
  bool connected = false;
  for (const std::string& port : client_->connectionsOf(own)) {
    if (port == destination) {
      connected = true;
    } else {
      client_->disconnectPorts(own, port);
    }
  }
  return connected || client_->connectPorts(own, destination);
}

bool ofxMidiJackOutput::isConnectedTo(const std::string& destination) {
  const std::vector<std::string> connected = client_->connectionsOf(portName());
  return std::find(connected.begin(), connected.end(), destination) != connected.end();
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
