#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// A client of the JACK server for watching it and for guarding an input:
// without a guard it is never activated and has no ports, so the server
// never schedules it and it costs nothing while nothing changes. It lists
// the MIDI sources as the MIDI library lists its JACK inputs, and notices
// when the server stops (which the library's own clients never report: they
// keep listing the stopped server's ports).
//
// The guard: JACK hands an input port with exactly one connection the
// source's own buffer, which the source clears and refills on its next
// cycle; a listener that runs past the end of its cycle then reads the next
// cycle's messages, or the previous one over and over. An input with two
// connections reads a copy made when its cycle starts. guard() gives an
// input that second connection: an output port of this client that carries
// an empty, valid MIDI buffer every cycle (the client is active only while
// it guards). Its port and process callback are this class's own, so it is
// taken down in a known order: the callback lets go of the port and a whole
// cycle passes before the port goes. (The MIDI library's JACK output cannot
// serve here: RtMidi 5.0.0's MidiOutJack destructor frees the buffer that
// its process callback reads before it closes its client, which crashed the
// program on re-plugging.)
//
// Owns one JACK client, named "RtMidi Input Client" like the program's MIDI
// input clients, and the guard port. Threads: creation, listing, guard(),
// unguard() and destruction on one owning thread; the JACK client library's
// process thread runs onProcess (the guard port is handed over through the
// atomic guardPort_, the cycle count comes back through cycles_); its
// notification thread calls the shutdown notification, which only records
// the stop (ofxMidiSystem::jackServerStopped).
//
// The first connect() of the process installs a handler for the JACK client
// library's messages that prints them as the library does by default (with
// control characters escaped), except on threads inside an
// ofxMidiSystem::QuietScope.
class ofxMidiJackClient {
 public:
  // Connects to the JACK server (JACK_DEFAULT_SERVER or the default one),
  // never starting one. Null when no server answers, or while clients of a
  // stopped server are still open (ofxMidiSystem::mayConnectToJack). Never
  // throws; prints what the JACK client library prints unless the thread is
  // quiet.
  static std::unique_ptr<ofxMidiJackClient> connect();

  // Takes the guard down, then closes the client.
  ~ofxMidiJackClient();

  ofxMidiJackClient(const ofxMidiJackClient&) = delete;
  ofxMidiJackClient& operator=(const ofxMidiJackClient&) = delete;

  // The name the server gave this client ("RtMidi Input Client", or with a
  // "-NN" when that was taken).
  std::string name() const;

  // The full names of the server's MIDI sources (JACK MIDI output ports) in
  // the server's order, the order in which the MIDI library numbers its JACK
  // input ports. Meaningless once the server has stopped.
  std::vector<std::string> sourceNames();
  // The full names of the server's MIDI destinations (JACK MIDI input
  // ports), in the server's order. Meaningless once the server has stopped.
  std::vector<std::string> destinationNames();
  // The full names of the ports connected to port `portName`.
  std::vector<std::string> connectionsOf(const std::string& portName);

  // Connects the port `source` to the port `destination` (full names);
  // false when the server refuses (either is gone, say).
  bool connectPorts(const std::string& source, const std::string& destination);

  // Connects the guard port to the input port `inputPort` (a full name),
  // first taking down a guard of another input. Returns false, with nothing
  // left behind, when the port cannot be made or connected.
  bool guard(const std::string& inputPort);
  // Takes the guard down; does nothing when there is none.
  void unguard();

 private:
  explicit ofxMidiJackClient(jack_client_t* client);
  static int onProcess(std::uint32_t frames, void* client);
  // Waits until the process callback has begun and ended a whole cycle after
  // the call; false after a second without one (the server has stopped or
  // does not schedule the client).
  bool waitForACycle();

  jack_client_t* client_;
  // Registered guard port and whether the client is active: owning thread.
  jack_port_t* guardPort_ = nullptr;
  bool active_ = false;
  // The port the process callback clears; null lets it go.
  std::atomic<jack_port_t*> clearedPort_{nullptr};
  // Cycles the process callback has finished.
  std::atomic<std::uint64_t> cycles_{0};
};
