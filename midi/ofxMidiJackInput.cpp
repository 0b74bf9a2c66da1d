#include "ofxMidiJackInput.h"

#include "ofxMidiJackClient.h"
#include "ofxMidiJackInputClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <cassert>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Before each event's bytes in the ring.
struct EventHeader {
  std::uint64_t micros;  // the server's time of the event's frame (jack_get_time's clock)
  std::uint32_t frame;   // the event's frame in its cycle
  std::uint32_t size;    // bytes that follow
};

}  // namespace

struct ofxMidiJackInput::Ring {
  jack_ringbuffer_t* buffer = nullptr;
  std::size_t capacity = 0;
  // Bytes ever written (headers included): stored by the process callback
  // after a cycle's events are whole in the ring (release), loaded by the
  // reader (acquire) before it reads that far.
  std::atomic<std::uint64_t> published{0};
  // Bytes ever read: stored by the reader after reading them (release),
  // loaded by the process callback (acquire) before it reuses their room.
  std::atomic<std::uint64_t> released{0};
  std::uint64_t written = 0;  // the process thread's copy of published
  std::uint64_t taken = 0;    // the reader's copy of released
  sem_t filled;               // posted by the process callback

  Ring() {
    buffer = jack_ringbuffer_create(kRingBytes);
    if (buffer == nullptr) throw std::bad_alloc();
    // Kept in memory where the system lets it (then the process callback
    // never faults a page in); harmless when it does not.
    jack_ringbuffer_mlock(buffer);
    capacity = jack_ringbuffer_write_space(buffer);
    sem_init(&filled, 0, 0);
  }
  ~Ring() {
    sem_destroy(&filled);
    jack_ringbuffer_free(buffer);
  }
};

std::unique_ptr<ofxMidiJackInput> ofxMidiJackInput::open() {
  std::shared_ptr<ofxMidiJackInputClient> client = ofxMidiJackInputClient::acquire();
  if (!client) return nullptr;
  return std::unique_ptr<ofxMidiJackInput>(new ofxMidiJackInput(std::move(client)));
}

ofxMidiJackInput::ofxMidiJackInput(std::shared_ptr<ofxMidiJackInputClient> client)
    : client_(std::move(client)), ring_(new Ring) {}

ofxMidiJackInput::~ofxMidiJackInput() {
  // The port given back first: then nothing writes to the ring any more.
  if (port_ >= 0) client_->removePort(port_);
  if (thread_.joinable()) {
    assert(thread_.get_id() != std::this_thread::get_id() &&
           "a JACK input is not destroyed by its own reader");
    stopping_.store(true);
    sem_post(&ring_->filled);
    thread_.join();
  }
  // The last input and backend of a stopped server close the client here.
  client_.reset();
}

std::vector<std::string> ofxMidiJackInput::sourceNames() { return client_->client().sourceNames(); }

bool ofxMidiJackInput::openPort(const std::string& portName, Reader reader, DropReport reportDrops,
                                Ignored ignored) {
  assert(!thread_.joinable() && "a JACK input opens its port once");
  assert(reader);
  reader_ = std::move(reader);
  reportDrops_ = std::move(reportDrops);
  ignored_ = ignored;
  message_.reserve(256);
  thread_ = std::thread(&ofxMidiJackInput::read, this);
  port_ = client_->addPort(portName, &ofxMidiJackInput::onCycle, this);
  if (port_ < 0) return false;
  portName_ = client_->portName(port_);
  return true;
}

std::string ofxMidiJackInput::portName() const { return portName_; }

bool ofxMidiJackInput::connectFrom(const std::string& source) {
  return port_ >= 0 && client_->client().connectPorts(source, portName_);
}

void ofxMidiJackInput::onCycle(void* portBuffer, std::uint32_t /*frames*/, void* input) {
  static_cast<ofxMidiJackInput*>(input)->copyCycle(portBuffer);
}

namespace {

// What the port's buffer holds now.
ofxMidiJackRereadFilter::Digest digestOf(std::uint32_t cycleFrame, void* buffer, std::uint32_t count) {
  ofxMidiJackRereadFilter::Digest digest(cycleFrame);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) digest.add(event.time, event.buffer, event.size);
  }
  return digest;
}

// Whether the buffer still holds what a run `found` at its start.
bool stillHolds(void* buffer, const ofxMidiJackRereadFilter::Digest& found) {
  return digestOf(found.cycleFrame(), buffer, found.events()) == found;
}

// Copies `size` bytes to `offset` bytes into the ring's free room (its two
// parts), without making them readable yet.
void putAt(const jack_ringbuffer_data_t room[2], std::size_t offset, const void* from, std::size_t size) {
  const char* bytes = static_cast<const char*>(from);
  if (offset < room[0].len) {
    const std::size_t first = std::min(size, room[0].len - offset);
    std::memcpy(room[0].buf + offset, bytes, first);
    bytes += first;
    size -= first;
    offset = room[0].len;
  }
  if (size > 0) std::memcpy(room[1].buf + (offset - room[0].len), bytes, size);
}

}  // namespace

void ofxMidiJackInput::copyCycle(void* buffer) {
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  const ofxMidiJackClient& client = client_->client();
  const ofxMidiJackRereadFilter::Digest found = digestOf(client.cycleFrame(), buffer, count);
  if (rereads_.isRepeat(found) || count == 0) return;
  if (count == 1 && deliverLone(buffer, found)) return;

  // The whole cycle into the ring's free room, made readable only once it
  // is sure that the source did not rewrite its buffer meanwhile.
  Ring& ring = *ring_;
  jack_ringbuffer_data_t room[2];
  jack_ringbuffer_get_write_vector(ring.buffer, room);
  const std::uint64_t free =
      std::min<std::uint64_t>(room[0].len + room[1].len,
                              ring.capacity - (ring.written - ring.released.load(std::memory_order_acquire)));
  std::uint64_t used = 0;
  std::uint64_t lost = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const std::size_t need = sizeof(EventHeader) + event.size;
    if (free - used < need) {
      ++lost;
      continue;
    }
    const EventHeader header{client.microsOfFrame(event.time), event.time,
                             static_cast<std::uint32_t>(event.size)};
    putAt(room, used, &header, sizeof header);
    putAt(room, used + sizeof header, event.buffer, event.size);
    used += need;
  }
  if (!stillHolds(buffer, found)) {
    // The source wrote its next cycle while this run read (this client was
    // late): the copy may be part old, part new. None of it goes on; the
    // next run reads the new cycle whole.
    rereads_.forget();
    return;
  }
  jack_ringbuffer_write_advance(ring.buffer, used);
  ring.written += used;
  ring.published.store(ring.written, std::memory_order_release);
  if (lost > 0) dropped_.fetch_add(lost, std::memory_order_relaxed);
  sem_post(&ring.filled);
}

bool ofxMidiJackInput::deliverLone(void* buffer, const ofxMidiJackRereadFilter::Digest& found) {
  jack_midi_event_t event;
  if (jack_midi_event_get(&event, buffer, 0) != 0 || event.size == 0 || event.size > kLoneBytes) return false;
  // Only with the reader thread not reading and nothing waiting in the
  // ring: then every message before this one has been handed on.
  Ring& ring = *ring_;
  int idle = kIdle;
  if (!reading_.compare_exchange_strong(idle, kProcess, std::memory_order_acquire)) return false;
  if (ring.written != ring.released.load(std::memory_order_acquire)) {
    reading_.store(kIdle, std::memory_order_release);
    return false;
  }
  const ofxMidiJackClient& client = client_->client();
  unsigned char bytes[kLoneBytes];
  const std::size_t size = event.size;
  std::memcpy(bytes, event.buffer, size);
  const std::uint64_t micros = client.microsOfFrame(event.time);
  if (stillHolds(buffer, found)) {
    take(deltaTimeTo(micros), bytes, size);
  } else {
    // Rewritten meanwhile: see copyCycle.
    rereads_.forget();
  }
  reading_.store(kIdle, std::memory_order_release);
  return true;
}

double ofxMidiJackInput::deltaTimeTo(std::uint64_t micros) {
  double deltatime = 0;
  if (!first_ && micros > lastMicros_) deltatime = (micros - lastMicros_) * 0.000001;
  if (first_ || micros > lastMicros_) lastMicros_ = micros;
  first_ = false;
  return deltatime;
}

void ofxMidiJackInput::read() {
  Ring& ring = *ring_;
  std::vector<unsigned char> bytes;
  for (;;) {
    while (sem_wait(&ring.filled) != 0 && errno == EINTR) {
    }
    if (stopping_.load()) return;
    // The process callback hands a lone message on only while this thread
    // does not read, and holds the right for one delivery at most.
    for (int idle = kIdle; !reading_.compare_exchange_weak(idle, kReader, std::memory_order_acquire);
         idle = kIdle) {
      std::this_thread::yield();
    }
    const std::uint64_t published = ring.published.load(std::memory_order_acquire);
    while (ring.taken < published) {
      EventHeader header;
      jack_ringbuffer_read(ring.buffer, reinterpret_cast<char*>(&header), sizeof header);
      bytes.resize(header.size);
      jack_ringbuffer_read(ring.buffer, reinterpret_cast<char*>(bytes.data()), header.size);
      ring.taken += sizeof header + header.size;
      ring.released.store(ring.taken, std::memory_order_release);
      take(deltaTimeTo(header.micros), bytes.data(), bytes.size());
    }
    reading_.store(kIdle, std::memory_order_release);
    const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
    if (dropped > 0 && reportDrops_) reportDrops_(dropped);
  }
}

void ofxMidiJackInput::take(double deltatime, const unsigned char* bytes, std::size_t size) {
  // As the MIDI library's JACK input puts messages together and filters
  // them, so that listeners get what they got from it.
  if (!continuesSysex_) message_.clear();
  const bool sysexPart = continuesSysex_ || bytes[0] == 0xF0;
  if (!(sysexPart && ignored_.sysex)) message_.insert(message_.end(), bytes, bytes + size);
  const bool endsSysex = bytes[size - 1] == 0xF7;
  switch (bytes[0]) {
    case 0xF0:
      continuesSysex_ = !endsSysex;
      if (ignored_.sysex) return;
      break;
    case 0xF1:
    case 0xF8:
      if (ignored_.timing) return;
      break;
    case 0xFE:
      if (ignored_.activeSensing) return;
      break;
    default:
      if (continuesSysex_) {
        continuesSysex_ = !endsSysex;
        if (ignored_.sysex) return;
      }
  }
  if (!continuesSysex_) reader_(deltatime, message_);
}
