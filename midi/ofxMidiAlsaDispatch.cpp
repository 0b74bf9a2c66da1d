/*
 * Turns sequencer events into MIDI byte messages and passes them to a reader looked up by source
 * address. take() finds the source under the mutex, marks it as being called, then decodes and
 * joins chunks with the mutex released, and handOn() works out the time difference and calls the
 * reader. add() and remove() change the same table from other threads. remove() relies on the mark
 * to wait out a call under way, so a reader that called it for its own source would wait for
 * itself.
 */
#include "ofxMidiAlsaDispatch.h"

#include <alsa/asoundlib.h>

#include <cassert>

namespace {

// The sequencer's buffer for a decoded event to start with, as the MIDI
// library's; a longer system-exclusive chunk makes it grow.
const std::size_t kDecodeBufferSize = 1024;

double secondsOf(const snd_seq_real_time_t& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

bool isRealTime(const std::vector<unsigned char>& message) {
  return message.size() == 1 && message[0] >= 0xF8;
}

}  // namespace

ofxMidiAlsaDispatch::ofxMidiAlsaDispatch() : bytes_(kDecodeBufferSize) {
  // The size 0 is for the encoding buffer, which decoding does not use.
  if (snd_midi_event_new(0, &decoder_) < 0) {
    decoder_ = nullptr;
    return;
  }
  snd_midi_event_init(decoder_);
  // Every message with its status byte, as the library's.
  snd_midi_event_no_status(decoder_, 1);
}

ofxMidiAlsaDispatch::~ofxMidiAlsaDispatch() {
  if (decoder_ != nullptr) snd_midi_event_free(decoder_);
}

bool ofxMidiAlsaDispatch::ready() const { return decoder_ != nullptr; }

ofxMidiAlsaDispatch::Ticket ofxMidiAlsaDispatch::add(int client, int port, Reader reader, Ignored ignored) {
  assert(reader && "a source is read by someone");
  auto source = std::make_shared<Source>();
  source->reader = std::move(reader);
  source->ignored = ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tickets start at 1, so the 0 of a fresh Source matches no reading.
  source->ticket = ++lastTicket_;
  const Ticket ticket = source->ticket;
  // This does not wait for a replaced reader: a take() under way holds its own reference, so the
  // old Source outlives its place in the table.
  sources_[Address(client, port)] = std::move(source);
  return ticket;
}

void ofxMidiAlsaDispatch::remove(int client, int port, Ticket ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = sources_.find(Address(client, port));
  if (found == sources_.end() || found->second->ticket != ticket) {
    // Replaced already; its reader may still run, with the event before.
    callDone_.wait(lock, [this, ticket] { return calling_ == nullptr || calling_->ticket != ticket; });
    return;
  }
  // The erase may free the Source, so this pointer is afterwards only compared, never followed.
  const Source* source = found->second.get();
  sources_.erase(found);
  callDone_.wait(lock, [this, source] { return calling_ != source; });
}

bool ofxMidiAlsaDispatch::reads(int client, int port, Ticket ticket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sources_.find(Address(client, port));
  return found != sources_.end() && found->second->ticket == ticket;
}

std::size_t ofxMidiAlsaDispatch::readCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

const std::vector<unsigned char>& ofxMidiAlsaDispatch::decoded(const Source& source,
                                                             const snd_seq_event_t& event) {
  static const std::vector<unsigned char> kNothing;
  switch (event.type) {
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
      return kNothing;
    case SND_SEQ_EVENT_QFRAME:
    case SND_SEQ_EVENT_TICK:
    case SND_SEQ_EVENT_CLOCK:
      if (source.ignored.timing) return kNothing;
      break;
    case SND_SEQ_EVENT_SENSING:
      if (source.ignored.activeSensing) return kNothing;
      break;
    case SND_SEQ_EVENT_SYSEX:
      if (source.ignored.sysex) return kNothing;
      if (event.data.ext.len > bytes_.capacity()) bytes_.reserve(event.data.ext.len);
      break;
    default:
      break;
  }
  if (decoder_ == nullptr) return kNothing;
  // Growing to the capacity allocates nothing and offers the decoder the whole buffer: a 3-byte
  // message leaves size 3, and the next event again gets at least 1024. The returned reference
  // holds only until the next decoding.
  bytes_.resize(bytes_.capacity());
  const long count = snd_midi_event_decode(decoder_, bytes_.data(), static_cast<long>(bytes_.size()), &event);
  // Not a MIDI event (the sequencer's own kinds), or one it cannot decode.
  bytes_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return bytes_;
}

void ofxMidiAlsaDispatch::take(const snd_seq_event_t& event) {
  std::shared_ptr<Source> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sources_.find(Address(event.source.client, event.source.port));
    if (found == sources_.end()) return;
    source = found->second;
    // Set under the same lock as the lookup, so remove() either erases the source first or sees
    // this call and waits.
    calling_ = source.get();
  }
  // Leaves the call also when a reader throws.
  struct CallExit {
    ofxMidiAlsaDispatch& dispatch;
    ~CallExit() {
      std::lock_guard<std::mutex> lock(dispatch.mutex_);
      // callExit is destroyed before `source`, so calling_ is cleared while its Source still
      // exists; remove() reads the ticket through it.
      dispatch.calling_ = nullptr;
      dispatch.callDone_.notify_all();
    }
  } callExit{*this};

  const std::vector<unsigned char>& message = decoded(*source, event);
  if (message.empty()) return;
  const double time = secondsOf(event.time.time);
  std::vector<unsigned char>& sysex = source->sysex;
  const bool chunk = event.type == SND_SEQ_EVENT_SYSEX;
  if (!sysex.empty()) {
    // A chunk starting with 0xF0 opens a new message, so the stored one counts as cut.
    if (chunk && message.front() != 0xF0) {
      // The next chunk of the message being put together.
      sysex.insert(sysex.end(), message.begin(), message.end());
      source->sysexTime = time;
      if (sysex.back() != 0xF7) return;
      std::vector<unsigned char> whole;
      // Empties the stored part before the reader runs, so a throwing reader leaves no stale bytes
      // behind.
      whole.swap(sysex);
      handOn(*source, time, whole);
      return;
    }
    if (isRealTime(message)) {
      handOn(*source, time, message);
      return;
    }
    // Something else before its end: the cut part goes on as it came.
    std::vector<unsigned char> cut;
    cut.swap(sysex);
    handOn(*source, source->sysexTime, cut);
  }
  if (chunk && message.back() != 0xF7) {
    sysex = message;
    source->sysexTime = time;
    return;
  }
  handOn(*source, time, message);
}

void ofxMidiAlsaDispatch::handOn(Source& source, double time, const std::vector<unsigned char>& message) {
  // The library's time value: 0 for a source's first message.
  const double deltatime = source.hasLastTime ? time - source.lastTime : 0.0;
  source.hasLastTime = true;
  // Stored before the call, so it holds even if the reader throws. Stamps 10.0 and 10.25 give 0,
  // then 0.25.
  source.lastTime = time;
  source.reader(deltatime, message);
}
