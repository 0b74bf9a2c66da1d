#pragma once

#include "ofxMidiJackRereadFilter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ofxMidiJackInputClient;

// One controller's MIDI input under JACK: a port of the process's one JACK
// input client (ofxMidiJackInputClient, "RtMidi Input Client"), whose
// messages it hands to a reader function on a thread of its own, each once
// and in order, with their own timestamps and ignore filters.
//
// Workaround for the MIDI library (RtMidi 5.0.0), whose own JACK input hands
// messages over twice or out of order: its process callback (jackProcessIn)
// counts the cycle's events, then hands them to the user message by message
// while it reads them in place from the source's port buffer; a source that
// refills that buffer meanwhile (an asynchronous server on a loaded machine)
// gives it fewer or other events than it counted, and it hands on the
// previous message again. Here the client's process callback has this
// input copy its port's whole cycle, at the cycle's start, into a ring
// buffer sized beforehand, and nothing else: no allocation, no lock. A
// cycle the server runs it for twice is copied once
// (ofxMidiJackRereadFilter), and a copy during which the source rewrote its
// buffer (a late client's) is not kept. A cycle of one short message, with
// the reader thread idle and nothing waiting, is handed on from the process
// callback itself, as the MIDI library's input did: a lone message then
// waits for no thread's wake-up (ofxMidiHandOff keeps a slow listener off
// JACK's thread). This class can go when the library's JACK input copies
// the cycle before handing any of it on (and reads every controller
// through one client).
//
// Owns its port (a slot of the shared client, which it holds), the ring
// buffer and the reader thread. Threads:
// - the owning thread: open, sourceNames, openPort, portName, destruction;
// - JACK's process thread: the cycle reader, the only writer of the ring
//   buffer (it counts what did not fit in dropped_, an atomic);
// - the reader thread: the only reader of the ring buffer; it calls the
//   reader function and the drop report, and hands over to the process
//   callback for a lone message (reading_).
// The ring's hand-over is ordered by published_ and released_ (see
// ofxMidiJackOutput on the JACK client library's ring buffer); the reader
// sleeps on a semaphore that the cycle reader posts once per cycle that
// brought anything.
class ofxMidiJackInput {
 public:
  // One message as the reader gets it: the time since the one before in
  // seconds (0 for the first), as the MIDI library's input gives it, and
  // the message's bytes (a system-exclusive message whole).
  using Reader = std::function<void(double deltatime, const std::vector<unsigned char>& bytes)>;
  // Messages lost because the ring was full, counted since the last call.
  using DropReport = std::function<void(std::uint64_t dropped)>;

  // What the reader does not get (the MIDI library's ignoreTypes).
  struct Ignored {
    bool sysex = false;
    bool timing = false;         // MIDI time code and timing clock
    bool activeSensing = false;
  };

  // An input on the process's JACK input client (opened when none is,
  // never starting a server), without a port yet. Null when no server
  // answers or while clients of a stopped server are still open. The
  // owning thread.
  static std::unique_ptr<ofxMidiJackInput> open();

  // Gives the port back to the client (the cycle reader has finished and is
  // never called again; the other inputs' ports are not touched), then ends
  // the reader thread (a reader call under way finishes; messages still in
  // the ring are dropped), then frees the ring. Must not be called from the
  // reader function.
  ~ofxMidiJackInput();

  ofxMidiJackInput(const ofxMidiJackInput&) = delete;
  ofxMidiJackInput& operator=(const ofxMidiJackInput&) = delete;

  // The full names of the server's MIDI sources, in the server's order (the
  // MIDI library's port numbers).
  std::vector<std::string> sourceNames();

  // Starts the reader thread and takes a port of the client, named
  // `portName` when it is the client's first, else `portName` and the
  // lowest free number from 2 ("RtMidi Input 2"); messages then reach
  // `reader` in order, what is ignored left out. False when the server
  // refuses (nothing is delivered then). At most once.
  bool openPort(const std::string& portName, Reader reader, DropReport reportDrops, Ignored ignored);

  // The port's full name (under the client's name as the server gave it);
  // empty before openPort or when it failed.
  std::string portName() const;

  // Connects the source `source` (a full name) to the port; false when the
  // server refuses.
  bool connectFrom(const std::string& source);

  // The ring buffer's size in bytes: the messages of a burst that the
  // reader has not reached yet, 16 bytes of header each besides their own.
  static constexpr std::size_t kRingBytes = 1 << 20;

 private:
  struct Ring;
  explicit ofxMidiJackInput(std::shared_ptr<ofxMidiJackInputClient> client);

  // The client's cycle reader for this input's port.
  static void onCycle(void* portBuffer, std::uint32_t frames, void* input);
  void copyCycle(void* portBuffer);
  void read();
  // Hands the cycle's one event on from the process callback, when it is
  // short, the reader thread is idle with nothing waiting, and the buffer
  // still holds `found`; false when it leaves it to the ring.
  bool deliverLone(void* portBuffer, const ofxMidiJackRereadFilter::Digest& found);
  // The time since the event before, for an event at `micros`.
  double deltaTimeTo(std::uint64_t micros);
  // One event as it came, put together with the ones before when it
  // continues a system-exclusive message, then filtered and handed on.
  void take(double deltatime, const unsigned char* bytes, std::size_t size);

  std::shared_ptr<ofxMidiJackInputClient> client_;
  int port_ = -1;           // the client's index of this input's port
  std::string portName_;    // its full name
  std::unique_ptr<Ring> ring_;
  Reader reader_;
  DropReport reportDrops_;
  Ignored ignored_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> dropped_{0};  // process thread adds, reader takes
  ofxMidiJackRereadFilter rereads_;          // the process thread's own
  // Who reads now and calls the reader function: nobody, the reader
  // thread, or the process callback for a lone message.
  static constexpr int kIdle = 0, kReader = 1, kProcess = 2;
  std::atomic<int> reading_{kIdle};
  // The longest message the process callback hands on itself.
  static constexpr std::size_t kLoneBytes = 16;
  // The reading side's (see reading_): the message being put together, the
  // time of the last event read.
  std::vector<unsigned char> message_;
  bool continuesSysex_ = false;
  bool first_ = true;
  std::uint64_t lastMicros_ = 0;
};
