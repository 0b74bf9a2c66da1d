#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process of a test: started from an argument vector, optionally
// with a channel to its standard input and from its standard output for a
// line-based conversation, and never outliving the test: it gets SIGTERM when
// the thread that started it ends, and the destructor stops it.
//
// Owns the child and its end of the channel. Used from one thread at a time.
class ChildProcess {
 public:
  enum class Output { Inherit, Discard, Channel };

  // Starts argv[0] (an absolute path) with the arguments. With
  // `output` Channel, the child's stdin and stdout are one socket to this object;
  // otherwise stdin is /dev/null and stdout is inherited or discarded. The
  // child's stderr goes to `errorLog` when it is not empty (created or
  // truncated), else it is inherited. Throws std::runtime_error when the
  // process cannot be started.
  ChildProcess(const std::vector<std::string>& argv, Output output,
               const std::string& errorLog = std::string());

  // Stops the child (see stop) if it still runs.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes one line (a line end is added) to the child's stdin. Channel only.
  // Throws std::runtime_error when the child has closed its input.
  void writeLine(const std::string& line);

  // Reads one line (without its line end) from the child's stdout, waiting
  // at most `timeoutSeconds`. Channel only. Throws std::runtime_error on end of
  // output or timeout.
  std::string readLine(int timeoutSeconds = 30);

  // Ends the child's input (it reads end of file).
  void closeInput();

  // Waits for the child to exit and returns its exit status, or 128 plus the
  // signal number when a signal ended it.
  int wait();

  // True while the child has not exited.
  bool isRunning();

  // Asks the child to end with SIGTERM, waits up to `graceSeconds`, then
  // kills it. Returns the exit status as wait() does. Safe to call again.
  int stop(int graceSeconds = 10);

  pid_t pid() const { return pid_; }

 private:
  int reap(int options);

  pid_t pid_ = -1;
  int status_ = -1;  // exit status once reaped
  int channel_ = -1;  // the child's stdin and stdout, with Output::Channel
  std::string buffered_;  // read from the child, not yet returned as lines
};
