#pragma once

#include <cstddef>
#include <cstdint>

// Tells a JACK cycle that was read already: the process callback makes a
// Digest of what each run finds in its port's buffer, and asks isRepeat()
// before it copies it on.
//
// Workaround for the JACK server (jackd2 1.9.21) in its asynchronous mode:
// when a client is late, the server can run its process callback twice in
// one cycle, both runs under the same jack_last_frame_time. Often the second
// run finds what its source wrote since (the source ran again too, under
// the same frame time), but sometimes it finds the source's buffer exactly
// as the first run read it: copying it on would hand every message of the
// cycle over a second time (seen on a loaded 2-CPU machine: 2 such runs in
// about 47,000, each repeating 3 to 7 messages; JACK synchronous mode,
// jackd -S, and a realtime-scheduled server do not run a client twice). So
// a run whose frame time, number of events and events (frame offsets and
// bytes) are those of the run just before is taken for a rereading and
// dropped. A source cannot have written the same events at the same offsets
// in two runs of one cycle but by sending the very same messages again
// within a fraction of a period, and then only the second copy is lost.
// Can go once the server runs a client at most once a cycle.
//
// Owns the digest of the last run. JACK's process thread only.
class ofxMidiJackRereadFilter {
 public:
  // What one run found: the frame at which its cycle began
  // (jack_last_frame_time) and its events, in order.
  class Digest {
   public:
    explicit Digest(std::uint32_t cycleFrame);
    // One event: its frame offset and its bytes.
    void add(std::uint32_t frame, const unsigned char* bytes, std::size_t size);
    std::uint32_t cycleFrame() const { return cycleFrame_; }
    std::uint32_t events() const { return events_; }
    bool operator==(const Digest& other) const;
    bool operator!=(const Digest& other) const { return !(*this == other); }

   private:
    std::uint32_t cycleFrame_;
    std::uint32_t events_ = 0;
    std::uint64_t hash_;  // 64-bit FNV-1a of each event's offset, size and bytes
  };

  // True when `run` has events and equals the run just before. The run is
  // remembered either way.
  bool isRepeat(const Digest& run);
  // The run just before found its buffer changing under it (its source
  // wrote the next cycle meanwhile): the next run is not compared with it.
  void forget();

 private:
  Digest last_{0};
  bool remembered_ = false;
};
