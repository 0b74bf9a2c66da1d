#include "ofxMidiAlsaInput.h"

#include "ofxMidiAlsaMessages.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <vector>

namespace {

// The MIDI library's words for what can fail, as its ALSA input says them.
const char* const kNoClient = "MidiInAlsa::initialize: error creating ALSA sequencer client object.";
const char* const kNoPort = "MidiInAlsa::openPort: ALSA error creating input port.";
const char* const kNoThread = "MidiInAlsa::openPort: error starting MIDI input thread!";
const char* const kNoConnection = "MidiInAlsa::openPort: ALSA error making port connection.";

// The most events the sequencer keeps for one client (the kernel's
// SNDRV_SEQ_MAX_EVENTS).
const std::size_t kInputQueueEvents = 2000;

std::mutex sharedMutex;
std::weak_ptr<ofxMidiAlsaInput> sharedInput;  // guarded by sharedMutex

}  // namespace

std::shared_ptr<ofxMidiAlsaInput> ofxMidiAlsaInput::share(const std::string& clientName,
                                                          const std::string& portName,
                                                          std::string& error) {
  std::lock_guard<std::mutex> lock(sharedMutex);
  if (std::shared_ptr<ofxMidiAlsaInput> open = sharedInput.lock()) return open;
  std::shared_ptr<ofxMidiAlsaInput> input(new ofxMidiAlsaInput());
  if (!input->dispatch_.ready()) {
    error = kNoThread;
    return nullptr;
  }
  input->stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (input->stopFd_ < 0) {
    error = kNoThread;
    return nullptr;
  }
  std::promise<bool> opened;
  std::future<bool> openedResult = opened.get_future();
  try {
    ofxMidiAlsaInput* self = input.get();
    input->thread_ = std::thread([self, clientName, portName, &opened] {
      const bool ok = self->open(clientName, portName);
      opened.set_value(ok);
      if (ok) self->read();
    });
  } catch (const std::exception&) {
    error = kNoThread;
    return nullptr;
  }
  if (!openedResult.get()) {
    error = input->seq_ == nullptr ? kNoClient : kNoPort;
    return nullptr;
  }
  sharedInput = input;
  return input;
}

bool ofxMidiAlsaInput::open(const std::string& clientName, const std::string& portName) {
  ofxMidiAlsaMessages::route();
  if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    seq_ = nullptr;
    return false;
  }
  snd_seq_set_client_name(seq_, clientName.c_str());
  clientNumber_ = snd_seq_client_id(seq_);
  // The kernel keeps 200 events for a client by default, what each
  // device's own client had; the one input holds the largest queue it
  // allows, for every device's bursts at once. Where it refuses, the
  // default stays.
  snd_seq_set_client_pool_input(seq_, kInputQueueEvents);
  // The library's queue, tempo and resolution: only its real-time stamps
  // are used.
  queue_ = snd_seq_alloc_named_queue(seq_, "RtMidi Queue");
  if (queue_ >= 0) {
    snd_seq_queue_tempo_t* tempo;
    snd_seq_queue_tempo_alloca(&tempo);
    snd_seq_queue_tempo_set_tempo(tempo, 600000);
    snd_seq_queue_tempo_set_ppq(tempo, 240);
    snd_seq_set_queue_tempo(seq_, queue_, tempo);
  }
  snd_seq_port_info_t* info;
  snd_seq_port_info_alloca(&info);
  snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_port_info_set_midi_channels(info, 16);
  if (queue_ >= 0) {
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, queue_);
  }
  snd_seq_port_info_set_name(info, portName.c_str());
  if (snd_seq_create_port(seq_, info) < 0) return false;
  portNumber_ = snd_seq_port_info_get_port(info);
  if (queue_ >= 0) {
    snd_seq_start_queue(seq_, queue_, nullptr);
    snd_seq_drain_output(seq_);
  }
  return true;
}

ofxMidiAlsaInput::~ofxMidiAlsaInput() {
  stopping_ = true;
  if (stopFd_ >= 0) {
    const std::uint64_t one = 1;
    // Adding 1 to a counter that starts at 0 cannot fail but for a signal.
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  assert(thread_.get_id() != std::this_thread::get_id() && "the input is not let go by its reader");
  if (thread_.joinable()) thread_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
  if (seq_ != nullptr) {
    if (queue_ >= 0) {
      snd_seq_stop_queue(seq_, queue_, nullptr);
      snd_seq_drain_output(seq_);
      snd_seq_free_queue(seq_, queue_);
    }
    snd_seq_close(seq_);
  }
}

void ofxMidiAlsaInput::read() {
  // The sequencer's descriptors, then the stop request's.
  const int seqCount = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(seqCount > 0 ? seqCount : 0));
  const int filled = seqCount > 0 ? snd_seq_poll_descriptors(seq_, fds.data(), seqCount, POLLIN) : 0;
  fds.resize(static_cast<std::size_t>(filled > 0 ? filled : 0));
  fds.push_back({stopFd_, POLLIN, 0});
  while (!stopping_) {
    snd_seq_event_t* event = nullptr;
    const int result = snd_seq_event_input(seq_, &event);
    if (result == -EAGAIN) {
      if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (result == -ENOSPC) {
      // As the library says it: the kernel's queue for the client overflowed.
      std::fputs("\nMidiInAlsa::alsaMidiHandler: MIDI input buffer overrun!\n\n", stderr);
      continue;
    }
    if (result < 0 || event == nullptr) continue;
    dispatch_.take(*event);
  }
}

void ofxMidiAlsaInput::subscription(int client, int port, void* subscribe) const {
  auto* subscription = static_cast<snd_seq_port_subscribe_t*>(subscribe);
  const snd_seq_addr_t sender = {static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
  const snd_seq_addr_t receiver = {static_cast<unsigned char>(clientNumber_),
                                   static_cast<unsigned char>(portNumber_)};
  snd_seq_port_subscribe_set_sender(subscription, &sender);
  snd_seq_port_subscribe_set_dest(subscription, &receiver);
}

bool ofxMidiAlsaInput::connectFrom(int client, int port, Reader reader, Ignored ignored, Ticket& ticket,
                                   std::string& error) {
  // Read before the subscription, so that nothing it brings is passed over.
  ticket = dispatch_.add(client, port, std::move(reader), ignored);
  snd_seq_port_subscribe_t* subscribe;
  snd_seq_port_subscribe_alloca(&subscribe);
  subscription(client, port, subscribe);
  int result;
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    result = snd_seq_subscribe_port(seq_, subscribe);
  }
  if (result < 0) {
    dispatch_.remove(client, port, ticket);
    error = kNoConnection;
    return false;
  }
  return true;
}

void ofxMidiAlsaInput::disconnectFrom(int client, int port, Ticket ticket) {
  if (dispatch_.reads(client, port, ticket)) {
    snd_seq_port_subscribe_t* subscribe;
    snd_seq_port_subscribe_alloca(&subscribe);
    subscription(client, port, subscribe);
    // A source that left took its subscription with it: nothing to remove.
    std::lock_guard<std::mutex> lock(controlMutex_);
    snd_seq_unsubscribe_port(seq_, subscribe);
  }
  dispatch_.remove(client, port, ticket);
}

int ofxMidiAlsaInput::clientNumber() const { return clientNumber_; }

int ofxMidiAlsaInput::portNumber() const { return portNumber_; }
