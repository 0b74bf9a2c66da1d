#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ofxMidiJackClient;
typedef struct _jack_client jack_client_t;

// The program's one link to JACK: every JACK client of the process is
// opened and closed here, this program's own (ofxMidiJackClient: the
// input client of every controller, the return output, and whatever else is
// built on a client with ports of its own) and the MIDI library's (its port objects
// on JACK, see ofxMidiSystem), and every change this program makes to JACK's
// graph is made as one GraphChange of this session.
//
// Why one object for the whole process: the JACK client library keeps one
// connection state and one notification scheme per process, and they
// concern every JACK client of it. That state breaks when a client of a
// stopped server is still open while a client of the new server is opened.
// So every client is counted, a stopped server is recorded (by the shutdown
// notification of this program's own clients: the library's never report
// one), and no client may be opened again until all clients of the stopped
// server are closed; the owners of clients then close theirs (see
// serverHasStopped). No one owner of a client could tell when the last
// client of a stopped server is gone, nor keep its graph changes apart from
// the others' (GraphChange).
//
// Built where JACK is (TRAMONTEL_MIDI_JACK); elsewhere openClient() gives
// no client and the MIDI library has no JACK port objects to count.
//
// Owns the client count and the stopped flag (atomics), the time of the last
// graph change (guarded by graphMutex_, which every GraphChange holds), the
// wait before a port change (atomic), the lock that keeps the finding of new
// ports one at a time, and the once-only install of the JACK client
// library's message handlers. One per process (instance()). Threads:
// any thread but the MIDI library's (a GraphChange may sleep); serverStopped
// also on the JACK client library's notification thread.
class ofxMidiJackSession {
 public:
  // The process's session.
  static ofxMidiJackSession& instance();

  ofxMidiJackSession(const ofxMidiJackSession&) = delete;
  ofxMidiJackSession& operator=(const ofxMidiJackSession&) = delete;

  // Opens a client of this program named `name` (the server adds "-NN"
  // when that is taken) on the server JACK_DEFAULT_SERVER names or the
  // default one, never starting a server. It is passive, without ports,
  // until its owner registers them and activates it. Null when no server
  // answers, or while clients of a stopped server are still open. Before
  // the first one, installs handlers of the JACK client library's messages
  // that print them as the library does by default (with control characters
  // escaped) except on quiet threads (ofxMidiQuiet). Never throws but
  // std::bad_alloc.
  std::unique_ptr<ofxMidiJackClient> openClient(const std::string& name);

  // The MIDI library's clients: `make` makes a port object of the library on
  // JACK (which opens a client), as one graph change, and the object is
  // counted until closeLibraryClient. Null, without calling `make`, while
  // clients of a stopped server are still open. Throws what `make` throws.
  template <class Make>
  auto openLibraryClient(Make make) -> decltype(make());
  // Destroys a port object that openLibraryClient made, as one graph change.
  template <class Port>
  void closeLibraryClient(std::unique_ptr<Port> port);
  // Runs `change`, which registers or unregisters a port of a library
  // client (opening or closing its port), as one port change. Throws what
  // `change` throws.
  void changeLibraryPorts(const std::function<void()>& change);

  // False while clients of a stopped server are still open.
  bool mayConnect() const;
  // Installs the handlers of the JACK client library's messages (see
  // openClient), once, before the first client of either kind opens.
  void installMessageHandlers();
  // True once the server has stopped, until every client is closed.
  bool serverHasStopped() const;
  // Records that the server has stopped. Any thread, also the JACK client
  // library's own.
  void serverStopped();

 private:
  friend class ofxMidiJackClient;

  // Workaround for the JACK client library (jackd2 1.9.21): its latency
  // handling walks a client's port list without a lock. Keeps this
  // program's changes to JACK's graph apart. After any change to its graph
  // (a client opened, activated or closed, a port registered, connected or
  // unregistered), the JACK server asks every active client to recompute
  // its latencies, on the next cycle or two. The client library walks the
  // client's list of its ports for that on the client's own notification
  // thread, while registering or unregistering a port changes that list on
  // the caller's thread without a lock: the two meeting crashes the process
  // (seen on closing a device right after another one changed the graph).
  // The notifications of the library's clients cannot be seen from here, so
  // every client and port change of this program is made inside one of
  // these, one at a time in the process, and a port change waits until
  // three periods of the server (and a margin) have passed since the
  // previous change. Changes made by other programs can still meet ours.
  // The one JACK input client of every controller (ofxMidiJackInputClient)
  // is active while it gains a port for a further controller: that
  // registration is spaced so. It never unregisters a port while active,
  // though: an unregistration erases the port's list node, which a walk
  // under way would then read freed (a crash, not a stale entry), and other
  // programs' changes (controllers plugged in) bring latency walks the
  // spacing cannot see. A closed controller's port is disconnected and kept
  // for the next one; the ports go once the last controller has closed and
  // the client has been deactivated (the server then sends it no latency
  // notifications, and the one under way has been answered: the server
  // waits for each). A re-plug or a device switch still changes the graph
  // twice in a row. Without the spacing (the changes still
  // one at a time), one run of a JACK device test in 936 ended in a
  // segmentation fault, two devices opening their inputs one right after the
  // other; with it, none in the same 936 (and none in 600 runs of the device
  // tests under ThreadSanitizer). The real fix is a lock around the port
  // list in the client library (JackClient::HandleLatencyCallback against
  // PortRegister/PortUnRegister); this can go once Debian ships a JACK with
  // it. Any thread but the MIDI library's; may sleep.
  class GraphChange {
   public:
    // `changesPorts`: the change registers or unregisters a port (waits
    // first); otherwise it opens, activates, connects or closes.
    GraphChange(ofxMidiJackSession& session, bool changesPorts);
    // Records the change's time.
    ~GraphChange();
    GraphChange(const GraphChange&) = delete;
    GraphChange& operator=(const GraphChange&) = delete;

   private:
    ofxMidiJackSession& session_;
    std::unique_lock<std::mutex> lock_;
  };

  ofxMidiJackSession() = default;

  // Deactivates `client` when `active`, closes it and stops counting it;
  // for ofxMidiJackClient's destructor.
  void closeClient(jack_client_t* client, bool active);
  void clientOpened();
  void clientClosed();
  // The server's period (`frames` at `sampleRate`), which sets the wait of
  // a port change; until it is known, 1024 frames at 48 kHz (JACK's dummy
  // driver, a long period for a sound card).
  void setPeriod(unsigned int frames, unsigned int sampleRate);

  std::atomic<int> clients_{0};
  std::atomic<bool> stopped_{false};
  std::mutex graphMutex_;                   // held by a GraphChange for its whole life
  std::int64_t lastGraphChangeNanos_ = 0;   // steady clock; guarded by graphMutex_
  std::atomic<std::int64_t> settleNanos_{0};
  std::once_flag messageHandlers_;
};

template <class Make>
auto ofxMidiJackSession::openLibraryClient(Make make) -> decltype(make()) {
  installMessageHandlers();
  if (!mayConnect()) return nullptr;
  decltype(make()) port;
  {
    GraphChange change(*this, false);
    port = make();
  }
  if (port) clientOpened();
  return port;
}

template <class Port>
void ofxMidiJackSession::closeLibraryClient(std::unique_ptr<Port> port) {
  if (!port) return;
  {
    GraphChange change(*this, false);
    port.reset();
  }
  clientClosed();
}
