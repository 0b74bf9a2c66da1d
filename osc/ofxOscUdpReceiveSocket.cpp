#include "ofxOscUdpReceiveSocket.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The system's count of the datagrams it dropped for `descriptor`; none
// when it cannot be read.
std::uint32_t systemDrops(int descriptor, std::uint32_t otherwise) {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1)) {
    return otherwise;
  }
  return memory[SK_MEMINFO_DROPS];
}

}  // namespace

ofxOscUdpReceiveSocket::~ofxOscUdpReceiveSocket() { close(); }

void ofxOscUdpReceiveSocket::open(std::uint32_t address, int port) {
  close();
  interrupted_ = false;
  droppedSoFar_ = 0;
  checkWhenIdle_ = false;
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw std::runtime_error("unable to create udp socket\n");
  const auto fail = [descriptor](const char* text) {
    ::close(descriptor);
    throw std::runtime_error(text);
  };
  // A queue for bursts: the default (about 200 KB) holds a few hundred
  // datagrams, less than a scheduler sends ahead at once. Over the limit
  // only as root; the plain option then takes what the limit allows.
  const int queue = kQueueBytes;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  }
  const int on = 1;
  // The system's drop count comes with every datagram.
  ::setsockopt(descriptor, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  const bool multicast = (address >> 28) == 0xE;
  if (multicast) ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Bound to the group itself, the socket reads only the group's datagrams.
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fail("unable to bind udp socket\n");
  }
  if (multicast) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(address);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
      fail("unable to join multicast group\n");
    }
  }
  descriptor_ = descriptor;
}

bool ofxOscUdpReceiveSocket::receive(char* buffer, std::size_t room, Datagram& datagram) {
  while (!interrupted_ && descriptor_ >= 0) {
    if (checkWhenIdle_) {
      pollfd waiting{descriptor_, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, kIdleCheckMillis);
      if (interrupted_) return false;
      if (ready < 0 && errno != EINTR) return false;
      if (ready == 0) {
        checkWhenIdle_ = false;
        const std::uint32_t dropped = systemDrops(descriptor_, droppedSoFar_);
        if (dropped == droppedSoFar_) continue;
        datagram = Datagram{};
        datagram.isDatagram = false;
        datagram.droppedBefore = dropped - droppedSoFar_;
        droppedSoFar_ = dropped;
        return true;
      }
    }
    sockaddr_in from{};
    iovec part{buffer, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // MSG_TRUNC: the length returned is the datagram's, also when it did
    // not fit.
    const ssize_t length = ::recvmsg(descriptor_, &header, MSG_TRUNC);
    if (interrupted_) return false;
    if (length < 0) {
      if (errno == EINTR || errno == ENOMEM || errno == ENOBUFS) continue;
      return false;
    }
    checkWhenIdle_ = true;
    datagram.isDatagram = true;
    datagram.sentSize = static_cast<std::size_t>(length);
    datagram.size = std::min(datagram.sentSize, room);
    datagram.address = ntohl(from.sin_addr.s_addr);
    datagram.port = ntohs(from.sin_port);
    datagram.droppedBefore = 0;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t dropped = 0;
        std::memcpy(&dropped, CMSG_DATA(item), sizeof dropped);
        datagram.droppedBefore = dropped - droppedSoFar_;  // the count wraps
        droppedSoFar_ = dropped;
      }
    }
    return true;
  }
  return false;
}

void ofxOscUdpReceiveSocket::interrupt() {
  interrupted_ = true;
  // Wakes a recvmsg() under way, and makes a later one return at once: Linux
  // shuts an unbound-peer UDP socket's reading down (saying ENOTCONN).
  if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RD);
}

void ofxOscUdpReceiveSocket::close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}
