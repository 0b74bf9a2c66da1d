#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>

// A private JACK server for one test: jackd with the dummy driver, without
// realtime, under a name that no other test process uses at the same time
// ("tramontel-test-N", the slot N held through a lock file in /tmp), so that
// tests running in parallel never share a server. The first one of a process
// also gives the process's thread a private /dev/shm (a mount namespace of
// its own, where root or user namespaces allow), since JACK's per-client
// files would otherwise clash between servers whose clients share a name.
//
//   JackTestServer server;              // started and answering
//   VirtualMidiSource pad("nanoPAD");   // sources on it
//   ofxMidiIn input;                    // RtMidi clients on it
//
// While it exists, JACK_DEFAULT_SERVER names it in this process's
// environment, so RtMidi's JACK clients and the virtual sources (and any
// child process started meanwhile) use it. Construct it before any MIDI
// object and destroy it after them (declare it first in a fixture).
//
// Owns the jackd child process and the slot's lock; jackd dies with the
// test process even when the test crashes. Used from the test's thread only; the constructor and
// destructor change the process environment, so no other thread may read it
// meanwhile.
class JackTestServer {
 public:
  // How the server runs its clients. Asynchronous is JACK's default: a
  // cycle starts on time even when a client has not finished the last one,
  // so on a busy machine a reader may see a source's port buffer that the
  // source is refilling, or that a late source has left as it was (read
  // twice). Synchronous (jackd -S) waits for every client each cycle: for
  // tests that check every message of cycles filled with thousands.
  enum class Mode { Asynchronous, Synchronous };

  // Starts the server and waits until it answers. Throws std::runtime_error
  // (with the server's own output) when it does not start.
  explicit JackTestServer(Mode mode = Mode::Asynchronous);

  // Stops the server and restores JACK_DEFAULT_SERVER.
  ~JackTestServer();

  JackTestServer(const JackTestServer&) = delete;
  JackTestServer& operator=(const JackTestServer&) = delete;

  // Gives the calling thread (and the threads and processes it starts from
  // then on) a private, empty /dev/shm for JACK's files, once per process;
  // every server of this class does it first. For a test that starts a
  // JACK server of its own. False, with a warning, when that is not
  // possible (no root, no user namespaces).
  static bool isolateJackFiles();

  // The server's name, as given to jackd -n and JACK_DEFAULT_SERVER.
  const std::string& name() const { return name_; }

  // Stops the server (SIGTERM, as a user stopping it would), keeping its
  // name and slot, so that a test can watch its clients lose it. Does
  // nothing when it is stopped already.
  void stop();

  // Starts the server again under the same name after stop() and waits until
  // it answers. Throws std::runtime_error (with the server's output) when it
  // does not start.
  void restart();

  // Whether the server runs (between construction or restart() and stop()).
  bool isRunning() const { return jackd_ != nullptr; }

 private:
  // Whether the server answers a client now (jack_lsp connects and leaves).
  bool answers() const;
  // Polls until the server answers; false when it exits or 10 s pass.
  bool waitUntilAnswering();
  // Starts jackd under name_, logging to logPath_; true once it answers,
  // else it is stopped again and false is returned.
  bool launch();

  static constexpr int slotCount = 8;  // JACK runs at most 8 servers at once

  const Mode mode_;
  std::string name_;
  int lock_ = -1;  // the locked slot file, held while the server runs
  std::string logPath_;
  std::string previousServer_;
  bool hadPreviousServer_ = false;
  std::unique_ptr<ChildProcess> jackd_;
};
