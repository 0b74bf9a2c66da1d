// The console on Windows: the same promise as on Linux (printing never holds
// up the thread that prints; a blocked standard output only holds up the
// console's own writer), by other means, since the C library of Windows has
// no streams of one's own (no fopencookie).
//
// Descriptors 1 and 2 (and the process's standard handles) become the write
// ends of two pipes of the console's own. A pump thread per pipe reads it at
// once into the bounded queue (ofConsoleQueue), which never blocks, so a
// write into the pipe never waits for long; the writer thread writes the
// queue to the handles that were standard output and error at start, and
// only it waits when they block.
//
// Workaround for Windows' C library (msvcrt.dll, which mingw-w64 10.0.0 of
// Debian 12 links against): it has no line buffering (_IOLBF is full
// buffering there), and mingw-w64's printf writes an unbuffered stream one
// character at a time, one system call each. So standard output is fully
// buffered and a flusher thread hands its text over every kFlushInterval:
// a line reaches the console at most that late. It can go if Windows' C
// library ever buffers by line; Microsoft documents _IOLBF as full
// buffering for the Universal C Runtime too, so moving to it is no fix. Standard error, which carries little text, is
// unbuffered, so that the C library's own last words (a failed assert's)
// are in the pipe before it aborts.
//
// abort() (a failed assert, std::terminate) ends the process without
// flushing anything: a SIGABRT handler first waits, at most
// kExitFlushLimit, for what was printed to be written. The C library's
// stream locks are critical sections, which the aborting thread may take
// again, so the handler may flush the streams.
#include "ofConsole.h"

#include "ofConsoleQueue.h"
#include "ofWin32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kFlushInterval{20};
constexpr DWORD kPipeBytes = 64 * 1024;
constexpr std::size_t kMaxChunksPerBatch = 256;
constexpr std::size_t kMaxBytesPerBatch = 64 * 1024;

// Everything the console keeps. Made once by start() and never freed, so that
// it outlives every thread and every static destructor that still prints.
struct ConsoleState {
  explicit ConsoleState(std::size_t capacity) : queue(capacity) {}
  ofConsoleQueue queue;
  // Where the text goes: the standard handles at start (null: none). Read
  // by the writer only.
  HANDLE targets[2] = {nullptr, nullptr};
  // The read ends of the pipes, each read by its pump only (and peeked at
  // by flushes).
  HANDLE pipes[2] = {nullptr, nullptr};
  // True while a pump holds bytes it has read but not yet queued.
  std::atomic<bool> pumping[2] = {{false}, {false}};
  // The errno of the first failed write to standard output (0: none).
  std::atomic<int> outputErrno{0};
};

std::atomic<ConsoleState*> activeConsole{nullptr};

void runPump(ConsoleState* state, int stream) {
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(state->pipes[stream], buffer, sizeof buffer, &got, nullptr)) {
      return;  // every write end closed: the process is ending
    }
    state->pumping[stream].store(true);
    state->queue.append(static_cast<ofConsoleQueue::Stream>(stream), buffer, got);
    state->pumping[stream].store(false);
  }
}

void runFlusher() {
  for (;;) {
    std::this_thread::sleep_for(kFlushInterval);
    fflush(stdout);
    fflush(stderr);
  }
}

bool writeAll(HANDLE target, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(target, data, static_cast<DWORD>(size), &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

// The writer thread: takes queued text in batches and writes it to the
// standard handles of the start. Never ends; the process ends around it.
void runWriter(ConsoleState* state) {
  std::vector<ofConsoleQueue::Chunk> chunks;
  chunks.reserve(kMaxChunksPerBatch);
  bool failed[2] = {state->targets[0] == nullptr, state->targets[1] == nullptr};
  for (;;) {
    state->queue.collect(chunks, kMaxChunksPerBatch, kMaxBytesPerBatch);
    for (const ofConsoleQueue::Chunk& chunk : chunks) {
      if (failed[chunk.stream] || writeAll(state->targets[chunk.stream], chunk.data, chunk.size)) continue;
      if (chunk.stream == ofConsoleQueue::kOutput) state->outputErrno.store(ofWin32Errno(GetLastError()));
      failed[chunk.stream] = true;
      state->queue.closeStream(chunk.stream);
    }
    state->queue.release();
  }
}

// Hands over what the streams hold and waits until the pumps have queued all
// of it, or `deadline`; then until it is written. True when it is written.
bool drainUntil(ConsoleState* state, std::chrono::steady_clock::time_point deadline) {
  fflush(stdout);
  fflush(stderr);
  // A pump marks the bytes it holds only once ReadFile has returned them:
  // the pipe is taken as drained when it is seen empty, with no pump
  // holding bytes, twice a millisecond apart.
  for (int stream = 0; stream < 2; ++stream) {
    int quietLooks = 0;
    while (quietLooks < 2) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(state->pipes[stream], nullptr, 0, nullptr, &waiting, nullptr)) break;
      quietLooks = waiting == 0 && !state->pumping[stream].load() ? quietLooks + 1 : 0;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Sleep(1);
    }
  }
  return state->queue.waitUntilWritten(deadline);
}

void onAbortSignal(int /*signalNumber*/) {
  ConsoleState* state = activeConsole.load(std::memory_order_acquire);
  if (state != nullptr) drainUntil(state, std::chrono::steady_clock::now() + ofConsole::kExitFlushLimit);
  // The C library has set SIGABRT back to its default: abort() goes on
  // and ends the process when this returns.
}

void catchAbort() {
  // Leave a handler that someone else installed alone.
  void (*previous)(int) = signal(SIGABRT, onAbortSignal);
  if (previous != SIG_DFL && previous != SIG_ERR) signal(SIGABRT, previous);
}

// Makes descriptor `descriptor` (1 or 2) and its standard handle the pipe's
// write end `writeEnd` (which it takes over).
void divert(int descriptor, HANDLE writeEnd) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(writeEnd);
    return;
  }
  _dup2(fd, descriptor);
  _close(fd);
  SetStdHandle(descriptor == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
               reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

}  // namespace

bool ofConsole::startWriter(std::size_t capacityBytes, std::string& failure) {
  auto* state = new ConsoleState(capacityBytes);
  const HANDLE process = GetCurrentProcess();
  for (int stream = 0; stream < 2; ++stream) {
    const auto original = reinterpret_cast<HANDLE>(_get_osfhandle(stream + 1));
    if (original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(process, original, process, &state->targets[stream], 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      state->targets[stream] = nullptr;
      state->queue.closeStream(static_cast<ofConsoleQueue::Stream>(stream));
    }
  }
  // The pipes and the threads first: the streams are diverted only once
  // all of them are there, so that a failure leaves them as they were.
  HANDLE writeEnds[2] = {nullptr, nullptr};
  failure = "no pipe for the streams";
  bool piped = true;
  for (int stream = 0; stream < 2; ++stream) {
    piped = piped && CreatePipe(&state->pipes[stream], &writeEnds[stream], nullptr, kPipeBytes);
  }
  int threads = 0;
  if (piped) {
    try {
      std::thread(runPump, state, 0).detach();
      ++threads;
      std::thread(runPump, state, 1).detach();
      ++threads;
      std::thread(runWriter, state).detach();
      ++threads;
      std::thread(runFlusher).detach();
      ++threads;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  }
  if (threads < 4) {
    // Closing the write ends ends the pumps; a writer that did start still
    // waits on the queue, so the state stays once any thread is there.
    for (HANDLE end : writeEnds) {
      if (end != nullptr) CloseHandle(end);
    }
    if (threads == 0) {
      for (HANDLE end : state->pipes) {
        if (end != nullptr) CloseHandle(end);
      }
      delete state;
    }
    return false;
  }
  divert(1, writeEnds[0]);
  divert(2, writeEnds[1]);
  setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  setvbuf(stderr, nullptr, _IONBF, 0);
  activeConsole.store(state, std::memory_order_release);
  catchAbort();
  return true;
}

bool ofConsole::started() { return activeConsole.load(std::memory_order_acquire) != nullptr; }

bool ofConsole::flushUntil(std::chrono::steady_clock::time_point deadline) {
  return drainUntil(activeConsole.load(std::memory_order_acquire), deadline);
}

int ofConsole::writerOutputError() { return activeConsole.load(std::memory_order_acquire)->outputErrno.load(); }
