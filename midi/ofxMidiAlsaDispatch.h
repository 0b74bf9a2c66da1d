#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

typedef struct snd_seq_event snd_seq_event_t;
typedef struct snd_midi_event snd_midi_event_t;

// Turns the ALSA sequencer events that reach this program's one input port
// back into MIDI messages and hands each to the reader of the source it came
// from (the event's source address, client:port): every source its own
// message being put together, its own time of the message before, its own
// filters. Sources nobody reads are passed over.
//
// As the MIDI library's ALSA input (RtMidi 5.0.0) does for its one source:
// the bytes are the sequencer's decoding of each event (running status
// written out); system-exclusive messages, which the sequencer hands over in
// chunks of at most 256 bytes, are put together and handed on whole; the
// time value is the seconds between the real-time stamps of the source's
// message and the one before it (0 for its first). Unlike the library, a
// real-time byte (0xF8 to 0xFF) that comes between two chunks is handed on
// on its own at once and the system-exclusive message stays whole; any other
// message that comes before the end hands on the cut part as it came, then
// itself.
//
// Owns the decoder, the readers and each source's state. Threads: take() on
// one thread (the input's reader thread); add(), remove() and reads() on
// any other. The table is guarded by mutex_; a reader is called without it,
// and remove() waits for a call of its own source's reader under way.
class ofxMidiAlsaDispatch {
 public:
  using Reader = std::function<void(double deltatime, const std::vector<unsigned char>& message)>;

  // What a source's reader is not handed.
  struct Ignored {
    bool sysex = false;
    bool timing = false;  // MIDI time code, timing clock and tick
    bool activeSensing = false;
  };

  ofxMidiAlsaDispatch();
  ~ofxMidiAlsaDispatch();
  ofxMidiAlsaDispatch(const ofxMidiAlsaDispatch&) = delete;
  ofxMidiAlsaDispatch& operator=(const ofxMidiAlsaDispatch&) = delete;

  // False when the ALSA library could not make a decoder (no memory): then
  // nothing is ever handed on.
  bool ready() const;

  // Tells one reading of a source from another: the sequencer hands a
  // left client's number to the next client that comes, which may be read
  // before the reading of the one that left ends.
  using Ticket = std::uint64_t;

  // From now on the events of the source client:port go to `reader` (not
  // null), a fresh message and time for it, instead of to a reader it had.
  // Returns the reading's ticket.
  Ticket add(int client, int port, Reader reader, Ignored ignored);

  // The reading `ticket` of the source is over: when the source is still
  // read under it, its events are passed over from now on. When it returns,
  // that reader is not being called and never is again. Never from a reader.
  void remove(int client, int port, Ticket ticket);

  // Whether the source client:port is read, under `ticket`.
  bool reads(int client, int port, Ticket ticket) const;
  // How many sources are read.
  std::size_t readCount() const;

  // Decodes one event and calls its source's reader zero or more times.
  void take(const snd_seq_event_t& event);

 private:
  struct Source {
    Ticket ticket = 0;
    Reader reader;
    Ignored ignored;
    std::vector<unsigned char> sysex;  // the cut part of a system-exclusive message
    double sysexTime = 0;              // the real-time stamp of its last chunk
    bool hasLastTime = false;
    double lastTime = 0;  // the real-time stamp of the message handed on before
  };
  using Address = std::pair<int, int>;

  // Hands `message` stamped `time` to `source`'s reader.
  void handOn(Source& source, double time, const std::vector<unsigned char>& message);
  // The bytes of `event`, when it is a MIDI event the source does not
  // ignore; empty otherwise.
  const std::vector<unsigned char>& decoded(const Source& source, const snd_seq_event_t& event);

  snd_midi_event_t* decoder_ = nullptr;  // take()'s own
  std::vector<unsigned char> bytes_;     // take()'s own: the last event's bytes
  mutable std::mutex mutex_;
  std::condition_variable callDone_;
  std::map<Address, std::shared_ptr<Source>> sources_;  // guarded by mutex_
  const Source* calling_ = nullptr;  // guarded by mutex_: whose reader runs now
  Ticket lastTicket_ = 0;            // guarded by mutex_
};
