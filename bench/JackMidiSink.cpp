/*
 * Carries MIDI arrivals from JACK's process callback to a printing thread through two lock-free
 * ring buffers, one for events and one for cycle times. process() stamps and stores fixed-size
 * records without waiting; print() drains them and does the slow file output. The buffers and the
 * printer must exist before the client is activated. On the way out the client is closed before
 * stopping_ is set, so that the printer's last pass finds everything that was written.
 */
#include "JackMidiSink.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

JackMidiSink::JackMidiSink(const std::string& clientName, const std::vector<std::string>& portNames,
                           std::FILE* out, std::FILE* cycles)
    : out_(out), cycles_(cycles) {
  jack_status_t status;
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) throw std::runtime_error("JackMidiSink: no JACK server");
  sampleRate_ = jack_get_sample_rate(client_);
  // 4 MiB hold some 174,000 arrivals of 24 bytes each while the printer lags.
  arrivals_ = jack_ringbuffer_create(4 << 20);
  cycleTimes_ = jack_ringbuffer_create(1 << 20);
  for (const std::string& name : portNames) {
    jack_port_t* port =
        jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr) {
      jack_client_close(client_);
      jack_ringbuffer_free(arrivals_);
      jack_ringbuffer_free(cycleTimes_);
      throw std::runtime_error("JackMidiSink: cannot register " + name);
    }
    // The position in ports_ is the input index that process() stores and print() writes out.
    ports_.push_back(port);
  }
  printer_ = std::thread(&JackMidiSink::print, this);
  jack_set_process_callback(client_, &JackMidiSink::process, this);
  if (jack_activate(client_) != 0) {
    // The destructor does not run when a constructor throws, and destroying a std::thread that is
    // still joinable ends the program, so the printer is stopped and joined here.
    stopping_ = true;
    printer_.join();
    jack_client_close(client_);
    jack_ringbuffer_free(arrivals_);
    jack_ringbuffer_free(cycleTimes_);
    throw std::runtime_error("JackMidiSink: cannot activate the client");
  }
}

JackMidiSink::~JackMidiSink() {
  jack_deactivate(client_);
  jack_client_close(client_);
  stopping_ = true;
  printer_.join();
  jack_ringbuffer_free(arrivals_);
  jack_ringbuffer_free(cycleTimes_);
}

std::string JackMidiSink::clientName() const { return jack_get_client_name(client_); }

std::int64_t JackMidiSink::jackMinus(clockid_t clock) const {
  // The smallest of a few back-to-back readings, each taken between two of
  // the other clock, is the least disturbed.
  std::int64_t best = 0;
  // -1 marks that no reading has been kept yet.
  std::int64_t narrowest = -1;
  for (int i = 0; i < 100; ++i) {
    timespec before{}, after{};
    clock_gettime(clock, &before);
    const jack_time_t jack = jack_get_time();
    clock_gettime(clock, &after);
    const std::int64_t beforeUs = before.tv_sec * 1000000LL + before.tv_nsec / 1000;
    const std::int64_t afterUs = after.tv_sec * 1000000LL + after.tv_nsec / 1000;
    if (narrowest < 0 || afterUs - beforeUs < narrowest) {
      narrowest = afterUs - beforeUs;
      // The midpoint stands for the moment JACK was read: with 1000 before, 1004 after and JACK at
      // 5003, the result is 5003 - 1002 = 4001, uncertain by half the width, 2.
      best = static_cast<std::int64_t>(jack) - (beforeUs + afterUs) / 2;
    }
  }
  return best;
}

int JackMidiSink::process(jack_nframes_t frames, void* self) {
  auto* sink = static_cast<JackMidiSink*>(self);
  // The cycle's time is read from JACK's clock when this callback begins
  // (after the clients that write to the inputs have run), not converted
  // from the frame time: on the dummy driver without realtime scheduling,
  // jack_frames_to_time was off by several milliseconds, both ways, since
  // its estimate of the cycles' start times follows late cycles slowly.
  const jack_time_t now = jack_get_time();
  // The space is checked first because jack_ringbuffer_write stores as much as fits, and a partial
  // record would shift all that follow. A time that does not fit is dropped.
  if (sink->cycles_ != nullptr && jack_ringbuffer_write_space(sink->cycleTimes_) >= sizeof now) {
    jack_ringbuffer_write(sink->cycleTimes_, reinterpret_cast<const char*>(&now), sizeof now);
  }
  for (std::uint32_t input = 0; input < sink->ports_.size(); ++input) {
    void* buffer = jack_port_get_buffer(sink->ports_[input], frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      Arrival arrival{};
      arrival.input = input;
      arrival.size = static_cast<std::uint32_t>(event.size);
      // Multiplying before dividing, in 64 bits, keeps the fraction: frame 480 at 48000 Hz adds
      // 10000 microseconds, where 480 / 48000 alone would be 0.
      arrival.time = now + static_cast<jack_time_t>(event.time) * 1000000u / sink->sampleRate_;
      // Longer events are cut to fit the record while size keeps the full length, so print() has
      // to apply the same limit.
      std::memcpy(arrival.bytes, event.buffer, std::min(event.size, Arrival::kBytes));
      if (jack_ringbuffer_write_space(sink->arrivals_) < sizeof arrival) {
        sink->overflows_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      jack_ringbuffer_write(sink->arrivals_, reinterpret_cast<const char*>(&arrival), sizeof arrival);
    }
  }
  return 0;
}

void JackMidiSink::print() {
  // Polls every millisecond: the times were taken on JACK's thread, so the
  // printing may lag without changing them.
  for (;;) {
    // Read before draining: if it is true here, the callback had already stopped, and this pass
    // empties both buffers. Read after the loops, it could end the thread with late records
    // unprinted.
    const bool last = stopping_.load();
    bool printed = false;
    Arrival arrival;
    while (jack_ringbuffer_read_space(arrivals_) >= sizeof arrival) {
      jack_ringbuffer_read(arrivals_, reinterpret_cast<char*>(&arrival), sizeof arrival);
      std::fprintf(out_, "%u %llu ", arrival.input, static_cast<unsigned long long>(arrival.time));
      const std::size_t kept = std::min<std::size_t>(arrival.size, Arrival::kBytes);
      for (std::size_t i = 0; i < kept; ++i) std::fprintf(out_, "%02x", arrival.bytes[i]);
      std::fputc('\n', out_);
      printed = true;
    }
    if (printed) std::fflush(out_);
    jack_time_t cycle;
    bool wrote = false;
    // Without a cycles_ file process() stores no times, so this loop never runs and the null
    // pointer is not used.
    while (jack_ringbuffer_read_space(cycleTimes_) >= sizeof cycle) {
      jack_ringbuffer_read(cycleTimes_, reinterpret_cast<char*>(&cycle), sizeof cycle);
      std::fprintf(cycles_, "%llu\n", static_cast<unsigned long long>(cycle));
      wrote = true;
    }
    if (wrote) std::fflush(cycles_);
    if (last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
