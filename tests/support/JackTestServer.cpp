#include "JackTestServer.h"

#include "TestWatchdog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Every test program with a JACK server gets a watchdog: a test that talks
// to a MIDI system can hang in a server or a library, and should then fail
// with the threads' stacks long before ctest's timeout.
static const bool watchdogInstalled = TestWatchdog::install(std::chrono::seconds(150));

namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Gives this thread (and the threads and processes it starts from now on) a
// mount namespace with a private, empty /dev/shm, where JACK keeps its
// sockets, semaphores, shared memory and table of servers. JACK names a
// client's sockets after the client alone, not its server, so two servers
// on one machine whose clients share a name ("RtMidi Input Client", or two
// tests' "nanoKONTROL2" sources) break each other's clients while they
// connect; with a private /dev/shm they cannot meet. Needs root, or else
// unprivileged user namespaces in a process with one thread. Returns false
// when neither is possible; JACK then runs in the shared /dev/shm.
bool makeJackFilesPrivate() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Private propagation first, so that the new /dev/shm stays in here.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tramontel-jack", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

}  // namespace

bool JackTestServer::answers() const {
  ChildProcess listing({JACK_LSP_PROGRAM, "-s", name_}, ChildProcess::Output::Discard, "/dev/null");
  return listing.wait() == 0;
}

bool JackTestServer::waitUntilAnswering() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && jackd_->isRunning()) {
    // Still running after an answer: the server that answered is ours (one
    // whose name is taken gives up at once).
    if (answers() && jackd_->isRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool JackTestServer::isolateJackFiles() {
  static const bool isolated = makeJackFilesPrivate();
  static bool warned = false;
  if (!isolated && !warned) {
    warned = true;
    std::fprintf(stderr, "JackTestServer: JACK files are shared with other processes "
                         "(no private /dev/shm); parallel tests may disturb each other\n");
  }
  return isolated;
}

JackTestServer::JackTestServer(Mode mode) : mode_(mode) {
  // Server names come from a few slots, each owned through a lock file by
  // the one process that uses it, so that parallel tests never share a
  // server. JACK keeps a table of at most 8 servers in /dev/shm, and an
  // entry left by a server that died without cleaning up is only freed when
  // a server of the same name starts again: reusing names keeps that table
  // from filling up. The locks live beside that table: in a private
  // /dev/shm they are this process's own, and other test runs on the
  // machine (each with its own table) cannot take every slot.
  const std::string lockFolder = isolateJackFiles() ? "/dev/shm/" : "/tmp/";
  std::string failures;
  for (int slot = 0; slot < slotCount; ++slot) {
    const std::string name = "tramontel-test-" + std::to_string(slot);
    const std::string lockPath = lockFolder + name + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    name_ = name;
    lock_ = lock;
    logPath_ = temporaryFolder() + "/" + name_ + "-" + std::to_string(::getpid()) + ".log";
    if (launch()) break;
    failures += name_ + ":\n" + readFile(logPath_);
    std::remove(logPath_.c_str());
    ::close(lock_);
    lock_ = -1;
  }
  if (failures.empty()) failures = "every slot's lock is held by other tests\n";
  if (!jackd_) throw std::runtime_error("no JACK server could be started:\n" + failures);
  if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
    hadPreviousServer_ = true;
    previousServer_ = previous;
  }
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

bool JackTestServer::launch() {
  std::vector<std::string> command = {JACKD_PROGRAM, "-n", name_, "-r"};
  if (mode_ == Mode::Synchronous) command.push_back("-S");
  command.insert(command.end(), {"-d", "dummy"});
  jackd_ = std::make_unique<ChildProcess>(command, ChildProcess::Output::Discard, logPath_);
  if (waitUntilAnswering()) return true;
  jackd_->stop();
  jackd_.reset();
  return false;
}

void JackTestServer::stop() {
  if (!jackd_) return;
  jackd_->stop();
  jackd_.reset();
}

void JackTestServer::restart() {
  if (jackd_) return;
  if (!launch()) {
    throw std::runtime_error("the JACK server " + name_ + " did not start again:\n" +
                             readFile(logPath_));
  }
}

JackTestServer::~JackTestServer() {
  if (jackd_) {
    // A last round trip lets the server finish closing the clients that have
    // just gone; stopped in the middle of that, it waits a second per client.
    answers();
    jackd_->stop();
  }
  std::remove(logPath_.c_str());
  ::close(lock_);  // the slot is free for the next server
  if (hadPreviousServer_) {
    ::setenv("JACK_DEFAULT_SERVER", previousServer_.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}
