/*
 * Test start and end events record the current test and its deadline under mutex_, then wake a
 * watcher thread. That thread sleeps until the deadline or the next change. If the deadline passes
 * with the same test running, it prints the stacks and ends the process.
 */
#include "TestWatchdog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool TestWatchdog::install(std::chrono::seconds limit) {
  static const bool installed = [limit] {
    testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(limit));
    return true;
  }();
  return installed;
}

// watcher_ is declared last, so the members watch() reads are initialized before the thread
// starts.
TestWatchdog::TestWatchdog(std::chrono::seconds limit)
    : limit_(limit), watcher_(&TestWatchdog::watch, this) {}

TestWatchdog::~TestWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void TestWatchdog::OnTestStart(const testing::TestInfo& test) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }
  changed_.notify_all();
}

void TestWatchdog::OnTestEnd(const testing::TestInfo& /*test*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.clear();
  }
  changed_.notify_all();
}

void TestWatchdog::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (running_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const std::string test = running_;
    const auto deadline = deadline_;
    // False means the deadline passed with nothing changed. Comparing deadline_ too catches a
    // repeated test, whose name stays the same.
    if (changed_.wait_until(lock, deadline, [&] {
          return stopping_ || running_ != test || deadline_ != deadline;
        })) {
      continue;
    }
    bite(test);
  }
}

void TestWatchdog::bite(const std::string& test) {
  std::fprintf(stderr, "\nTestWatchdog: %s still runs after %lld s; the threads' stacks:\n",
               test.c_str(), static_cast<long long>(limit_.count()));
  std::fflush(stderr);
  const std::string command = "gdb -batch -nx -p " + std::to_string(::getpid()) +
                              " -ex 'thread apply all bt' 1>&2 2>/dev/null </dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "TestWatchdog: gdb could not show them\n");
  }
  std::fprintf(stderr, "TestWatchdog: %s FAILED (hung)\n", test.c_str());
  std::fflush(stderr);
  // _Exit skips static destructors and exit handlers, which could block on whatever hangs or try
  // to join this very thread.
  std::_Exit(1);
}
