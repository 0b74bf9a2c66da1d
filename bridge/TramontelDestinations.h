#pragma once

#include "TramontelDestination.h"
#include "ofxOscMessage.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The program's OSC destinations: the first one (OSC_HOST:OSC_PORT),
// destination 0, and after it the further ones of OSC_MORE_DESTINATIONS, in
// the setting's order. Every message goes to each of them in turn.
//
// Owns the TramontelDestination of each. Threads (see TramontelThreads.h):
// - main thread: construction, setFirst(), set(), retryLookup(), first(),
//   destruction;
// - MIDI delivery threads: buildAndSend(), on several at once with several
//   devices;
// - any thread: count(), troubles(), firstResolves().
// `listMutex` guards `list`: buildAndSend() holds it through the sends to
// the further destinations, set() only to put a new list in place
// (destinations are made and started, and those that go are ended, outside
// it). list[0], the first destination, is made with this object and never
// replaced: it is reached through `firstDestination` without the lock.
// Lock order: a destination's lookup lock (its handler), then its sender
// lock; the first destination's sender lock, then `listMutex`, then a
// further destination's sender lock. No lookup lock is taken under
// `listMutex` (retryLookup() reads the list on the main thread without it).
class TramontelDestinations {
 public:
  struct Item {
    std::string host;
    int port = 0;
    bool operator==(const Item& other) const { return host == other.host && port == other.port; }
  };
  // An item of the setting that is left out.
  struct SkippedItem {
    std::string item;  // the item, blanks around it removed
    std::string why;   // what is wrong with it, in a few words
    bool operator==(const SkippedItem& other) const { return item == other.item && why == other.why; }
  };
  // A destination's label ("host:port") and what keeps messages from it.
  struct Trouble {
    std::string label;
    std::string why;
  };

  // The first destination alone, which sends nothing until setFirst().
  // Main thread.
  TramontelDestinations();
  // Ends every destination (their lookups without waiting). No send may be
  // under way. Main thread.
  ~TramontelDestinations();
  TramontelDestinations(const TramontelDestinations&) = delete;
  TramontelDestinations& operator=(const TramontelDestinations&) = delete;

  // The destinations of a setting: `host:port` items separated by commas,
  // blanks around items (and around their host and port) ignored, empty
  // items skipped. An item without a colon, with an empty host, or with a
  // port that is not a whole number within 1..65535 is left out and
  // described in `skipped`, when given. The port is the text after the
  // last colon. Never throws but std::bad_alloc. Any thread.
  static std::vector<Item> parse(const std::string& setting, std::vector<SkippedItem>* skipped);

  // Points the first destination at `host`:`port` (see
  // TramontelDestination::point()). Main thread.
  void setFirst(const std::string& host, int port);
  // The first destination; tests reach its host lookup through it. Main
  // thread.
  TramontelDestination& first() { return *list.front(); }
  // False while the first destination's host does not resolve. Any thread.
  bool firstResolves() const { return firstDestination->resolves(); }

  // Makes the further destinations those of `setting` (see parse(); each
  // bad item is said in one console line). A destination that stays (same host and
  // port) keeps its sender and its lookup, so none of its messages is lost
  // or sent twice; new ones start at once (their lookups in the
  // background), those that go are ended. Main thread.
  void set(const std::string& setting);
  // Looks every destination whose name has not resolved up again now.
  // Never waits. Main thread.
  void retryLookup();

  // Builds a message with `build(ofxOscMessage&)`, which gets it empty,
  // and sends it to every destination in turn, the first one first;
  // returns how many took it. A destination that cannot take it (being
  // looked up, no socket, an error) is passed over at once; when the first
  // cannot, `whyNot` (TramontelDestination::kReasonSize bytes) says why.
  // Throws what `build` throws, and osc::OutOfBufferMemoryException when
  // the packet would not fit, before sending anything. The message is kept
  // from call to call, so that an address longer than a string holds
  // without the heap allocates nothing; it is guarded by the first
  // destination's sender lock, held through the build and every send (one
  // lock, and one atomic load, when there are no more destinations). MIDI
  // delivery threads.
  template <class Build>
  std::size_t buildAndSend(Build&& build, char* whyNot) {
    std::unique_lock<std::mutex> held = firstDestination->holdSender();
    outgoing.clear();
    build(outgoing);
    return sendHeld(whyNot);
  }

  // As buildAndSend(), to the one destination at `host`:`port` alone (the
  // host as the settings write it, the same text): a mapping rule's `to=`.
  // Returns 1 when it took the message, else 0 with `whyNot` saying why
  // (also when no destination is at `host`:`port`). MIDI delivery threads.
  template <class Build>
  std::size_t buildAndSendTo(const std::string& host, int port, Build&& build, char* whyNot) {
    std::unique_lock<std::mutex> held = firstDestination->holdSender();
    outgoing.clear();
    build(outgoing);
    return sendHeldTo(host, port, whyNot);
  }
  // Whether one of the destinations is at `host`:`port`. Main thread.
  bool has(const std::string& host, int port) const;

  // How many destinations there are, the first one included. Any thread.
  std::size_t count() const { return destinationCount.load(std::memory_order_relaxed); }
  // The destinations in trouble, in order, the first one first (see
  // TramontelDestination::trouble()). Any thread; waits at most for one
  // send.
  std::vector<Trouble> troubles() const;

 private:
  // Sends `outgoing` to every destination; the first one's sender lock is
  // held.
  std::size_t sendHeld(char* whyNot);
  std::size_t sendHeldTo(const std::string& host, int port, char* whyNot);

  mutable std::mutex listMutex;
  std::vector<std::unique_ptr<TramontelDestination>> list;
  // list[0], reached without the lock.
  TramontelDestination* const firstDestination;
  // The size of `list`, read without the lock.
  std::atomic<std::size_t> destinationCount{1};
  // The message being sent; guarded by the first destination's sender lock.
  ofxOscMessage outgoing;
};
