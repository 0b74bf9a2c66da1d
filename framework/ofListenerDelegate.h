#pragma once

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <memory>

// One entry of an ofEvent's listener list: a listener object and one of its
// member functions taking the event's argument by reference.
//
// Two entries are equal when they name the same listener object, whatever the
// member function: the object's address is the key, so that registering an
// object again replaces its entry instead of adding a second one.
//
// Copies share one "disabled" flag. The event's list is copied for every
// notification; removing an entry disables it, so a copy taken before the
// removal no longer calls it. The flag is atomic because notifications run on
// whatever thread notifies while removal may run on another.
template <class Listener, class Args>
class ofListenerDelegate : public Poco::AbstractDelegate<Args> {
 public:
  using Method = void (Listener::*)(Args&);

  ofListenerDelegate(Listener* listener, Method method)
      : listener_(listener),
        method_(method),
        disabled_(std::make_shared<std::atomic<bool>>(false)) {}

  // Calls the listener unless the entry has been disabled. Runs on the
  // notifying thread, without any lock held.
  bool notify(const void* /*sender*/, Args& arguments) override {
    if (disabled_->load(std::memory_order_acquire)) return false;
    (listener_->*method_)(arguments);
    return true;
  }

  bool equals(const Poco::AbstractDelegate<Args>& other) const override {
    const auto* otherEntry = dynamic_cast<const ofListenerDelegate*>(other.unwrap());
    return otherEntry != nullptr && otherEntry->listener_ == listener_;
  }

  Poco::AbstractDelegate<Args>* clone() const override {
    return new ofListenerDelegate(*this);
  }

  void disable() override { disabled_->store(true, std::memory_order_release); }

 private:
  Listener* listener_;
  Method method_;
  std::shared_ptr<std::atomic<bool>> disabled_;
};
