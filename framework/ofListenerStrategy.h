#pragma once

#include <Poco/AbstractDelegate.h>
#include <Poco/FIFOStrategy.h>

// The listener list of an ofEvent: Poco's first-in first-out list of
// delegates, plus replace(), which moves an object's entry to the end of the
// list as one step.
//
// Not synchronised: the owning event calls every operation under its lock and
// notifies over a copy of entries().
template <class Args>
class ofListenerStrategy : public Poco::FIFOStrategy<Args, Poco::AbstractDelegate<Args>> {
 public:
  // Drops the entry equal to `delegate` (same listener object), if any, and
  // appends a copy of `delegate`. Unlike remove(), the dropped entry is not
  // disabled: a notification already under way over an older copy of the list
  // still calls it, so an object registered again during a notification is
  // called exactly once for it.
  void replace(const Poco::AbstractDelegate<Args>& delegate) {
    auto& entries = this->_delegates;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (delegate.equals(**entry)) {
        entries.erase(entry);
        break;
      }
    }
    this->add(delegate);
  }

  // The entries in list order, for a notification that copies them itself.
  const typename Poco::FIFOStrategy<Args, Poco::AbstractDelegate<Args>>::Delegates& entries() const {
    return this->_delegates;
  }
};
