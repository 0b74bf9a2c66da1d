/*
 * Opens a loopback UDP socket and empties it on a thread of its own, counting what arrives. The
 * constructor starts that thread last, once the socket is bound and the port known, so a failed
 * setup leaves no thread behind. The destructor ends the loop, joins the thread and then closes
 * the socket.
 */
#include "UdpDrain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

UdpDrain::UdpDrain() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) {
    std::fprintf(stderr, "UdpDrain: socket: %s\n", std::strerror(errno));
    return;
  }
  const int size = 8 << 20;
  // Over the system's limit only as root; the plain option is the fallback.
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "UdpDrain: bind: %s\n", std::strerror(errno));
    return;
  }
  port_ = ntohs(address.sin_port);
  reader_ = std::thread([this] { drain(); });
}

UdpDrain::~UdpDrain() {
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);  // wakes a blocked recv
  if (reader_.joinable()) reader_.join();
  // Closing waits for the join, so the reader cannot call recv on a descriptor number already
  // reused.
  if (socket_ >= 0) close(socket_);
}

void UdpDrain::drain() {
  char buffer[2048];
  for (;;) {
    // Each call takes one datagram, so the counter counts datagrams, not bytes.
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    if (got > 0) {
      received_.fetch_add(1, std::memory_order_relaxed);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;  // shut down, or the socket is gone
    }
  }
}
