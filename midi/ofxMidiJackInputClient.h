#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ofxMidiJackClient;
typedef struct _jack_port jack_port_t;

// The process's one JACK client for reading MIDI ("RtMidi Input Client"):
// it lists the server's ports for every device and holds one input port per
// open controller, so that the server wakes one client per cycle however
// many controllers are read. The first port is "RtMidi Input", the others
// "RtMidi Input 2", "RtMidi Input 3", ... (the lowest free number). One
// process callback hands each port's buffer of the cycle to the reader
// function that port was added with (ofxMidiJackInput copies it into its
// own ring, or hands a lone message on to its listeners).
//
// Shared by reference count (acquire): every device's backend and every
// JACK input holds it, and it closes when the last one lets go, which a
// server restart needs (ofxMidiJackSession opens no client while one of the
// stopped server is open); the next acquire opens it anew.
//
// Ports are added and removed while the client is active; see addPort and
// removePort for what keeps the process callback and the JACK client
// library safe from that.
//
// Owns the JACK client (through ofxMidiJackSession) and the table of port
// slots. Threads:
// - any device's thread: acquire, isOpen, addPort, removePort, portName,
//   client(), destruction; the slot table's owner side (which slots are
//   taken, when a port is registered or unregistered) is guarded by mutex_;
// - JACK's process thread: the process callback, which reads the published
//   slots (each slot's `argument`, an atomic, published after its port and
//   reader) and marks its cycle in inCycle_ (an atomic) so that a removal
//   can wait for it.
class ofxMidiJackInputClient {
 public:
  // Takes one port's events of a cycle: `portBuffer` is the port's buffer
  // (jack_port_get_buffer), `argument` the one given with addPort. Runs on
  // JACK's process thread: must not allocate or block, and may call into
  // the program only as briefly as one quick delivery (ofxMidiHandOff).
  using CycleReader = void (*)(void* portBuffer, std::uint32_t frames, void* argument);

  // The client's name, as the MIDI library names its input clients.
  static constexpr const char* kClientName = "RtMidi Input Client";
  // Ports at most; more controllers than this are refused a port.
  static constexpr std::size_t kMaxPorts = 256;

  // The process's client, opened (passive, without ports) when none is
  // open. Null when no server answers, or while the clients of a stopped
  // server (this one among them) are still open.
  static std::shared_ptr<ofxMidiJackInputClient> acquire();

  // Whether the process's client is open on a running server.
  static bool isOpen();

  // Closes the client (deactivated first: the process callback has
  // finished and never runs again).
  ~ofxMidiJackInputClient();

  ofxMidiJackInputClient(const ofxMidiJackInputClient&) = delete;
  ofxMidiJackInputClient& operator=(const ofxMidiJackInputClient&) = delete;

  // For listing and connecting: the JACK client itself. Its ports and
  // activation are this object's.
  ofxMidiJackClient& client() { return *client_; }

  // Gives a port (`baseName`, or `baseName` and the lowest free number from
  // 2 on) to `reader`: from the next cycle on, it gets that port's buffer
  // each cycle, with `argument`. Registers the port unless a port of a
  // closed controller is free for it, and activates the client with its
  // first port. The port's index, or -1 when the server refuses or every
  // slot is taken. `baseName` is the same on every call.
  int addPort(const std::string& baseName, CycleReader reader, void* argument);

  // Takes the port `index` from its reader: once this returns, the reader is
  // not called any more (it waits for a process callback under way to
  // finish, a delivery of a lone message included: so, like the input's own
  // destruction, never while holding a lock that a listener takes), and the
  // port is connected to nothing. A device closing does
  // not touch the other ports or their connections. With the last port
  // taken, the client is deactivated and its ports unregistered.
  void removePort(int index);

  // The full name of port `index` (under the client's name as the server
  // gave it).
  std::string portName(int index) const;

 private:
  struct Slot {
    jack_port_t* port = nullptr;  // registered; owner side, under mutex_
    CycleReader reader = nullptr;
    bool taken = false;           // owner side, under mutex_
    // The reader's argument, published last: the process callback calls the
    // reader only while it is not null.
    std::atomic<void*> argument{nullptr};
  };

  explicit ofxMidiJackInputClient(std::unique_ptr<ofxMidiJackClient> client);

  static int onProcess(std::uint32_t frames, void* self);
  // With no port taken: the client out of the schedule, its ports gone.
  void retirePorts();

  std::unique_ptr<ofxMidiJackClient> client_;
  mutable std::mutex mutex_;  // the owner side of slots_, taken_
  std::array<Slot, kMaxPorts> slots_;
  std::size_t taken_ = 0;                // slots taken; under mutex_
  std::atomic<std::size_t> registered_{0};  // slots below this may hold a port
  std::atomic<bool> inCycle_{false};     // the process callback is running
};
