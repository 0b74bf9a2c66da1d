#pragma once

#include "ofxOscHostLookup.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

#include <mutex>
#include <string>

// One of the further OSC destinations of OSC_MORE_DESTINATIONS: the same
// sending as the first destination's (TramontelConverter), with a sender and
// a host lookup of its own, so that its lookup, its retries and its errors
// hold up no other destination.
//
// Owns its ofxOscSender and its ofxOscHostLookup. Threads:
// - main thread: construction, start(), retryLookup(), destruction;
// - the MIDI library's thread: send();
// - a lookup thread of `lookup`: useDestination();
// - any thread: trouble(), host(), port(), label().
// `senderMutex` guards `sender`: every send holds it, and useDestination()
// swaps a sender set up beforehand into place under it, so no send waits
// for a name lookup.
class TramontelDestination {
 public:
  // A destination that sends nothing until start(). `port` must lie within
  // 1..65535 (TramontelDestinations::parse() sees to it). Main thread.
  TramontelDestination(std::string host, int port);
  // Ends the lookup without waiting for it, then closes the socket. No
  // send() may be under way. Main thread.
  ~TramontelDestination();
  TramontelDestination(const TramontelDestination&) = delete;
  TramontelDestination& operator=(const TramontelDestination&) = delete;

  // Begins sending to the destination: a dotted decimal address at once; a
  // name once its lookup, on a thread of its own, is over, and as 0.0.0.0
  // (looked up again in the background with ofxOscHostLookup's growing
  // pauses) while it does not resolve. Console lines as for OSC_HOST. Main
  // thread, once.
  void start();
  // Looks a name that has not resolved up again now. Never waits. Main
  // thread.
  void retryLookup();

  // Sends `message` (one datagram) and returns whether it went out; false
  // before the first lookup is over or without a socket. Throws
  // osc::OutOfBufferMemoryException (and then sends nothing) when the packet
  // would not fit. MIDI library thread.
  bool send(ofxOscMessage& message);

  // What keeps messages from this destination, in a few words, or empty
  // when nothing does (see troubleOf()). Any thread; waits at most for one
  // send.
  std::string trouble() const;

  // As given in the setting, and "host:port" for the window and the console.
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::string label() const;

  // What keeps messages from the destination of `sender`, in a few words:
  // "being looked up" while `lookingUp` (its first lookup is not over),
  // "no socket", "does not resolve", "sends fail: <reason>", "refused:
  // nothing listens" (ofxOscSender::refused()), or empty. The caller keeps
  // `sender` from changing meanwhile. Any thread.
  static std::string troubleOf(const ofxOscSender& sender, bool lookingUp);

 private:
  // Puts the destination of a lookup's outcome in place: sets up a fresh
  // sender and swaps it in. Runs under the lookup's lock (on a lookup
  // thread, or in start()).
  void useDestination(const ofxOscHostLookup::Outcome& outcome);

  const std::string host_;
  const int port_;
  mutable std::mutex senderMutex;
  ofxOscSender sender;
  // Its handler is useDestination(); destroyed first, never waits for a
  // lookup thread.
  ofxOscHostLookup lookup;
};
