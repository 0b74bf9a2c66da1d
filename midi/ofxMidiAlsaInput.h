#pragma once

#include "ofxMidiAlsaDispatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _snd_seq snd_seq_t;

// This process's one ALSA sequencer input: one client with one input port
// to which the source of every open controller is subscribed, and one
// thread that reads the port's events and hands each to the reader of the
// source it came from (ofxMidiAlsaDispatch). The MIDI library's ALSA input
// makes a client and a thread per open source, and its callback cannot tell
// which source a message came from, so several sources cannot share it.
//
//   std::string error;
//   std::shared_ptr<ofxMidiAlsaInput> input = ofxMidiAlsaInput::share(client, port, error);
//   ofxMidiAlsaInput::Ticket ticket;
//   if (input && input->connectFrom(20, 0, reader, {}, ticket, error)) ...
//   input->disconnectFrom(20, 0, ticket);
//
// The client and port are made as the library makes them (names given by the
// caller, "RtMidi Input Client" and "RtMidi Input" in the program; a port
// that may be written to and subscribed to, stamped with real time by a
// queue of the client, "RtMidi Queue"), so that what the sequencer lists
// stays as it was with one client per source. The client is opened on the
// reader thread, which lives as long as it: the sequencer records the
// opening thread as the client's process (see ofxMidiOwnPorts).
//
// Owns the sequencer client, its queue and port, the eventfd that stops the
// reader, the thread and the dispatch. Shared: the first share() opens it,
// it closes when the last holder lets go. Threads: share(), connectFrom()
// and disconnectFrom() on any thread (control calls on the handle are
// serialised by controlMutex_); the readers run on this object's thread.
// The handle's input side is the reader thread's alone.
class ofxMidiAlsaInput {
 public:
  using Reader = ofxMidiAlsaDispatch::Reader;
  using Ignored = ofxMidiAlsaDispatch::Ignored;
  using Ticket = ofxMidiAlsaDispatch::Ticket;

  // The process's input, opened now when none is open; null when the
  // sequencer cannot be opened or the port made, with the MIDI library's
  // words for it in `error`. A client open already keeps its names.
  static std::shared_ptr<ofxMidiAlsaInput> share(const std::string& clientName,
                                                 const std::string& portName, std::string& error);

  // Stops the thread and closes the client. Never from a reader.
  ~ofxMidiAlsaInput();

  ofxMidiAlsaInput(const ofxMidiAlsaInput&) = delete;
  ofxMidiAlsaInput& operator=(const ofxMidiAlsaInput&) = delete;

  // Subscribes the source client:port to the port and hands its messages to
  // `reader` from then on (a reader it had, of a client that left under that
  // number, no longer gets them), the reading's ticket in `ticket`; false,
  // with the library's words in `error`, when the sequencer refuses the
  // subscription (nothing is kept).
  bool connectFrom(int client, int port, Reader reader, Ignored ignored, Ticket& ticket,
                   std::string& error);

  // Ends the reading `ticket` of the source: its subscription is removed
  // (when the source still has it and is still read under that ticket) and
  // its reader let go; when it returns, the reader is not being called and
  // never is again. Other sources are untouched. Never from a reader.
  void disconnectFrom(int client, int port, Ticket ticket);

  // The client's number and the port's, for tests and listings.
  int clientNumber() const;
  int portNumber() const;

 private:
  ofxMidiAlsaInput() = default;

  // On the thread: opens the client, queue and port; false when one cannot
  // be made.
  bool open(const std::string& clientName, const std::string& portName);
  // On the thread: reads and hands on until stopped.
  void read();
  // The subscription of the source client:port to the port.
  void subscription(int client, int port, void* subscribe) const;

  ofxMidiAlsaDispatch dispatch_;
  std::mutex controlMutex_;  // serialises the control calls on seq_
  snd_seq_t* seq_ = nullptr;  // set by the thread before share() returns, closed by the destructor
  int clientNumber_ = -1;
  int portNumber_ = -1;
  int queue_ = -1;
  int stopFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
