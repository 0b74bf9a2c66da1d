#pragma once

#include "ofListenerDelegate.h"
#include "ofListenerStrategy.h"

#include <Poco/AbstractEvent.h>
#include <Poco/Mutex.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// A process-wide or per-object event: an ordered list of listeners, each an
// object with one of its member functions, all called with the same argument.
//
// Contract (any thread may call any operation):
// - notify() takes the event's lock, copies the list, releases the lock and
//   calls each listener of the copy in order of registration on the calling
//   thread. No lock is held while listeners run, so a listener may add or
//   remove listeners; one added during a notification is called from the next
//   notification on.
// - add() keeps at most one entry per listener object: registering an object
//   again moves its entry to the end of the list, as one step under the lock.
// - remove() drops the object's entry; a notification already under way does
//   not call it any more unless it is already running.
// - An exception thrown by a listener ends that notification and propagates to
//   the notifier.
// The list (the strategy) and the enabled flag are guarded by the event's
// mutex, held only to change the list or to take the copy.
template <class Args>
class ofEvent : public Poco::AbstractEvent<Args, ofListenerStrategy<Args>,
                                           Poco::AbstractDelegate<Args>, Poco::FastMutex> {
 public:
  // Notification as described above. The copy of a list of up to
  // kInlineCopy entries lives on the stack: taking it costs one reference
  // count per entry and no allocation (the event's own notify copies the
  // whole list object into a new vector every time).
  void notify(const void* sender, Args& arguments) {
    using Entry = typename ofListenerStrategy<Args>::DelegatePtr;
    Entry inlineCopy[kInlineCopy];
    std::vector<Entry> largeCopy;
    Entry* first = inlineCopy;
    std::size_t count = 0;
    {
      Poco::FastMutex::ScopedLock lock(this->_mutex);
      if (!this->_enabled) return;
      const auto& entries = this->_strategy.entries();
      count = entries.size();
      if (count <= kInlineCopy) {
        std::copy(entries.begin(), entries.end(), inlineCopy);
      } else {
        largeCopy.assign(entries.begin(), entries.end());
        first = largeCopy.data();
      }
    }
    for (std::size_t i = 0; i < count; ++i) first[i]->notify(sender, arguments);
  }

  template <class Listener>
  void add(Listener* listener, void (Listener::*method)(Args&)) {
    ofListenerDelegate<Listener, Args> entry(listener, method);
    Poco::FastMutex::ScopedLock lock(this->_mutex);
    this->_strategy.replace(entry);
  }

  template <class Listener>
  void remove(Listener* listener, void (Listener::*method)(Args&)) {
    ofListenerDelegate<Listener, Args> entry(listener, method);
    Poco::FastMutex::ScopedLock lock(this->_mutex);
    this->_strategy.remove(entry);
  }

 private:
  static constexpr std::size_t kInlineCopy = 4;
};

// Free helpers in the framework's style.
template <class Args, class Listener>
void ofAddListener(ofEvent<Args>& event, Listener* listener,
                   void (Listener::*method)(Args&)) {
  event.add(listener, method);
}

template <class Args, class Listener>
void ofRemoveListener(ofEvent<Args>& event, Listener* listener,
                      void (Listener::*method)(Args&)) {
  event.remove(listener, method);
}

template <class Args, class Sender>
void ofNotifyEvent(ofEvent<Args>& event, Args& args, Sender* sender) {
  event.notify(sender, args);
}

template <class Args>
void ofNotifyEvent(ofEvent<Args>& event, Args& args) {
  event.notify(nullptr, args);
}
