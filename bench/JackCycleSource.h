#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

// A MIDI source of the flood benchmark that writes a fixed number of events
// in every JACK cycle: a JACK client with one MIDI output port whose process
// callback writes the note-ons standing for the next numbers (as
// bridge_bench.py's message_of), `perCycle` of them a cycle, spread over
// the cycle, until the flood asked for is written; or one message alone.
//
// Owns the JACK client. Threads: the owning thread asks (flood, one) and
// waits; JACK's process thread writes. The request is handed over through
// atomics: total_ and next_ (the flood), single_ (one message, 0 when
// none), each stored by the owning thread (release) before the process
// thread reads it (acquire).
class JackCycleSource {
 public:
  // Opens client `clientName` with the output `portName` and activates it.
  // Throws std::runtime_error when the server or the port cannot be had.
  JackCycleSource(const std::string& clientName, const std::string& portName, unsigned perCycle);
  ~JackCycleSource();
  JackCycleSource(const JackCycleSource&) = delete;
  JackCycleSource& operator=(const JackCycleSource&) = delete;

  // Writes numbers 0 to count - 1 from the next cycle on and waits until
  // they are written; returns the seconds it took.
  double flood(std::uint32_t count);
  // Writes one message (three bytes) in the next cycle and waits for it.
  void one(const unsigned char bytes[3]);

 private:
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  const unsigned perCycle_;
  std::atomic<std::uint32_t> total_{0};
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> single_{0};  // 0x01 << 24 | the three bytes, or 0
};
