#pragma once

#include "ofxOscHostLookup.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// One OSC destination: the first one (OSC_HOST:OSC_PORT) or one of the
// further ones of OSC_MORE_DESTINATIONS, each with a sender and a host
// lookup of its own, so that its lookup, its retries and its errors hold up
// no other destination.
//
// Owns its ofxOscSender and its ofxOscHostLookup. Threads (see
// TramontelThreads.h):
// - main thread: construction, point(), retryLookup(), hostLookup(),
//   destruction;
// - MIDI delivery threads (a device's own thread, or the MIDI library's):
//   send(), on several at once with several devices;
// - a lookup thread of `lookup`: useDestination();
// - any thread: trouble(), resolves(), host(), port(), label().
// `senderMutex` guards `sender`, `host_` and `port_`: every send holds it,
// and useDestination() swaps a sender set up beforehand into place under
// it, so no send waits for a name lookup. host_ and port_ change on the
// main thread only, which may read them without the lock.
class TramontelDestination {
 public:
  // Room for the reason why a message was not sent.
  static constexpr std::size_t kReasonSize = 96;

  // A destination that sends nothing until point(). `endpointChanges`,
  // when given, grows by one each time endpoint() changes; it must outlive
  // this object. Main thread.
  explicit TramontelDestination(std::atomic<unsigned int>* endpointChanges = nullptr);
  // Ends the lookup without waiting for it, then closes the socket. No
  // send() may be under way. Main thread.
  ~TramontelDestination();
  TramontelDestination(const TramontelDestination&) = delete;
  TramontelDestination& operator=(const TramontelDestination&) = delete;

  // Sends to `host`:`port` from now on, and returns at once: a dotted
  // decimal address at once; a name once its lookup, on a thread of its
  // own, is over (meanwhile every message goes to the previous host, or,
  // the first time, is not sent), and as 0.0.0.0 (looked up again in the
  // background with ofxOscHostLookup's growing pauses) while it does not
  // resolve, with one console line once it does. A socket error, or a port
  // outside 1 to 65535, is said in one console line, and nothing is sent
  // until the next point(). Main thread.
  void point(const std::string& host, int port);
  // Looks a name that has not resolved up again now. Never waits. Main
  // thread.
  void retryLookup();
  // The lookup of the host; tests give it a resolver of their own
  // (ofxOscHostLookup::setResolver()). Main thread.
  ofxOscHostLookup& hostLookup() { return lookup; }

  // Sends `message` (one datagram) and returns whether it went out; false
  // before the first lookup is over or without a socket, and then, when
  // `whyNot` (kReasonSize bytes) is given, it says why not. Throws
  // osc::OutOfBufferMemoryException (and then sends nothing) when the packet
  // would not fit. MIDI delivery threads.
  bool send(ofxOscMessage& message, char* whyNot = nullptr);
  // The lock every send holds, for a caller that does more under it (see
  // TramontelDestinations::buildAndSend()), and send() for a caller that
  // holds it.
  std::unique_lock<std::mutex> holdSender() { return std::unique_lock<std::mutex>(senderMutex); }
  bool sendHeld(ofxOscMessage& message, char* whyNot);

  // What keeps messages from this destination, in a few words, or empty
  // when nothing does (see troubleOf()). Any thread; waits at most for one
  // send.
  std::string trouble() const;
  // False while the host does not resolve (messages go to 0.0.0.0). Any
  // thread.
  bool resolves() const { return resolves_.load(); }

  // As given to point(), and "host:port" for the window and the console.
  // Main thread; label() any thread.
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::string label() const;

  // What keeps messages from the destination of `sender`, in a few words:
  // "being looked up" while `lookingUp` (its first lookup is not over),
  // "no socket", "does not resolve", "sends fail: <reason>", "refused:
  // nothing listens" (ofxOscSender::refused()), or empty. The caller keeps
  // `sender` from changing meanwhile. Any thread.
  static std::string troubleOf(const ofxOscSender& sender, bool lookingUp);

  // Where the messages go now, as one number (the IPv4 address and the
  // port), so that two destinations that name the same receiver differently
  // ("localhost:9000", "127.0.0.1:9000") can be told; 0 while they go
  // nowhere or to 0.0.0.0. Any thread.
  std::uint64_t endpoint() const { return endpoint_.load(); }

 private:
  // Puts the destination of a lookup's outcome in place: sets up a fresh
  // sender and swaps it in. Runs under the lookup's lock (on a lookup
  // thread, or in point()).
  void useDestination(const ofxOscHostLookup::Outcome& outcome);
  // Sets endpoint(), counting a change.
  void setEndpoint(std::uint64_t endpoint);
  // Swaps `fresh` in as the sender; `fresh` then holds the previous one.
  void swapSender(ofxOscSender& fresh);

  std::string host_;
  int port_ = 0;
  std::atomic<bool> resolves_{true};
  std::atomic<std::uint64_t> endpoint_{0};
  std::atomic<unsigned int>* const endpointChanges_;
  mutable std::mutex senderMutex;
  ofxOscSender sender;
  // Its handler is useDestination(); destroyed first, never waits for a
  // lookup thread.
  ofxOscHostLookup lookup;
};
