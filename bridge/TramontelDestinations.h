#pragma once

#include "TramontelDestination.h"
#include "ofxOscMessage.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The further OSC destinations of the OSC_MORE_DESTINATIONS setting, after
// the first one (OSC_HOST:OSC_PORT, which the converter keeps itself): every
// message goes to each of them in turn, in the setting's order.
//
// Owns the TramontelDestination of each. Threads:
// - main thread: construction, set(), retryLookup(), destruction;
// - the MIDI library's thread: sendToAll();
// - any thread: count(), troubles().
// `listMutex` guards `list`: sendToAll() holds it through the sends, set()
// only to put a new list in place (destinations are made and started, and
// those that go are ended, outside it).
class TramontelDestinations {
 public:
  struct Item {
    std::string host;
    int port = 0;
    bool operator==(const Item& other) const { return host == other.host && port == other.port; }
  };
  struct Problem {
    std::string item;  // the item, blanks around it removed
    std::string why;   // what is wrong with it, in a few words
    bool operator==(const Problem& other) const { return item == other.item && why == other.why; }
  };
  // A destination's label ("host:port") and what keeps messages from it.
  struct Trouble {
    std::string label;
    std::string why;
  };

  // No destinations. Main thread.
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
  // described in `problems`, when given. The port is the text after the
  // last colon. Never throws but std::bad_alloc. Any thread.
  static std::vector<Item> parse(const std::string& setting, std::vector<Problem>* problems);

  // Makes the destinations those of `setting` (see parse(); each bad item is
  // said in one console line). A destination that stays (same host and
  // port) keeps its sender and its lookup, so none of its messages is lost
  // or sent twice; new ones start at once (their lookups in the
  // background), those that go are ended. Main thread.
  void set(const std::string& setting);
  // Looks every destination whose name has not resolved up again now.
  // Never waits. Main thread.
  void retryLookup();

  // Sends `message` to every destination in turn; returns how many took it.
  // A destination that cannot take it (being looked up, no socket, an
  // error) is passed over at once. Throws osc::OutOfBufferMemoryException
  // when the packet would not fit, before sending anything. One atomic load
  // when there are no destinations. MIDI library thread.
  std::size_t sendToAll(ofxOscMessage& message);

  // How many destinations there are. Any thread.
  std::size_t count() const { return destinationCount.load(std::memory_order_relaxed); }
  // The destinations in trouble, in order (see TramontelDestination::trouble()).
  // Any thread.
  std::vector<Trouble> troubles() const;

 private:
  mutable std::mutex listMutex;
  std::vector<std::unique_ptr<TramontelDestination>> list;
  // The size of `list`, read without the lock.
  std::atomic<std::size_t> destinationCount{0};
};
