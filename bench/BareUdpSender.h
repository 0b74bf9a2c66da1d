#pragma once

#include <cstddef>
#include <vector>

// The floor of the latency benchmarks: one prebuilt datagram handed to the
// kernel with a plain send() on a UDP socket connected to a loopback port.
//
// Owns the socket and a copy of the datagram. One thread at a time.
class BareUdpSender {
 public:
  // Connects to 127.0.0.1:`port`; failures are reported on standard error
  // and leave the sender unable to send (send() then returns false).
  BareUdpSender(int port, std::vector<char> datagram);
  ~BareUdpSender();
  BareUdpSender(const BareUdpSender&) = delete;
  BareUdpSender& operator=(const BareUdpSender&) = delete;

  // Sends the datagram once; true when the kernel took all of it.
  bool send();

 private:
  int socket_ = -1;
  std::vector<char> datagram_;
};
