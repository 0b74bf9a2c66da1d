#include "ofxOscUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

ofxOscUdpSocket::~ofxOscUdpSocket() { close(); }

void ofxOscUdpSocket::connect(std::uint32_t address, int port) {
  close();
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    throw std::runtime_error("unable to create udp socket\n");
  }
  // Allowed to send to broadcast addresses (a connection to one is refused
  // otherwise); no change for any other address.
  const int broadcast = 1;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0) {
    ::close(descriptor);
    throw std::runtime_error("unable to create udp socket\n");
  }
  // A multicast group (224.0.0.0/4): its datagrams stay on the local
  // network (time to live 1) and reach this machine's members too (loopback
  // on), whatever the system's defaults.
  if ((address >> 28) == 0xE) {
    const unsigned char timeToLive = 1;
    const unsigned char loopback = 1;
    if (::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &timeToLive, sizeof timeToLive) != 0 ||
        ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loopback, sizeof loopback) != 0) {
      ::close(descriptor);
      throw std::runtime_error("unable to create udp socket\n");
    }
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(address);
  destination.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    ::close(descriptor);
    throw std::runtime_error("unable to connect udp socket\n");
  }
  descriptor_ = descriptor;
}

int ofxOscUdpSocket::send(const char* data, std::size_t size) {
  if (descriptor_ < 0) {
    return EBADF;
  }
  for (;;) {
    const ssize_t sent = ::send(descriptor_, data, size, 0);
    if (sent >= 0) {
      // A datagram goes out whole or not at all.
      return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

void ofxOscUdpSocket::close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

void ofxOscUdpSocket::swap(ofxOscUdpSocket& other) noexcept { std::swap(descriptor_, other.descriptor_); }
