#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The floor of the flood benchmark: a JACK client with one MIDI input whose
// process callback only copies each cycle's events (their first three
// bytes) into an array sized beforehand, and nothing else; what a JACK
// client gets from a source at that place in the graph.
//
// Owns the JACK client and the array. Threads: the owning thread constructs,
// reads and destroys; JACK's process thread only appends to the array and
// publishes the count in received_ (release), which the owning thread
// reads (acquire) before the events below it.
class BareJackClient {
 public:
  struct Event {
    unsigned char bytes[3];
  };

  // Opens client `clientName` with the input "in", room for `capacity`
  // events (those beyond are counted, not kept), activates it and connects
  // `source` (a full port name) to it. Throws std::runtime_error when the
  // server, the port or the connection cannot be had.
  BareJackClient(const std::string& clientName, const std::string& source, std::size_t capacity);
  // Closes the client.
  ~BareJackClient();
  BareJackClient(const BareJackClient&) = delete;
  BareJackClient& operator=(const BareJackClient&) = delete;

  // Takes the client out of the graph: nothing arrives afterwards.
  void stop();
  // The events kept so far, in arrival order.
  std::vector<Event> events() const;
  std::uint64_t beyondCapacity() const { return beyond_.load(std::memory_order_relaxed); }

 private:
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::vector<Event> events_;
  std::atomic<std::size_t> received_{0};
  std::atomic<std::uint64_t> beyond_{0};
};
