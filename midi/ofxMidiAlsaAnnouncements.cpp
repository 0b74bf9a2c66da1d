#include "ofxMidiAlsaAnnouncements.h"

#include "ofxMidiAlsaMessages.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

namespace {

const char* const kClientName = "Tramontel announcements";
const char* const kPortName = "announcements";

// The announcements this object reads; the sequencer drops every other kind
// of event before it reaches the client.
const int kAnnouncementTypes[] = {
    SND_SEQ_EVENT_CLIENT_START, SND_SEQ_EVENT_CLIENT_EXIT,  SND_SEQ_EVENT_CLIENT_CHANGE,
    SND_SEQ_EVENT_PORT_START,   SND_SEQ_EVENT_PORT_EXIT,    SND_SEQ_EVENT_PORT_CHANGE,
    SND_SEQ_EVENT_PORT_SUBSCRIBED, SND_SEQ_EVENT_PORT_UNSUBSCRIBED,
};

// Whether `event` tells of a change to another client than `ownClient`.
bool isOthersChange(const snd_seq_event_t& event, int ownClient) {
  switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
      return event.data.addr.client != ownClient;
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
      return event.data.connect.sender.client != ownClient &&
             event.data.connect.dest.client != ownClient;
    default:
      return false;
  }
}

// Subscribes a new client on `seq` to the announcements; false when the
// sequencer refuses any step.
bool setUp(snd_seq_t* seq) {
  if (snd_seq_set_client_name(seq, kClientName) < 0) return false;
  for (const int type : kAnnouncementTypes) {
    if (snd_seq_set_client_event_filter(seq, type) < 0) return false;
  }
  const int port = snd_seq_create_simple_port(
      seq, kPortName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
      SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) return false;
  return snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0;
}

}  // namespace

std::unique_ptr<ofxMidiAlsaAnnouncements> ofxMidiAlsaAnnouncements::start(
    std::function<void()> onChange) {
  snd_seq_t* seq = nullptr;
  ofxMidiAlsaMessages::route();
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
  if (!setUp(seq)) {
    snd_seq_close(seq);
    return nullptr;
  }
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    snd_seq_close(seq);
    return nullptr;
  }
  std::unique_ptr<ofxMidiAlsaAnnouncements> announcements(
      new (std::nothrow) ofxMidiAlsaAnnouncements(seq, stopFd));
  if (!announcements) {
    ::close(stopFd);
    snd_seq_close(seq);
    return nullptr;
  }
  try {
    ofxMidiAlsaAnnouncements* self = announcements.get();
    announcements->thread_ = std::thread(
        [self, onChange = std::move(onChange)] { self->run(onChange); });
  } catch (const std::exception&) {
    // No thread (std::system_error) or no memory for its state: the
    // destructor finds no thread to join.
    return nullptr;
  }
  return announcements;
}

ofxMidiAlsaAnnouncements::ofxMidiAlsaAnnouncements(snd_seq_t* seq, int stopFd)
    : seq_(seq), ownClient_(snd_seq_client_id(seq)), stopFd_(stopFd) {}

ofxMidiAlsaAnnouncements::~ofxMidiAlsaAnnouncements() {
  stopping_ = true;
  const std::uint64_t one = 1;
  // Adding 1 to a counter that starts at 0 cannot fail but for a signal.
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(stopFd_);
  snd_seq_close(seq_);
}

bool ofxMidiAlsaAnnouncements::working() const { return working_; }

void ofxMidiAlsaAnnouncements::run(const std::function<void()>& onChange) {
  // The sequencer's descriptors, then the stop request's.
  const int seqCount = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(seqCount > 0 ? seqCount : 0));
  const int filled = seqCount > 0 ? snd_seq_poll_descriptors(seq_, fds.data(), seqCount, POLLIN) : 0;
  fds.resize(static_cast<std::size_t>(filled > 0 ? filled : 0));
  fds.push_back({stopFd_, POLLIN, 0});
  const pollfd& stop = fds.back();
  bool failed = filled <= 0;
  while (!failed) {
    if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (stopping_ || (stop.revents & POLLIN) != 0) return;
    for (int i = 0; i < filled; ++i) {
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) failed = true;
    }
    if (failed) break;
    const bool changed = drain(failed);
    if (stopping_) return;
    if (changed && !failed) onChange();
  }
  // The sequencer can no longer be followed: tell the caller, once.
  if (stopping_) return;
  working_ = false;
  onChange();
}

bool ofxMidiAlsaAnnouncements::drain(bool& failed) {
  bool changed = false;
  for (;;) {
    snd_seq_event_t* event = nullptr;
    const int result = snd_seq_event_input(seq_, &event);
    if (result == -EAGAIN) break;
    if (result == -EINTR) continue;
    if (result == -ENOSPC) {
      // The client's queue in the kernel overflowed and was emptied: what it
      // held is lost, so count it as a change.
      changed = true;
      continue;
    }
    if (result < 0) {
      failed = true;
      break;
    }
    if (event != nullptr && isOthersChange(*event, ownClient_)) changed = true;
  }
  return changed;
}
