#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends a test that runs far too long, long before ctest's own timeout would,
// and says why: it prints the stacks of all the process's threads (through
// gdb) and ends the process with status 1. A test that talks to a MIDI
// system can wait on a server or a library for ever; without this a hang
// costs the whole run its time and shows nothing of where it hung.
//
// Installed once per test program (install()); a thread of its own watches
// the test that runs. Its members are guarded by mutex_; gtest calls the
// listener on the thread that runs the tests.
class TestWatchdog : public testing::EmptyTestEventListener {
 public:
  // Appends a watchdog to gtest's listeners, once per process; each test may
  // run for `limit` at most. Returns true, for use in a static initializer.
  static bool install(std::chrono::seconds limit);

  ~TestWatchdog() override;

  void OnTestStart(const testing::TestInfo& test) override;
  void OnTestEnd(const testing::TestInfo& test) override;

 private:
  explicit TestWatchdog(std::chrono::seconds limit);
  void watch();
  [[noreturn]] void bite(const std::string& test);

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;  // the test under way, empty between tests
  std::chrono::steady_clock::time_point deadline_;
  bool stopping_ = false;
  std::thread watcher_;
};
