// The sending socket on Winsock 2. A SOCKET is kept in the int descriptor:
// Windows' socket handles are kernel handles, whose values fit in 32 bits
// (the documented rule that lets 32- and 64-bit processes share them).
// Errors are handed on as the errno values that the Linux socket gives for
// the same failures, so the sender's console lines are the same.
#include "ofxOscUdpSocket.h"

#include "ofxOscNetwork.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace {

int errnoOf(int winsockError) {
  switch (winsockError) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNREFUSED;  // the ICMP "port unreachable" of an earlier datagram
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETDOWN: return ENETDOWN;
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEACCES: return EACCES;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENOTSOCK: return EBADF;
    default: return EIO;
  }
}

SOCKET socketOf(int descriptor) { return static_cast<SOCKET>(descriptor); }

}  // namespace

ofxOscUdpSocket::~ofxOscUdpSocket() { close(); }

void ofxOscUdpSocket::connect(std::uint32_t address, int port) {
  close();
  ofxOscNetworkStart();
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) {
    throw std::runtime_error("unable to create udp socket\n");
  }
  // Not inherited by programs this one starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  const BOOL broadcast = TRUE;
  bool ok = ::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                         sizeof broadcast) == 0;
  if (ok && (address >> 28) == 0xE) {
    // Winsock takes these as DWORDs.
    const DWORD timeToLive = 1;
    const DWORD loopback = 1;
    ok = ::setsockopt(handle, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&timeToLive),
                      sizeof timeToLive) == 0 &&
         ::setsockopt(handle, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loopback),
                      sizeof loopback) == 0;
  }
  if (!ok) {
    ::closesocket(handle);
    throw std::runtime_error("unable to create udp socket\n");
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(address);
  destination.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    ::closesocket(handle);
    throw std::runtime_error("unable to connect udp socket\n");
  }
  descriptor_ = static_cast<int>(handle);
}

int ofxOscUdpSocket::send(const char* data, std::size_t size) {
  if (descriptor_ < 0) {
    return EBADF;
  }
  const int sent = ::send(socketOf(descriptor_), data, static_cast<int>(size), 0);
  if (sent == SOCKET_ERROR) return errnoOf(WSAGetLastError());
  // A datagram goes out whole or not at all.
  return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
}

void ofxOscUdpSocket::close() {
  if (descriptor_ >= 0) {
    ::closesocket(socketOf(descriptor_));
    descriptor_ = -1;
  }
}

void ofxOscUdpSocket::swap(ofxOscUdpSocket& other) noexcept { std::swap(descriptor_, other.descriptor_); }
