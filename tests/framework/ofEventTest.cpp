/*
 * Checks who an ofEvent calls, in which order and on which thread. Listeners write their tag and
 * the notice's value to a shared journal, so one comparison covers both the set of calls and their
 * order. The cases cover registering twice, adding during a notification, removal and notifying
 * from another thread.
 */
#include "ofEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Notice {
  int value = 0;
};

// Appends its tag to a shared journal on every notification.
class JournalListener {
 public:
  // The journal is borrowed and must outlive the listener.
  JournalListener(std::string tag, std::vector<std::string>* journal)
      : tag_(std::move(tag)), journal_(journal) {}
  void onNotice(Notice& notice) { journal_->push_back(tag_ + std::to_string(notice.value)); }
  // The "*" shows in the journal which of the two member functions was called.
  void onNoticeOther(Notice& notice) { journal_->push_back(tag_ + "*" + std::to_string(notice.value)); }

 private:
  std::string tag_;
  std::vector<std::string>* journal_;
};

// Registers another listener on the event during its own notification.
class RegisteringListener {
 public:
  RegisteringListener(ofEvent<Notice>* event, JournalListener* late) : event_(event), late_(late) {}
  // Runs while the event is notifying, and again on each later notification, when `late` is
  // already registered.
  void onNotice(Notice&) { event_->add(late_, &JournalListener::onNotice); }

 private:
  ofEvent<Notice>* event_;
  JournalListener* late_;
};

void notifyValues(ofEvent<Notice>& event, std::initializer_list<int> values) {
  for (int value : values) {
    // Listeners take a non-const reference, so a temporary would not do; a fresh object for each
    // value keeps one round's changes out of the next.
    Notice notice{value};
    ofNotifyEvent(event, notice);
  }
}

}  // namespace

TEST(ofEvent, CallsListenersInRegistrationOrder) {
  std::vector<std::string> journal;
  JournalListener a("A", &journal), b("B", &journal), c("C", &journal);
  ofEvent<Notice> event;
  ofAddListener(event, &a, &JournalListener::onNotice);
  ofAddListener(event, &b, &JournalListener::onNotice);
  ofAddListener(event, &c, &JournalListener::onNotice);
  notifyValues(event, {1, 2});
  EXPECT_EQ(journal, (std::vector<std::string>{"A1", "B1", "C1", "A2", "B2", "C2"}));
}

TEST(ofEvent, RegisteringAnObjectAgainReplacesItsEntry) {
  std::vector<std::string> journal;
  JournalListener a("A", &journal), b("B", &journal);
  ofEvent<Notice> event;
  ofAddListener(event, &a, &JournalListener::onNotice);
  ofAddListener(event, &b, &JournalListener::onNotice);
  // The new entry goes to the end instead of keeping the old place, so A now comes after B.
  ofAddListener(event, &a, &JournalListener::onNotice);
  notifyValues(event, {1});
  EXPECT_EQ(journal, (std::vector<std::string>{"B1", "A1"}));

  // The object is the key: another member function of the same object
  // replaces the entry as well.
  journal.clear();
  ofAddListener(event, &a, &JournalListener::onNoticeOther);
  notifyValues(event, {2});
  EXPECT_EQ(journal, (std::vector<std::string>{"B2", "A*2"}));
}

TEST(ofEvent, ListenerAddedDuringNotificationIsCalledFromTheNextOne) {
  std::vector<std::string> journal;
  JournalListener late("L", &journal), first("F", &journal);
  ofEvent<Notice> event;
  RegisteringListener registering(&event, &late);
  ofAddListener(event, &first, &JournalListener::onNotice);
  ofAddListener(event, &registering, &RegisteringListener::onNotice);
  // Notice 1 registers `late` without calling it. Notice 2 registers it again while running and
  // must still call it exactly once, hence a single "L2".
  notifyValues(event, {1, 2});
  EXPECT_EQ(journal, (std::vector<std::string>{"F1", "F2", "L2"}));
}

TEST(ofEvent, RemovedListenerIsNotCalledAndOthersKeepTheirOrder) {
  std::vector<std::string> journal;
  JournalListener a("A", &journal), b("B", &journal), c("C", &journal);
  ofEvent<Notice> event;
  ofAddListener(event, &a, &JournalListener::onNotice);
  ofAddListener(event, &b, &JournalListener::onNotice);
  ofAddListener(event, &c, &JournalListener::onNotice);
  ofRemoveListener(event, &b, &JournalListener::onNotice);
  ofRemoveListener(event, &b, &JournalListener::onNotice);  // a second removal does nothing
  notifyValues(event, {1});
  EXPECT_EQ(journal, (std::vector<std::string>{"A1", "C1"}));
}

TEST(ofEvent, NotifiesOnTheCallingThread) {
  struct ThreadRecorder {
    // A default id stands for no thread, so a notification that never came fails the comparison
    // too.
    std::thread::id seen;
    void onNotice(Notice&) { seen = std::this_thread::get_id(); }
  } recorder;
  ofEvent<Notice> event;
  ofAddListener(event, &recorder, &ThreadRecorder::onNotice);
  std::thread::id notifier;
  std::thread worker([&] {
    notifier = std::this_thread::get_id();
    Notice notice{1};
    ofNotifyEvent(event, notice);
  });
  // Both ids are written on the worker, so they are read only after it has ended.
  worker.join();
  EXPECT_EQ(recorder.seen, notifier);
}
