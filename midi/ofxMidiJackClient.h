#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// One JACK client of this program, opened by ofxMidiJackSession (which
// closes it again): names the server's MIDI ports, registers MIDI ports of
// its own (any number), connects ports by name, and runs a process callback
// once activated. Every change it makes to JACK's graph is one of the
// session's graph changes. Until activate() it is passive: the server never
// schedules it and it costs nothing while nothing changes (the input
// client of every controller stays so until a controller opens).
//
//   auto client = ofxMidiJackSession::instance().openClient("RtMidi Input Client");
//   if (client) sources = client->sourceNames();
//
// Owns the JACK client. Threads: the owning thread for every call but the
// process callback, which runs on JACK's process thread once activated; the
// session's shutdown notification runs on the JACK client library's
// notification thread.
class ofxMidiJackClient {
 public:
  // JACK's process callback (JackProcessCallback): the cycle's frames and
  // the argument given with it; returns 0.
  using ProcessCallback = int (*)(std::uint32_t frames, void* argument);

  // Deactivates the client when it is active (once that returns, the process
  // callback has finished and never runs again), then closes it.
  ~ofxMidiJackClient();

  ofxMidiJackClient(const ofxMidiJackClient&) = delete;
  ofxMidiJackClient& operator=(const ofxMidiJackClient&) = delete;

  // The name the server gave this client (the name asked for, or with a
  // "-NN" when that was taken).
  std::string name() const;

  // The server's period: its buffer size at its sample rate.
  std::chrono::nanoseconds period() const;

  // For the process callback: the server's time (jack_get_time's clock, in
  // microseconds) of frame `frame` of the current cycle. Never blocks.
  std::uint64_t microsOfFrame(std::uint32_t frame) const;
  // For the process callback: the frame at which the current cycle began
  // (jack_last_frame_time). Never blocks.
  std::uint32_t cycleFrame() const;

  // The full names of the server's MIDI sources (JACK MIDI output ports) in
  // the server's order, the order in which the MIDI library numbers its JACK
  // input ports. Meaningless once the server has stopped.
  std::vector<std::string> sourceNames();
  // The full names of the server's MIDI destinations (JACK MIDI input
  // ports), in the server's order. Meaningless once the server has stopped.
  std::vector<std::string> destinationNames();
  // The full names of the ports connected to port `portName`; none when it
  // is gone.
  std::vector<std::string> connectionsOf(const std::string& portName);

  // Connects the port `source` to the port `destination` (full names);
  // false when the server refuses (either is gone, say).
  bool connectPorts(const std::string& source, const std::string& destination);
  // Disconnects them; false when the server refuses.
  bool disconnectPorts(const std::string& source, const std::string& destination);

  // Registers a MIDI port `portName` of this client (an output: a source of
  // the graph; else an input), connected to nothing; null when the server
  // refuses.
  jack_port_t* registerMidiPort(const std::string& portName, bool output);
  // Unregisters a port of this client, which must not be active (see
  // ofxMidiJackSession::GraphChange on why).
  void unregisterMidiPort(jack_port_t* port);
  // Disconnects every connection of a port of this client.
  void disconnectPort(jack_port_t* port);

  // Sets the process callback, before activate(); false when refused.
  bool setProcessCallback(ProcessCallback callback, void* argument);
  // Lets the server schedule the client; false when refused.
  bool activate();
  // Takes the client out of the server's schedule, when active: once this
  // returns, the process callback has finished and never runs again. A
  // port change (ofxMidiJackSession::GraphChange): the server tells every
  // client that the ports of a deactivated client are gone.
  void deactivate();
  // Whether the server schedules the client (activate() succeeded since the
  // last deactivate()).
  bool isActive() const { return active_; }

 private:
  friend class ofxMidiJackSession;
  explicit ofxMidiJackClient(jack_client_t* client);

  jack_client_t* client_;
  bool active_ = false;
};
