#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// A UDP peer on loopback that reads and discards every datagram sent to it,
// so that a sender's datagrams never pile up in a full receive buffer.
//
// Owns one socket bound to 127.0.0.1 on a port the system picks, and the
// thread that reads it. Threads: construction, port() and destruction on the
// owning thread; the reading thread only touches the socket and the atomic
// counter `received_`.
class UdpDrain {
 public:
  // Binds the socket and starts reading. A failure of the socket calls is
  // reported on standard error and leaves port() at 0.
  UdpDrain();
  // Stops the reading thread and closes the socket.
  ~UdpDrain();
  UdpDrain(const UdpDrain&) = delete;
  UdpDrain& operator=(const UdpDrain&) = delete;

  // The bound port, 0 when binding failed.
  int port() const { return port_; }
  // Datagrams read so far. Any thread.
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

 private:
  void drain();

  int socket_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> received_{0};
  std::thread reader_;
};
