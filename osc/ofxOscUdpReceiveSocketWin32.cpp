// The receiving socket on Winsock 2. Winsock has no way to wake a blocked
// recvfrom() from another thread short of closing the socket, which belongs
// to the owning thread here, so receive() waits in select() for at most
// kWakeEvery and looks at `interrupted_` in between. Winsock says nothing
// of its own drops: droppedBefore stays 0.
#include "ofxOscUdpReceiveSocket.h"

#include "ofxOscNetwork.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr long kWakeEveryMicros = 50000;

SOCKET socketOf(int descriptor) { return static_cast<SOCKET>(descriptor); }

}  // namespace

ofxOscUdpReceiveSocket::~ofxOscUdpReceiveSocket() { close(); }

void ofxOscUdpReceiveSocket::open(std::uint32_t address, int port) {
  close();
  ofxOscNetworkStart();
  interrupted_ = false;
  droppedSoFar_ = 0;
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) throw std::runtime_error("unable to create udp socket\n");
  const auto fail = [handle](const char* text) {
    ::closesocket(handle);
    throw std::runtime_error(text);
  };
  const int queue = kQueueBytes;
  ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&queue), sizeof queue);
  const bool multicast = (address >> 28) == 0xE;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Windows binds no socket to a group: every address, and the group
  // joined below.
  local.sin_addr.s_addr = htonl(multicast ? INADDR_ANY : address);
  local.sin_port = htons(static_cast<u_short>(port));
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fail("unable to bind udp socket\n");
  }
  if (multicast) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(address);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                     sizeof membership) != 0) {
      fail("unable to join multicast group\n");
    }
  }
  descriptor_ = static_cast<int>(handle);
}

bool ofxOscUdpReceiveSocket::receive(char* buffer, std::size_t room, Datagram& datagram) {
  while (!interrupted_ && descriptor_ >= 0) {
    const SOCKET handle = socketOf(descriptor_);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval wait{0, kWakeEveryMicros};
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (interrupted_) return false;
    if (ready == 0) continue;
    if (ready < 0) return false;
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int length = ::recvfrom(handle, buffer, static_cast<int>(room), 0, reinterpret_cast<sockaddr*>(&from),
                                  &fromLength);
    if (length == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) {
        // Cut to the buffer; Winsock does not say how long it was.
        datagram.size = room;
        datagram.sentSize = room + 1;
      } else if (error == WSAECONNRESET || error == WSAEINTR) {
        continue;  // the ICMP "port unreachable" of a datagram sent earlier
      } else {
        return false;
      }
    } else {
      datagram.size = static_cast<std::size_t>(length);
      datagram.sentSize = datagram.size;
    }
    datagram.isDatagram = true;
    datagram.address = ntohl(from.sin_addr.s_addr);
    datagram.port = ntohs(from.sin_port);
    datagram.droppedBefore = 0;
    return true;
  }
  return false;
}

void ofxOscUdpReceiveSocket::interrupt() { interrupted_ = true; }

void ofxOscUdpReceiveSocket::close() {
  if (descriptor_ >= 0) {
    ::closesocket(socketOf(descriptor_));
    descriptor_ = -1;
  }
}
