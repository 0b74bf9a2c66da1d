#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// The receiving end of the return-path benchmark: a JACK client with MIDI
// inputs that takes, for every MIDI event arriving on them, JACK's own time
// of it (JACK's clock when this client's callback began in the cycle it
// arrived in, plus its frame offset; microseconds) and prints one line per
// event: "<input index> <microseconds> <bytes in hex>". Optionally also
// writes the time of every cycle's callback to another file, one a line:
// when each cycle could first deliver anything.
//
// Owns the JACK client, its ports, a lock-free ring buffer and the printing
// thread. Threads: the owning thread constructs and destroys it; JACK's
// process thread only writes arrivals into the ring buffer (and counts those
// that do not fit, `overflows_`, atomic) and the cycles' times into theirs;
// the printing thread only reads the ring buffers and writes to the files.
class JackMidiSink {
 public:
  // Opens client `clientName` on the running server (JACK may add "-NN" to
  // the name), registers one MIDI input per name in `portNames`, in that
  // order, activates it and starts printing to `out`, and the cycles' times
  // to `cycles` unless it is null. Throws std::runtime_error when the server
  // or a port cannot be had.
  JackMidiSink(const std::string& clientName, const std::vector<std::string>& portNames,
               std::FILE* out, std::FILE* cycles = nullptr);
  // Closes the client, then prints what is left and stops the thread.
  ~JackMidiSink();
  JackMidiSink(const JackMidiSink&) = delete;
  JackMidiSink& operator=(const JackMidiSink&) = delete;

  // The client's name as JACK gave it. Owning thread.
  std::string clientName() const;
  // JACK's time now minus `clock` now, in microseconds: zero give or take a
  // few when JACK reads that clock (jackd2 on Linux: CLOCK_MONOTONIC_RAW).
  // Owning thread.
  std::int64_t jackMinus(clockid_t clock) const;
  // Arrivals that did not fit into the ring buffer. Any thread.
  std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

 private:
  struct Arrival {
    std::uint32_t input;
    std::uint32_t size;  // bytes of the event, of which at most kBytes kept
    jack_time_t time;
    static constexpr std::size_t kBytes = 8;
    unsigned char bytes[kBytes];
  };

  static int process(jack_nframes_t frames, void* self);
  void print();

  std::FILE* out_;
  std::FILE* cycles_;
  jack_client_t* client_ = nullptr;
  jack_nframes_t sampleRate_ = 48000;
  std::vector<jack_port_t*> ports_;
  jack_ringbuffer_t* arrivals_ = nullptr;
  jack_ringbuffer_t* cycleTimes_ = nullptr;  // jack_time_t each
  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<bool> stopping_{false};
  std::thread printer_;
};
