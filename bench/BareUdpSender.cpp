/*
 * Fixes the destination once by connecting a UDP socket to a loopback port in the constructor, so
 * that each send() is one system call without an address. A negative socket_ marks a failed setup,
 * which send() and the destructor test for.
 */
#include "BareUdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

BareUdpSender::BareUdpSender(int port, std::vector<char> datagram) : datagram_(std::move(datagram)) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (socket_ < 0 || connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "BareUdpSender: cannot connect to port %d: %s\n", port, std::strerror(errno));
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }
}

BareUdpSender::~BareUdpSender() {
  if (socket_ >= 0) close(socket_);
}

bool BareUdpSender::send() {
  if (socket_ < 0) return false;
  // A datagram is taken whole or not at all; -1, the error result, compares unequal too.
  return ::send(socket_, datagram_.data(), datagram_.size(), 0) == static_cast<ssize_t>(datagram_.size());
}
