#pragma once

// Helpers shared by the OSC tests: a plain UDP socket on loopback to look at
// datagrams as they travel, bounded waits for the receiver's thread, a
// private network to send through, and a name server of the test's making.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ofxOscHostLookup.h"
#include "ofxOscReceiver.h"

namespace osctest {

// A UDP socket bound to an ephemeral port on 127.0.0.1. Receives block for
// at most 10 s so that a missing datagram fails a test instead of hanging it.
class LoopbackSocket {
 public:
  // Bound to `port`, or to an ephemeral port when it is 0; on 127.0.0.1, or
  // on `boundTo` (host byte order), for example INADDR_ANY to receive
  // broadcasts as well.
  explicit LoopbackSocket(int port = 0, in_addr_t boundTo = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address = loopback(port);
    address.sin_addr.s_addr = htonl(boundTo);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(fd_); }

  int port() const { return port_; }

  // The next datagram's bytes; empty when none came within the limit.
  std::string receive() {
    char buffer[65536];
    const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
  }

  void sendTo(int port, const std::string& bytes) {
    const sockaddr_in address = loopback(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd_ = -1;
  int port_ = 0;
};

// Number of file descriptors this process has open.
inline int openDescriptorCount() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
  }
  return count - 1;  // the descriptor of the listing itself
}

// Polls `condition` until it holds; false if it still fails after 10 s.
inline bool eventually(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts `receiver` on a port that was free a moment ago, trying another
// when something took it in between. Returns the port.
inline int listenOnFreePort(ofxOscReceiver& receiver) {
  for (int attempt = 0;; ++attempt) {
    int port = 0;
    {
      LoopbackSocket probe;
      port = probe.port();
    }
    try {
      receiver.setup(port);
      return port;
    } catch (const std::runtime_error&) {
      if (attempt == 20) throw;
    }
  }
}

// A UDP port on loopback that nothing listens on (it was free a moment ago).
inline int closedLoopbackPort() {
  LoopbackSocket probe;
  return probe.port();
}

// Runs the `ip` command of iproute2 with `arguments`, quietly; true when it
// succeeded. Run in a private network it changes that network only.
inline bool ip(const std::string& arguments) {
  return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `body` on a thread of its own inside a new network namespace: the
// sockets it makes and the `ip` commands it runs see only a private network
// with loopback and a pair of virtual Ethernet interfaces, osc0 (address
// 10.77.0.1/24, broadcast 10.77.0.255) and its peer osc1 (no address), both
// up, and no default route. The namespace vanishes with the thread. Returns
// false, with the reason in `whyNot`, when this machine does not allow that
// (not root, no iproute2); `body` has not run then.
inline bool inPrivateNetwork(const std::function<void()>& body, std::string* whyNot) {
  bool ran = false;
  std::thread inside([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      *whyNot = "no network namespace (needs root)";
      return;
    }
    if (!ip("link set lo up") || !ip("link add osc0 type veth peer name osc1") ||
        !ip("addr add 10.77.0.1/24 brd + dev osc0") || !ip("link set osc0 up") || !ip("link set osc1 up")) {
      *whyNot = "cannot set up the private network with iproute2";
      return;
    }
    body();
    ran = true;
  });
  inside.join();
  return ran;
}

// Stands in for a name server, through the resolver it hands out
// (ofxOscHostLookup::setResolver()): it answers the names it was told, and
// nothing for any other, at once or, while held, only once released, as a
// name server that does not answer (yet) keeps a lookup waiting. Shared with
// the lookup threads, which may outlive the test's own reference.
class StandInNameServer : public std::enable_shared_from_this<StandInNameServer> {
 public:
  static std::shared_ptr<StandInNameServer> make() { return std::shared_ptr<StandInNameServer>(new StandInNameServer); }

  ofxOscHostLookup::Resolver resolver() {
    std::shared_ptr<StandInNameServer> self = shared_from_this();
    return [self](const std::string& host) { return self->lookUp(host); };
  }

  // From now on `host` resolves to `address` (host byte order).
  void answer(const std::string& host, std::uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[host] = address;
  }
  // Lookups wait from now on, until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Whether `count` lookups have begun (held ones included), within 10 s.
  bool waitForLookups(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() >= count; });
  }
  // When each lookup began.
  std::vector<std::chrono::steady_clock::time_point> lookupTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  // Whether every resolver handed out has gone (the lookup threads have
  // ended), within 10 s; `self` is the caller's own reference.
  static bool waitUntilUnused(const std::shared_ptr<StandInNameServer>& self) {
    return eventually([&] { return self.use_count() == 1; });
  }

 private:
  StandInNameServer() = default;

  std::optional<std::uint32_t> lookUp(const std::string& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    times_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    const auto found = names_.find(host);
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::uint32_t> names_;
  bool held_ = false;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace osctest
