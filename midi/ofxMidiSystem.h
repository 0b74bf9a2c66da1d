#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Chooses the MIDI system (the MIDI library's compiled API) for a new port
// object and creates the library's input or output object on it; routes the
// library's messages; keeps the process-wide facts about MIDI systems.
//
// Workaround for RtMidi 5.0.0: the library's own default choice (a port
// object made on RtMidi::UNSPECIFIED) gives up with an error as soon as its
// first system (ALSA on Linux) cannot be opened, without trying the next one
// (JACK). Here the compiled systems are tried in the library's order, like
// the library does when nothing fails: the first one that lists at least one
// port wins; otherwise the first one that works, even with no ports, is kept.
// A system that cannot be used (its client cannot be created, or it warns
// while counting ports, as JACK does when no server runs) is reported once
// per process on standard output with the library's error text, remembered
// as unusable and not tried again by later port objects of the process.
// When no system can be used, that is reported once as well and the caller
// gets no object. The trying can go once the library's default choice
// passes over a system whose object cannot be made (RtMidiIn's and
// RtMidiOut's constructors); the record of unusable systems and its console
// line would stay. JACK is passed over, without a report, while clients of a
// stopped JACK server are still open (see below). Retries on a given system (createInput/createOutput with an
// API) bypass that record and print nothing.
//
// The library's messages: a port object's warnings are printed as one line on
// standard output, its errors are kept and thrown by the port object after
// the call that raised them (see LibraryReport). Warnings that the library
// raises inside its constructors cannot be routed: it writes them to
// standard error itself.
//
// JACK across a server restart: the JACK client library keeps one
// process-wide connection state, which breaks when a client of a stopped
// server is still open while a client of the new server is opened. So every
// JACK client this layer opens is counted, a stopped server is recorded (by
// ofxMidiJackClient's shutdown notification), and no JACK client may be
// opened again until all clients of the stopped server are closed. The
// count, the flag and the spacing of graph changes (JackGraphChange) stay
// process-wide rather than in the device's JACK backend
// (ofxMidiJackBackend): the client library's connection state and its
// notifications are one for the whole process, and the clients they concern
// are every JACK client of the process, also those no backend owns (the
// input of a port listing, the port objects the tests make): no one backend
// could tell when the last client of a stopped server is gone, nor keep its
// graph changes apart from theirs (the server's latency notifications after
// any change reach every active client of the process).
//
// Owns only process-wide records: the unusable systems (guarded by a mutex),
// the JACK client count and stopped flag (atomics), the time of the last
// change to JACK's graph (guarded by the mutex that JackGraphChange holds),
// and a per-thread quiet switch. Any thread may create port objects.
class ofxMidiSystem {
 public:
  // Returns an input object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiIn> createInput(const std::string& clientName);

  // Returns an output object with the given client name on the chosen system,
  // or null when none can be used. Never throws the library's errors.
  static std::unique_ptr<RtMidiOut> createOutput(const std::string& clientName);

  // An input or output object on the system `api` only, or null when it
  // cannot be created there (or when `api` is JACK and mayConnectToJack() is
  // false). Prints nothing and leaves the record of unusable systems alone:
  // for retries. Never throws the library's errors.
  static std::unique_ptr<RtMidiIn> createInput(const std::string& clientName, RtMidi::Api api);
  static std::unique_ptr<RtMidiOut> createOutput(const std::string& clientName, RtMidi::Api api);

  // The check both port objects make before opening: prints
  // "No ports available!" when `numPorts` is 0 and "The selected port is not
  // available" when `port` is not below it (unless the thread is quiet), and
  // returns whether `port` may be opened.
  static bool isPortOpenable(unsigned int port, unsigned int numPorts);

  // What the library reported during calls into one port object: warnings
  // are printed at once ("ofxMidi: <text>", unless the thread is quiet), the
  // first error is kept here until throwIfFailed.
  struct LibraryReport {
    bool failed = false;
    RtMidiError::Type type = RtMidiError::UNSPECIFIED;
    std::string text;
  };

  // Takes over a port object just created on the system `api`: routes the
  // library's messages of `port` into `report` (which must outlive the port
  // object), counts it as a JACK client when it is one (and sets
  // `countedAsJackClient`; call jackClientClosed once it is destroyed), and
  // returns its port count, 0 when counting fails. Call on the thread that
  // owns the port object.
  static unsigned int adopt(RtMidi& port, RtMidi::Api api, LibraryReport& report,
                            bool& countedAsJackClient);

  // Opens port `number` of an object taken over by adopt(), naming this
  // program's port `portName`; raises what the library raises. On the
  // thread that owns the object.
  static void openPort(RtMidi& port, unsigned int number, const std::string& portName,
                       bool countedAsJackClient);

  // Makes an input port named `portName` of an object taken over by adopt()
  // without connecting it (the library's virtual port); raises what the
  // library raises. On the thread that owns the object.
  static void openVirtualPort(RtMidiIn& port, const std::string& portName,
                              bool countedAsJackClient);

  // Closes the port of an object taken over by adopt() when `opened` says
  // one was opened (the library's isPortOpen() stays false for a port made
  // by openVirtualPort, which must be closed all the same); raises what the
  // library raises. On the thread that owns the object.
  static void closePort(RtMidi& port, bool opened, bool countedAsJackClient);

  // Destroys an object taken over by adopt(): its JACK client, when it has
  // one, is closed and no longer counted. On the thread that owns it.
  template <class Port>
  static void release(std::unique_ptr<Port> port, bool countedAsJackClient);

  // Throws the kept error as the library's RtMidiError and clears it; does
  // nothing when the last calls raised none.
  static void throwIfFailed(LibraryReport& report);

  // While an object of this class exists on a thread, this layer prints
  // nothing for calls made on that thread: no refusal lines, no library
  // warnings, no JACK client library messages. Scopes nest.
  class QuietScope {
   public:
    explicit QuietScope(bool quiet = true);
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

   private:
    bool previous_;
  };

  // True while a QuietScope that asks for quiet is active on this thread.
  static bool isQuiet();

  // Bookkeeping of the process's JACK clients: called when a JACK client of
  // this layer has been opened and after one has been closed; any thread.
  static void jackClientOpened();
  static void jackClientClosed();
  // Records that the JACK server has stopped; any thread, also the JACK
  // client library's own.
  static void jackServerStopped();
  // True once the server has stopped, until every JACK client of this layer
  // is closed; the owners of JACK clients then close theirs.
  static bool jackServerHasStopped();
  // False while clients of a stopped JACK server are still open.
  static bool mayConnectToJack();

  // Workaround for the JACK client library (jackd2 1.9.21): its latency
  // handling walks a client's port list without a lock. Keeps this layer's
  // changes to JACK's graph apart. After any change to its graph (a client opened, activated or closed, a port registered,
  // connected or unregistered), the JACK server asks every active client to
  // recompute its latencies, on the next cycle or two. The client library
  // walks the client's list of its ports for that on the client's own
  // notification thread, while registering or unregistering a port changes
  // that list on the caller's thread without a lock: the two meeting crashes
  // the process (seen on closing a device right after another one changed
  // the graph). The notifications of the library's clients cannot be seen
  // from here, so every JACK client and port change of this layer is made
  // inside one of these, one at a time in the process, and a port change
  // waits until three periods of the server (and a margin) have passed
  // since the layer's previous change. Changes made by other programs can
  // still meet ours. Still needed with one device: its input still
  // registers and unregisters a port while its client is active, and a
  // re-plug or a device switch changes the graph twice in a row. Without
  // the spacing (the changes still one at a time), one run of a JACK device
  // test in 936 ended in a segmentation fault, two devices opening their
  // inputs one right after the other; with it, none in the same 936 (and
  // none in 600 runs of the device tests under ThreadSanitizer). The real
  // fix is a lock around the port list in the client library
  // (JackClient::HandleLatencyCallback against PortRegister/PortUnRegister);
  // this can go once Debian ships a JACK with it. Any thread but the MIDI
  // library's; may sleep.
  //
  //   { ofxMidiSystem::JackGraphChange change(true); rtMidiIn->closePort(); }
  class JackGraphChange {
   public:
    // `changesPorts`: the change registers or unregisters a port of one of
    // this layer's clients (waits first); otherwise it only opens or closes
    // a client.
    explicit JackGraphChange(bool changesPorts);
    // Records the change's time.
    ~JackGraphChange();
    JackGraphChange(const JackGraphChange&) = delete;
    JackGraphChange& operator=(const JackGraphChange&) = delete;

   private:
    std::unique_lock<std::mutex> lock_;
  };

  // The server's period (`frames` at `sampleRate`), which sets the wait of
  // JackGraphChange; until it is known, 1024 frames at 48 kHz (JACK's dummy
  // driver, a long period for a sound card). Any thread.
  static void setJackPeriod(unsigned int frames, unsigned int sampleRate);

 private:
  template <class Port>
  static std::unique_ptr<Port> create(const std::string& clientName);
  template <class Port>
  static std::unique_ptr<Port> createOn(const std::string& clientName, RtMidi::Api api);
  // The library's object on `api`; throws the library's errors.
  template <class Port>
  static std::unique_ptr<Port> makePort(RtMidi::Api api, const std::string& clientName);

  // Counts the ports of a freshly created object with its warnings routed to
  // `warning`; returns false when the library warned (the system is unusable).
  template <class Port>
  static bool countPorts(Port& port, unsigned int& count, std::string& warning);

  static void onLibraryMessage(RtMidiError::Type type, const std::string& errorText,
                               void* report);

  static bool isUnusable(RtMidi::Api api);
  static void markUnusable(RtMidi::Api api, const std::string& errorText);
  static void reportNoSystem();

  static std::mutex mutex_;
  static std::set<RtMidi::Api> unusable_;  // guarded by mutex_
  static bool noSystemReported_;           // guarded by mutex_
  static std::atomic<int> jackClients_;
  static std::atomic<bool> jackStopped_;
  static thread_local bool quiet_;
  // Held by a JackGraphChange for its whole life.
  static std::mutex jackGraphMutex_;
  // Steady-clock time of the last change, in nanoseconds (guarded by
  // jackGraphMutex_), and the wait before a port change (atomic).
  static std::int64_t lastJackGraphChangeNanos_;
  static std::atomic<std::int64_t> jackSettleNanos_;
};

template <class Port>
void ofxMidiSystem::release(std::unique_ptr<Port> port, bool countedAsJackClient) {
  if (!countedAsJackClient) return;
  {
    JackGraphChange change(false);
    port.reset();
  }
  jackClientClosed();
}
