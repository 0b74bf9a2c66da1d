#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

// A client of the JACK server for watching it: never activated and without
// ports, so the server never schedules it and it costs nothing while nothing
// changes. It lists the MIDI sources as the MIDI library lists its JACK
// inputs, connects ports by name, and notices when the server stops (which
// the library's own clients never report: they keep listing the stopped
// server's ports).
//
// Owns one JACK client, named "RtMidi Input Client" like the program's MIDI
// input clients. Threads: creation, listing, connecting and destruction on
// one owning thread; the JACK client library's notification thread calls the
// shutdown notification, which only records the stop
// (ofxMidiSystem::jackServerStopped).
//
// The first connect() of the process installs a handler for the JACK client
// library's messages that prints them as the library does by default (with
// control characters escaped), except on threads inside an
// ofxMidiSystem::QuietScope (see routeLibraryMessages).
class ofxMidiJackClient {
 public:
  // Installs the handler of the JACK client library's messages described
  // above, once per process; later calls do nothing. Every JACK client of
  // this layer calls it before it opens. Any thread.
  static void routeLibraryMessages();

  // Connects to the JACK server (JACK_DEFAULT_SERVER or the default one),
  // never starting one. Null when no server answers, or while clients of a
  // stopped server are still open (ofxMidiSystem::mayConnectToJack). Never
  // throws; prints what the JACK client library prints unless the thread is
  // quiet.
  static std::unique_ptr<ofxMidiJackClient> connect();

  // Closes the client.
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

 private:
  explicit ofxMidiJackClient(jack_client_t* client);

  jack_client_t* client_;
};
