#include "JackTestServer.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> serverCount{0};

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

}  // namespace

bool JackTestServer::answers() const {
  ChildProcess listing({JACK_LSP_PROGRAM, "-s", name_}, ChildProcess::Output::Discard, "/dev/null");
  return listing.wait() == 0;
}

bool JackTestServer::waitUntilAnswering() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && jackd_->isRunning()) {
    if (answers()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

JackTestServer::JackTestServer()
    : name_("tramontel-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(serverCount++)),
      logPath_(temporaryFolder() + "/" + name_ + ".log") {
  jackd_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{JACKD_PROGRAM, "-n", name_, "-r", "-d", "dummy"},
      ChildProcess::Output::Discard, logPath_);
  if (!waitUntilAnswering()) {
    jackd_->stop();
    const std::string log = readFile(logPath_);
    std::remove(logPath_.c_str());
    throw std::runtime_error("JACK server " + name_ + " did not start:\n" + log);
  }
  if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
    hadPreviousServer_ = true;
    previousServer_ = previous;
  }
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackTestServer::~JackTestServer() {
  // A last round trip lets the server finish closing the clients that have
  // just gone; stopped in the middle of that, it waits a second per client.
  answers();
  jackd_->stop();
  std::remove(logPath_.c_str());
  if (hadPreviousServer_) {
    ::setenv("JACK_DEFAULT_SERVER", previousServer_.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}
