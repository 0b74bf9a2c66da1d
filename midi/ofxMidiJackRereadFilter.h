#pragma once

#include <cstddef>
#include <cstdint>

// Tells a JACK cycle that was read already: the process callback describes
// each run's events to it (start, add), then asks isRepeat() before it
// copies them on.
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
// Owns the description of the last run. JACK's process thread only.
class ofxMidiJackRereadFilter {
 public:
  // Begins the description of a run in the cycle that began at frame
  // `cycleFrame` (jack_last_frame_time).
  void start(std::uint32_t cycleFrame);
  // One event of the run, in order: its frame offset and its bytes.
  void add(std::uint32_t frame, const unsigned char* bytes, std::size_t size);
  // Ends the description: true when the run has events and they are those
  // of the run before in the same cycle. The run is remembered either way.
  bool isRepeat();

 private:
  struct Run {
    std::uint32_t cycleFrame = 0;
    std::uint32_t events = 0;
    std::uint64_t hash = 0;
    bool described = false;
  };
  Run last_;
  Run current_;
};
