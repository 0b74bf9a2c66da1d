#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// An IPv4 UDP socket bound to a local address and port that reads whole
// datagrams (up to kMaxDatagram bytes, the most a datagram over IPv4 can
// carry), with a receive queue fit for bursts, and counts the datagrams the
// system dropped because that queue was full (Linux's SO_RXQ_OVFL; none are
// counted on Windows, which does not say).
//
// Owns its descriptor, closed on destruction. Threads: open(), close() and
// the destructor on one owning thread, never while receive() runs;
// receive() on one receiving thread; interrupt() on any thread, at any time
// between open() and close() (`interrupted_` is the only state they share).
class ofxOscUdpReceiveSocket {
 public:
  // The longest datagram IPv4 carries: 65,535 bytes less the IP and UDP
  // headers.
  static constexpr std::size_t kMaxDatagram = 65507;
  // The receive queue asked for. Beyond the system's limit
  // (net.core.rmem_max) only for root; otherwise the limit is what one
  // gets.
  static constexpr int kQueueBytes = 8 << 20;
  // How long the queue stays empty before the drops are read.
  static constexpr int kIdleCheckMillis = 100;

  // What receive() read: a datagram, or (`isDatagram` false) only the news
  // of datagrams the system dropped, learnt once the queue fell idle.
  struct Datagram {
    bool isDatagram = true;
    std::size_t size = 0;      // bytes read into the buffer
    std::size_t sentSize = 0;  // bytes the datagram had (more than `size` when it did not fit)
    std::uint32_t address = 0;  // the sender, IPv4 in host byte order
    int port = 0;               // the sender's port
    // Datagrams the system dropped, its queue full, since the one before.
    std::uint32_t droppedBefore = 0;
  };

  ofxOscUdpReceiveSocket() = default;
  ofxOscUdpReceiveSocket(const ofxOscUdpReceiveSocket&) = delete;
  ofxOscUdpReceiveSocket& operator=(const ofxOscUdpReceiveSocket&) = delete;
  ~ofxOscUdpReceiveSocket();

  // Closes any earlier socket, then binds a new one to `address` (host byte
  // order; 0 for every interface) and `port`. A multicast group
  // (224.0.0.0/4) is joined on the system's default interface, and only its
  // datagrams are read. Throws std::runtime_error, its text ending with a
  // line feed ("unable to bind udp socket\n", "unable to join multicast
  // group\n", ...); there is then no socket.
  void open(std::uint32_t address, int port);

  // Waits for the next datagram and reads it into `buffer` (`room` bytes;
  // kMaxDatagram for any datagram to fit). Returns false, reading nothing,
  // once interrupt() was called (also before this call), or when the
  // socket fails; true with `datagram` filled in otherwise. The system
  // tells its drops with the next datagram it keeps; so that drops at the
  // end of a burst are not left untold, once no datagram has come for
  // kIdleCheck after one, the count is read, and returned on its own when
  // it grew.
  bool receive(char* buffer, std::size_t room, Datagram& datagram);

  // Makes the receive() under way, and every later one, return false.
  void interrupt();

  // Closes the socket, if any.
  void close();

 private:
  // The descriptor (on Windows a SOCKET, whose values fit in 32 bits); -1
  // when there is none.
  int descriptor_ = -1;
  // The system's drop count with the last datagram (receiving thread).
  std::uint32_t droppedSoFar_ = 0;
  // Whether a datagram came since the drops were last read (receiving
  // thread).
  bool checkWhenIdle_ = false;
  std::atomic<bool> interrupted_{false};
};
