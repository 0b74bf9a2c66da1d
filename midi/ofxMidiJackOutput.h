#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// For jack_ringbuffer_t, a typedef of an unnamed struct that cannot be
// declared ahead; the header needs nothing else of JACK's.
#include <jack/ringbuffer.h>

class ofxMidiJackClient;
typedef struct _jack_port jack_port_t;

// This program's MIDI output under JACK: a JACK client "RtMidi Output Client"
// with one MIDI output port "RtMidi Output", through which messages are
// played to a controller's MIDI input (its LEDs, its motor faders). Messages
// are queued whole in a lock-free ring buffer and written to the port at the
// start of the next process cycle, in order.
//
// Workaround for the MIDI library (RtMidi 5.0.0), whose own JACK output
// cannot be used here: MidiOutJack's destructor frees its ring buffer
// (jack_ringbuffer_free) before it closes its JACK client, while the
// client's process callback (jackProcessOut) may still be reading that
// buffer: destroying the output while the server runs is a use-after-free,
// seen as a SIGSEGV on closing. And its sendMessage spins (pthread_yield)
// while the buffer is full, so a stalled server stalls the sender. This
// class can go when the library's JACK output can be destroyed safely
// (client deactivated and closed before the buffer goes) and sends without
// spinning.
//
// Owns the JACK client (opened through ofxMidiJackSession), its port, the ring buffer and the process thread's
// scratch copy. Threads:
// - the owning thread: open, destruction, portName, connectTo,
//   isConnectedTo;
// - one producer thread at a time (callers serialise; it may be the owning
//   thread): send, the only writer of the ring buffer;
// - JACK's process thread: the process callback, the only reader of the
//   ring buffer, and the only user of scratch_;
// - JACK's notification thread: the shutdown notification, which only
//   records the stop (ofxMidiJackSession::serverStopped).
// The ring buffer is single-producer/single-consumer; the JACK client
// library moves its read and write positions with plain stores and no
// memory barrier, so the hand-over of the bytes is ordered by published_
// and released_ (below), which both sides only read with acquire.
class ofxMidiJackOutput {
 public:
  // Opens a JACK client named "RtMidi Output Client" (JACK_DEFAULT_SERVER or
  // the default server), never starting a server, with one MIDI output
  // port "RtMidi Output" connected to nothing, and activates it. Null when
  // no server answers, while clients of a stopped server are still open
  // (ofxMidiJackSession::mayConnect), or when the server refuses the port
  // or the activation; what went wrong is printed as the JACK client library
  // prints it (unless the thread is quiet, see ofxMidiQuiet).
  // The owning thread; never throws but std::bad_alloc.
  static std::unique_ptr<ofxMidiJackOutput> open();

  // Deactivates the client (once that returns, the process callback has
  // finished and never runs again), closes it, and only then frees the ring
  // buffer; messages still queued are dropped. The owning thread, with no
  // send() under way.
  ~ofxMidiJackOutput();

  ofxMidiJackOutput(const ofxMidiJackOutput&) = delete;
  ofxMidiJackOutput& operator=(const ofxMidiJackOutput&) = delete;

  // The port's full name: "RtMidi Output Client:RtMidi Output", or under the
  // client name the server gave ("RtMidi Output Client-01" when the first
  // one was taken). The owning thread.
  std::string portName() const;

  // Connects the port to the MIDI destination `destination` (a full JACK
  // port name) after disconnecting it from every other port, so that it
  // plays to that one destination only. False when the server refuses the
  // connection (no such destination, the server stopped): the port is then
  // connected to nothing. The owning thread.
  bool connectTo(const std::string& destination);

  // Whether the port is connected to `destination` (a full JACK port name)
  // now; false once that port or its client is gone. The owning thread.
  bool isConnectedTo(const std::string& destination);

  // Queues one whole MIDI message of `size` bytes (at least 1) for the next
  // process cycle. Never blocks and never allocates: false, with nothing
  // queued, when the ring buffer lacks room for it now or when the message
  // is larger than the ring buffer itself (maxMessageSize). Messages are
  // played in the order they were queued; one that cannot fit in a JACK
  // cycle's port buffer even alone is dropped there. The producer thread.
  bool send(const unsigned char* bytes, std::size_t size);

  // The size of the largest message that send() can ever queue.
  std::size_t maxMessageSize() const;

  // The server's period: a message sent now leaves at the start of the
  // next cycle, up to one period later. Any thread.
  std::chrono::nanoseconds period() const { return period_; }

 private:
  // The ring buffer's size; it keeps one byte free, and each message takes
  // a header of sizeof(Header) bytes besides its own.
  static constexpr std::size_t kRingBytes = 64 * 1024;
  using Header = std::uint32_t;

  ofxMidiJackOutput(std::unique_ptr<ofxMidiJackClient> client, jack_ringbuffer_t* ring);

  static int onProcess(std::uint32_t frames, void* output);
  // The process callback's work: moves every whole queued message that fits
  // into the port's buffer for this cycle. JACK's process thread.
  void process(std::uint32_t frames);

  std::unique_ptr<ofxMidiJackClient> client_;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_;
  const std::size_t ringCapacity_;  // what the ring holds at most, in bytes
  const std::chrono::nanoseconds period_;  // set at opening
  // Bytes ever queued (headers included): stored by the producer after each
  // message is whole in the ring (release), loaded by the process callback
  // (acquire) before it reads that far.
  std::atomic<std::uint64_t> published_{0};
  // Bytes ever taken out by the process callback: stored after they were
  // read (release), loaded by the producer (acquire) before it reuses
  // their room.
  std::atomic<std::uint64_t> released_{0};
  std::uint64_t sent_ = 0;      // the producer's copy of published_
  std::uint64_t taken_ = 0;     // the process thread's copy of released_
  std::vector<unsigned char> scratch_;  // one message, contiguous; process thread
};
