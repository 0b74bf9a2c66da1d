#pragma once

#include <chrono>
#include <memory>

// Workaround: closing a JACK client has been seen never to return (under
// ThreadSanitizer, jack_client_close of the JACK client library, jackd2
// 1.9.21, waiting on a lock of its own). A program on its way out must end
// all the same: while an object of this class lives, a thread of its own
// waits, and when `limit` passes first it says so on the console and ends
// the process with status 0. Only for closing MIDI at the end of the
// program: elsewhere a hang must be seen, not hidden. The real fix is in the
// JACK client library; take this out once the sanitizer runs show no such
// hang without it.
//
// Threads: construction and destruction on the thread that closes MIDI; the
// waiting thread is detached and shares only an atomic flag with it.
class ofxMidiExitDeadline {
 public:
  explicit ofxMidiExitDeadline(std::chrono::seconds limit);
  // Disarms the deadline.
  ~ofxMidiExitDeadline();
  ofxMidiExitDeadline(const ofxMidiExitDeadline&) = delete;
  ofxMidiExitDeadline& operator=(const ofxMidiExitDeadline&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
