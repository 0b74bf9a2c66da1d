#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>

// A private JACK server for one test: jackd with the dummy driver, without
// realtime, under a name of its own (the process id and a counter), so that
// tests running in parallel never share a server.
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
// Owns the jackd child process; it dies with the test process even when the
// test crashes. Used from the test's thread only; the constructor and
// destructor change the process environment, so no other thread may read it
// meanwhile.
class JackTestServer {
 public:
  // Starts the server and waits until it answers. Throws std::runtime_error
  // (with the server's own output) when it does not start.
  JackTestServer();

  // Stops the server and restores JACK_DEFAULT_SERVER.
  ~JackTestServer();

  JackTestServer(const JackTestServer&) = delete;
  JackTestServer& operator=(const JackTestServer&) = delete;

  // The server's name, as given to jackd -n and JACK_DEFAULT_SERVER.
  const std::string& name() const { return name_; }

 private:
  // Whether the server answers a client now (jack_lsp connects and leaves).
  bool answers() const;
  // Polls until the server answers; false when it exits or 10 s pass.
  bool waitUntilAnswering();

  std::string name_;
  std::string logPath_;
  std::string previousServer_;
  bool hadPreviousServer_ = false;
  std::unique_ptr<ChildProcess> jackd_;
};
