/*
 * Starts a program as a child of the test, talks to it line by line and makes sure it ends. The
 * constructor forks and, for a channel, keeps one end of a socket pair whose other end becomes the
 * child's stdin and stdout. writeLine() and readLine() use that end, with bytes beyond the current
 * line kept for the next read. Waiting, polling and stopping all go through reap(), which stores
 * the exit status once and hands it out from then on. The destructor stops the child before
 * closing the channel.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Reads errno, so it must be called before anything else can change it.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Output output,
                           const std::string& errorLog) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are made.
  std::vector<char*> arguments;
  // execv() takes non-const pointers but does not write through them. They point into argv, which
  // outlives their use here.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  // A socket pair rather than pipes: writing to a child that has gone then
  // fails with EPIPE (MSG_NOSIGNAL) instead of killing the test with SIGPIPE.
  int channel[2] = {-1, -1};
  if (output == Output::Channel &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    throw systemError("socketpair");
  }
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int logFd = errorLog.empty()
                        ? -1
                        : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died before prctl() took effect, the death signal would never come; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // dup2() clears close-on-exec on the copies, so they survive execv() while the originals close
    // themselves.
    if (output == Output::Channel) {
      ::dup2(channel[1], STDIN_FILENO);
      ::dup2(channel[1], STDOUT_FILENO);
    } else {
      ::dup2(devNull, STDIN_FILENO);
      // For any output other than Channel and Discard the child keeps the test's own stdout.
      if (output == Output::Discard) ::dup2(devNull, STDOUT_FILENO);
    }
    if (logFd >= 0) ::dup2(logFd, STDERR_FILENO);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  // Saved because the close() calls below may overwrite errno before the fork failure is reported.
  const int forkErrno = errno;
  if (devNull >= 0) ::close(devNull);
  if (logFd >= 0) ::close(logFd);
  // The parent must let go of the child's end, or readLine() would never see end of file once the
  // child has gone.
  if (output == Output::Channel) {
    ::close(channel[1]);
    channel_ = channel[0];
  }
  if (pid_ < 0) {
    // The destructor does not run for a constructor that throws, so the channel is closed here.
    closeIfOpen(channel_);
    errno = forkErrno;
    throw systemError("fork for " + argv.at(0));
  }
}

ChildProcess::~ChildProcess() {
  stop();
  closeIfOpen(channel_);
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t written = 0;
  // send() may take only part of the data, so the loop goes on from the first unsent byte.
  while (written < data.size()) {
    const ssize_t n = ::send(channel_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw systemError("writing to child " + std::to_string(pid_));
    written += static_cast<std::size_t>(n);
  }
}

std::string ChildProcess::readLine(int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Looked for before the deadline is checked, so a line already buffered is returned even with
    // a timeout of 0. From "a\nb" this returns "a" and keeps "b".
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // Worked out anew each round, so interrupted polls and partial lines do not extend the total
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("no answer from child " + std::to_string(pid_));
    }
    pollfd readable{channel_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw systemError("poll");
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(channel_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("child " + std::to_string(pid_) + " closed its output");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::closeInput() {
  // Closes only the sending direction: the child reads end of file on stdin, while its remaining
  // output can still be read.
  if (channel_ >= 0) ::shutdown(channel_, SHUT_WR);
}

int ChildProcess::wait() { return reap(0); }

bool ChildProcess::isRunning() { return reap(WNOHANG) < 0; }

int ChildProcess::stop(int graceSeconds) {
  // A child that has already ended is not signalled, since its pid may belong to another process
  // once it is reaped.
  if (reap(WNOHANG) >= 0) return status_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(graceSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (reap(WNOHANG) >= 0) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait may block.
  return reap(0);
}

int ChildProcess::reap(int options) {
  // A child can be waited for only once, so later calls answer from the stored status.
  if (status_ >= 0 || pid_ <= 0) return status_;
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, options);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG, waitpid() returns 0 while the child runs, which becomes -1 here.
  if (done != pid_) return -1;
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
  status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  return status_;
}
