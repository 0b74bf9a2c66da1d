// The platform's side of ofConsole on Linux (and other POSIX systems):
// streams of its own (fopencookie), written by the writer thread with
// writev(), and a SIGABRT handler that lets it finish first.
#include "ofConsole.h"

#include "ofConsoleQueue.h"

#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What one of our streams hands its text to.
struct StreamCookie {
  ofConsoleQueue* queue;
  ofConsoleQueue::Stream stream;
};

// Everything the console keeps. Made once by start() and never freed, so that
// it outlives every thread and every static destructor that still prints.
struct ConsoleState {
  explicit ConsoleState(std::size_t capacity) : queue(capacity) {}
  ofConsoleQueue queue;
  // The writer's own copies of descriptors 1 and 2 (-1: there was none).
  // Written before the writer starts, read by it only.
  int descriptors[2] = {-1, -1};
  // The errno of the first failed write to standard output (0: none).
  std::atomic<int> outputErrno{0};
  StreamCookie cookies[2] = {{&queue, ofConsoleQueue::kOutput}, {&queue, ofConsoleQueue::kError}};
};

std::atomic<ConsoleState*> activeConsole{nullptr};

// Records per writev(); a record that wraps round the ring counts twice.
constexpr std::size_t kMaxChunksPerBatch = IOV_MAX;
constexpr std::size_t kMaxBytesPerBatch = 64 * 1024;

ssize_t appendToQueue(void* cookie, const char* data, size_t size) {
  auto* target = static_cast<StreamCookie*>(cookie);
  target->queue->append(target->stream, data, size);
  // All of it was taken, dropped or not: the stream never sees an error.
  return static_cast<ssize_t>(size);
}

// Writes every byte of `iov`, waiting as long as the descriptor takes.
// False, errno telling why, when the descriptor failed (its reader went
// away, it was closed, its disk is full).
bool writeAll(int descriptor, iovec* iov, int count) {
  while (count > 0) {
    const ssize_t written = writev(descriptor, iov, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Someone made the descriptor non-blocking: wait till it takes more.
        pollfd ready = {descriptor, POLLOUT, 0};
        poll(&ready, 1, -1);
        continue;
      }
      return false;
    }
    std::size_t left = static_cast<std::size_t>(written);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

// The writer thread: takes queued text in batches and writes each run of one
// stream with one writev(). Never ends; the process ends around it.
void runWriter(ConsoleState* state) {
  pthread_setname_np(pthread_self(), "console");
  std::vector<ofConsoleQueue::Chunk> chunks;
  chunks.reserve(kMaxChunksPerBatch);
  std::vector<iovec> iov(kMaxChunksPerBatch);
  bool failed[2] = {state->descriptors[0] < 0, state->descriptors[1] < 0};
  for (;;) {
    state->queue.collect(chunks, kMaxChunksPerBatch, kMaxBytesPerBatch);
    std::size_t first = 0;
    while (first < chunks.size()) {
      const ofConsoleQueue::Stream stream = chunks[first].stream;
      int count = 0;
      std::size_t next = first;
      for (; next < chunks.size() && chunks[next].stream == stream; ++next) {
        iov[count++] = iovec{const_cast<char*>(chunks[next].data), chunks[next].size};
      }
      if (!failed[stream] && !writeAll(state->descriptors[stream], iov.data(), count)) {
        if (stream == ofConsoleQueue::kOutput) state->outputErrno.store(errno != 0 ? errno : EIO);
        failed[stream] = true;
        state->queue.closeStream(stream);
      }
      first = next;
    }
    state->queue.release();
  }
}

// abort() (a failed assert, std::terminate) ends the process without
// flushing anything: give the writer a moment to write the message that came
// just before, then end as abort() would have. Only async-signal-safe calls:
// the queue's counters are atomics, and nanosleep and sigaction are safe.
void onAbortSignal(int /*signalNumber*/) {
  const int savedErrno = errno;
  ConsoleState* state = activeConsole.load(std::memory_order_acquire);
  if (state != nullptr) {
    const std::uint64_t target = state->queue.appendedBytes();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t limitNanos = std::chrono::nanoseconds(ofConsole::kExitFlushLimit).count();
    const std::int64_t deadline = now.tv_sec * 1000000000LL + now.tv_nsec + limitNanos;
    const timespec pause = {0, 1000000};
    while (state->queue.releasedBytes() < target) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec * 1000000000LL + now.tv_nsec >= deadline) break;
      nanosleep(&pause, nullptr);
    }
  }
  struct sigaction defaultAction;
  memset(&defaultAction, 0, sizeof(defaultAction));
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(SIGABRT, &defaultAction, nullptr);
  // Blocked while this handler runs: delivered, with the default action, as
  // soon as it returns.
  raise(SIGABRT);
  errno = savedErrno;
}

void catchAbort() {
  struct sigaction current;
  if (sigaction(SIGABRT, nullptr, &current) != 0) return;
  // Leave a handler that someone else installed alone.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = onAbortSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

}  // namespace

bool ofConsole::startWriter(std::size_t capacityBytes, std::string& failure) {
  auto* state = new ConsoleState(capacityBytes);
  for (int stream = 0; stream < 2; ++stream) {
    state->descriptors[stream] = fcntl(stream + 1, F_DUPFD_CLOEXEC, 3);
    if (state->descriptors[stream] < 0) {
      state->queue.closeStream(static_cast<ofConsoleQueue::Stream>(stream));
    }
  }
  cookie_io_functions_t functions = {};
  functions.write = appendToQueue;
  FILE* output = fopencookie(&state->cookies[ofConsoleQueue::kOutput], "w", functions);
  FILE* error = fopencookie(&state->cookies[ofConsoleQueue::kError], "w", functions);

  // The writer starts with every signal blocked: stop signals go to the
  // threads that act on them, and the SIGPIPE of a write whose reader went
  // away stays pending on the writer instead of ending the process.
  sigset_t allSignals;
  sigset_t previousMask;
  sigfillset(&allSignals);
  pthread_sigmask(SIG_BLOCK, &allSignals, &previousMask);
  bool writerStarted = false;
  failure = "no memory for the streams";
  if (output != nullptr && error != nullptr) {
    try {
      std::thread(runWriter, state).detach();
      writerStarted = true;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  if (!writerStarted) {
    if (output != nullptr) fclose(output);
    if (error != nullptr) fclose(error);
    for (int descriptor : state->descriptors) {
      if (descriptor >= 0) close(descriptor);
    }
    delete state;
    return false;
  }

  // Whole lines, each handed over as soon as it ends.
  setvbuf(output, nullptr, _IOLBF, BUFSIZ);
  setvbuf(error, nullptr, _IOLBF, BUFSIZ);
  stdout = output;
  stderr = error;
  // The C++ streams write through the same FILEs, so their text keeps its
  // place among printf's. Never freed: they serve until the process ends.
  auto* outputBuffer = new __gnu_cxx::stdio_sync_filebuf<char>(output);
  auto* errorBuffer = new __gnu_cxx::stdio_sync_filebuf<char>(error);
  std::cout.rdbuf(outputBuffer);
  std::cerr.rdbuf(errorBuffer);
  std::clog.rdbuf(errorBuffer);

  activeConsole.store(state, std::memory_order_release);
  catchAbort();
  return true;
}

bool ofConsole::started() { return activeConsole.load(std::memory_order_acquire) != nullptr; }

bool ofConsole::flushUntil(std::chrono::steady_clock::time_point deadline) {
  fflush(stdout);
  fflush(stderr);
  return activeConsole.load(std::memory_order_acquire)->queue.waitUntilWritten(deadline);
}

int ofConsole::writerOutputError() { return activeConsole.load(std::memory_order_acquire)->outputErrno.load(); }
