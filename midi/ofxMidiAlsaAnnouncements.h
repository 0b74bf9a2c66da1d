#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

typedef struct _snd_seq snd_seq_t;

// Follows the ALSA sequencer's own announcements of clients and ports that
// come, go or change, so that a caller can list the ports again exactly when
// something changed instead of on a timer: nothing runs while nothing
// changes.
//
//   auto announcements = ofxMidiAlsaAnnouncements::start([&] { wake(); });
//   if (!announcements) ...  // no sequencer: list the ports on a timer
//
// The sequencer sends an event from its System:Announce port (0:1) for every
// client and port that starts, exits or changes, and for every subscription
// made or removed. This object keeps a sequencer client of its own
// subscribed to that port and one thread that sleeps in poll() on the
// client's descriptors and on an eventfd (the stop request), with no
// timeout. When events arrive it reads every one waiting, then calls the
// change function once if any of them concerns another client than this
// one (so that its own subscription to the announcements never counts), or
// if the sequencer dropped events because its queue for this client
// overflowed. A client is announced before its ports: a port made
// afterwards brings a call of its own, so a caller that lists the ports on
// each call sees the port once it exists.
//
// The client is named "Tramontel announcements" and has one port,
// "announcements", that may only be written to, by the sequencer itself
// (no read or subscription capabilities, SND_SEQ_PORT_CAP_NO_EXPORT): it
// never appears among the sources or destinations the MIDI library lists,
// whichever thread opened it, and no other program can connect to it.
//
// Owns the sequencer client, the eventfd and the thread. Threads: start()
// and destruction on one owning thread; the change function and working()'s
// writer on this object's thread. `stopping_` and `working_` are atomics;
// the sequencer handle belongs to the thread between start() and the
// destructor.
class ofxMidiAlsaAnnouncements {
 public:
  // Opens the sequencer client, subscribes it to the announcements and
  // starts the thread. `onChange` is called on that thread, never twice at
  // once; it must not throw (as on any thread, that would end the program)
  // nor destroy this object. Null when the sequencer cannot be opened (no
  // /dev/snd/seq, say), the client cannot be set up, or the thread cannot
  // start. Prints nothing itself: when the sequencer cannot be opened the
  // ALSA library writes its own line on standard error, as it does for the
  // MIDI library's clients. Never throws.
  static std::unique_ptr<ofxMidiAlsaAnnouncements> start(std::function<void()> onChange);

  // Wakes the thread, waits for it to end (a call of the change function
  // under way finishes first) and closes the client. After it returns the
  // change function is never called again. Owning thread; never from the
  // change function.
  ~ofxMidiAlsaAnnouncements();

  ofxMidiAlsaAnnouncements(const ofxMidiAlsaAnnouncements&) = delete;
  ofxMidiAlsaAnnouncements& operator=(const ofxMidiAlsaAnnouncements&) = delete;

  // False once the thread has ended on an error of the sequencer (its
  // descriptor reports an error, or reading fails other than for an empty
  // or overflowed queue); it calls the change function one last time first.
  // A caller then follows the ports some other way. Any thread.
  bool working() const;

 private:
  ofxMidiAlsaAnnouncements(snd_seq_t* seq, int stopFd);

  // The thread: waits, reads, calls.
  void run(const std::function<void()>& onChange);
  // Reads every event waiting; true when one of them is a change to report.
  // Sets `failed` on a reading error that is not an empty or overflowed
  // queue.
  bool drain(bool& failed);

  snd_seq_t* const seq_;  // the thread's between start() and the destructor
  const int ownClient_;   // this client's number, for leaving its own events out
  const int stopFd_;      // eventfd: written once by the destructor
  std::atomic<bool> stopping_{false};
  std::atomic<bool> working_{true};
  std::thread thread_;
};
