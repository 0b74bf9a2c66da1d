#pragma once

#include <cstddef>
#include <cstdint>

// A connected IPv4 UDP socket that says whether each datagram went out,
// which oscpack's UdpSocket::Send does not.
//
// Owns its descriptor, closed on destruction. Not synchronised: used by one
// thread at a time (the owning ofxOscSender's caller keeps its setup and
// sends apart).
class ofxOscUdpSocket {
 public:
  // No socket.
  ofxOscUdpSocket() = default;
  ofxOscUdpSocket(const ofxOscUdpSocket&) = delete;
  ofxOscUdpSocket& operator=(const ofxOscUdpSocket&) = delete;
  // Closes the socket, if any.
  ~ofxOscUdpSocket();

  // Closes any earlier socket, then creates a UDP socket that may send to
  // broadcast addresses and connects it to `address` (IPv4, host byte
  // order; 255.255.255.255 is the limited broadcast; a multicast group,
  // 224.0.0.0/4, is sent to with time to live 1 and loopback on) at `port`.
  // Throws std::runtime_error
  // "unable to create udp socket\n" or "unable to connect udp socket\n";
  // there is then no socket.
  void connect(std::uint32_t address, int port);

  // True between a successful connect() and close().
  bool isOpen() const { return descriptor_ >= 0; }

  // Sends the `size` bytes at `data` as one datagram with one system call
  // (repeated only when a signal interrupts it). Returns 0 when the datagram
  // went out, else the errno value that says why not. A socket that is not
  // open returns EBADF.
  int send(const char* data, std::size_t size);

  // Closes the socket, if any.
  void close();

  // Exchanges the sockets of the two objects.
  void swap(ofxOscUdpSocket& other) noexcept;

 private:
  // The socket's descriptor; -1 when there is none.
  int descriptor_ = -1;
};
