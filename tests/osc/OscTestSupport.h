#pragma once

// Helpers shared by the OSC tests: a plain UDP socket on loopback to look at
// datagrams as they travel, and bounded waits for the receiver's thread.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ofxOscReceiver.h"

namespace osctest {

// A UDP socket bound to an ephemeral port on 127.0.0.1. Receives block for
// at most 10 s so that a missing datagram fails a test instead of hanging it.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address = loopback(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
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

}  // namespace osctest
