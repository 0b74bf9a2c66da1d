// What the console does the same way on every platform: start()'s set-up
// and its line when it fails, the C library's own flushes before start(),
// and the one deadline of every flush on the way out. The streams, the
// writer and the waiting for it are each platform's own (ofConsole.cpp,
// ofConsoleWin32.cpp).
#include "ofConsole.h"

#include "ofUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The one deadline of every flushBeforeExit(), in steady-clock nanoseconds
// (0: not set yet).
std::atomic<std::int64_t> exitDeadlineNanos{0};

void flushStreams() {
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

bool ofConsole::start(std::size_t capacityBytes) {
  if (started()) return true;
  // Descriptors 1 and 2 are ours from here, whatever they were at start.
  ofEnsureStandardDescriptors();
  flushStreams();
  std::string failure;
  if (!startWriter(capacityBytes, failure)) {
    fprintf(stderr, "Console: cannot start its writer (%s): printing directly\n", failure.c_str());
    return false;
  }
  atexit(flushBeforeExit);
  return true;
}

bool ofConsole::flush(std::chrono::milliseconds timeout) {
  if (!started()) {
    flushStreams();
    return true;
  }
  return flushUntil(std::chrono::steady_clock::now() + timeout);
}

int ofConsole::outputError() {
  if (!started()) return ferror(stdout) ? EIO : 0;
  return writerOutputError();
}

void ofConsole::flushBeforeExit() {
  if (!started()) {
    flushStreams();
    return;
  }
  using std::chrono::nanoseconds;
  using std::chrono::steady_clock;
  std::int64_t deadline =
      std::chrono::duration_cast<nanoseconds>(steady_clock::now().time_since_epoch() + kExitFlushLimit).count();
  std::int64_t unset = 0;
  if (!exitDeadlineNanos.compare_exchange_strong(unset, deadline)) deadline = unset;
  flushUntil(steady_clock::time_point(std::chrono::duration_cast<steady_clock::duration>(nanoseconds(deadline))));
}
