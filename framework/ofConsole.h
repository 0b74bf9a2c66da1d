#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Console output that never holds up the thread that prints.
//
// After start(), `stdout` and `stderr` are streams of our own (and std::cout,
// std::cerr and std::clog write through them): printf and the like hand their
// text to a bounded in-memory queue (ofConsoleQueue) and return at once; a
// writer thread of the console's own writes it to the descriptors that were 1
// and 2 at start. When standard output blocks (a pipe nobody reads, a pager,
// a terminal paused with Ctrl+S), the writer waits alone: the printing
// threads go on, text that no longer fits is dropped, and one line tells how
// many lines were lost once output flows again. A descriptor that fails (its
// reader went away) is no longer written to, quietly; SIGPIPE cannot end the
// program.
//
// Standard output is line-buffered and standard error too, so every line goes
// into the queue whole, in one piece, as soon as it ends. Lines of one thread
// keep their order, and so do standard output and standard error text as it
// was handed over.
//
// On the way out of the process (std::exit, the end of main, abort) what is
// queued is written, waiting at most half a second in all: a blocked
// descriptor never keeps the program from ending.
//
// Text written straight to descriptors 1 and 2 (write(2), the sanitizers'
// reports) and through a FILE pointer to the original streams saved before
// start() does not pass through the console.
//
// State is process-wide and lives until the process ends; the writer thread
// is never joined.
class ofConsole {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 20;
  static constexpr std::chrono::milliseconds kExitFlushLimit{500};

  // Starts the console. Call it first thing in main(), on the main thread,
  // before any other thread exists and before anything is printed; later
  // calls do nothing and return true. `capacityBytes` bounds the queued text
  // (rounded up to a power of two). Returns false, with a line on standard
  // error and the streams left as they were, when the writer thread cannot
  // be started. Opens /dev/null on a closed descriptor 0, 1 or 2 first
  // (ofEnsureStandardDescriptors()).
  static bool start(std::size_t capacityBytes = kDefaultCapacity);

  // Any thread. Hands over what stdout and stderr hold and waits until all
  // text printed before the call is written, or `timeout` has passed. True
  // when it is written. Without start(): fflush of both, true.
  static bool flush(std::chrono::milliseconds timeout);

  // Any thread. The errno of the first write to standard output that failed
  // (ENOSPC for a full disk, EPIPE when its reader went away), 0 while none
  // has. Call flush() first to cover the text printed so far.
  static int outputError();

  // On the way out of the process, any thread: like flush(), but all calls
  // together wait at most kExitFlushLimit from the first one. std::exit and a
  // return from main() call it by themselves.
  static void flushBeforeExit();

 private:
  // The calls above are the same on every platform (ofConsoleCommon.cpp);
  // these are each platform's own (ofConsole.cpp on Linux,
  // ofConsoleWin32.cpp on Windows).
  //
  // Any thread. True once start() has succeeded.
  static bool started();
  // start()'s own part, on the main thread, once: makes the console's
  // state, streams and threads and makes stdout and stderr its own. False,
  // with what failed in `failure` and the streams left as they were, when
  // the writer cannot be started.
  static bool startWriter(std::size_t capacityBytes, std::string& failure);
  // Any thread, once started: hands over what stdout and stderr hold and waits until
  // all of it is written, or `deadline`. True when it is written.
  static bool flushUntil(std::chrono::steady_clock::time_point deadline);
  // Any thread, once started: the errno of the writer's first failed write to standard
  // output (0: none).
  static int writerOutputError();
};
