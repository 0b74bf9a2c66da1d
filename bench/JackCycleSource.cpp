/*
 * Turns blocking calls into MIDI events written by JACK's process callback. flood() and one()
 * publish a request in atomics, then sleep and poll until process() has raised next_ to the count
 * or cleared single_. Neither has a timeout, so both return only while the server keeps calling
 * process().
 */
#include "JackCycleSource.h"

#include <jack/midiport.h>

#include <chrono>
#include <stdexcept>
#include <thread>

JackCycleSource::JackCycleSource(const std::string& clientName, const std::string& portName,
                                 unsigned perCycle)
    : perCycle_(perCycle) {
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) throw std::runtime_error("no JACK server");
  port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (port_ == nullptr || jack_set_process_callback(client_, &JackCycleSource::process, this) != 0 ||
      jack_activate(client_) != 0) {
    // The destructor does not run when a constructor throws, so the client is closed here.
    jack_client_close(client_);
    throw std::runtime_error("the JACK server refused the source's port");
  }
}

JackCycleSource::~JackCycleSource() { jack_client_close(client_); }

double JackCycleSource::flood(std::uint32_t count) {
  const auto began = std::chrono::steady_clock::now();
  next_.store(0, std::memory_order_relaxed);
  total_.store(count, std::memory_order_release);
  while (next_.load(std::memory_order_acquire) < count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  total_.store(0, std::memory_order_release);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void JackCycleSource::one(const unsigned char bytes[3]) {
  // The marker in bit 24 keeps the request nonzero even for the bytes 0 0 0.
  single_.store(0x01000000u | bytes[0] << 16 | bytes[1] << 8 | bytes[2], std::memory_order_release);
  while (single_.load(std::memory_order_acquire) != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int JackCycleSource::process(jack_nframes_t frames, void* self) {
  auto* source = static_cast<JackCycleSource*>(self);
  void* buffer = jack_port_get_buffer(source->port_, frames);
  // JACK requires this every cycle before any write, even when nothing follows.
  jack_midi_clear_buffer(buffer);
  const std::uint32_t single = source->single_.load(std::memory_order_acquire);
  // A single message takes the whole cycle; a flood under way resumes from next_ in the following
  // one.
  if (single != 0) {
    const unsigned char bytes[3] = {static_cast<unsigned char>(single >> 16),
                                    static_cast<unsigned char>(single >> 8),
                                    static_cast<unsigned char>(single)};
    jack_midi_event_write(buffer, 0, bytes, 3);
    source->single_.store(0, std::memory_order_release);
    return 0;
  }
  const std::uint32_t total = source->total_.load(std::memory_order_acquire);
  std::uint32_t next = source->next_.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < source->perCycle_ && next < total; ++i, ++next) {
    // Number 20000 becomes 91 20 1C: bits 14 and up pick the channel, the low seven bits the note,
    // the middle seven the velocity. Numbers stay distinct below 262144.
    const unsigned char bytes[3] = {static_cast<unsigned char>(0x90 | (next >> 14)),
                                    static_cast<unsigned char>(next & 0x7F),
                                    static_cast<unsigned char>((next >> 7) & 0x7F)};
    // With 256 frames and perCycle_ 4 the offsets are 0, 64, 128, 192, in the ascending order JACK
    // needs.
    jack_midi_event_write(buffer, i * frames / source->perCycle_, bytes, 3);
  }
  source->next_.store(next, std::memory_order_release);
  return 0;
}
