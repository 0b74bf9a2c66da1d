/*
 * Receives datagrams on a thread of its own and passes the whole ones to the listener until the
 * socket's receive() returns false. The constructor opens the socket before starting that thread;
 * the destructor wakes and joins it before closing the socket.
 */
#include "ofxOscReceiveLoop.h"

#include <cstdio>

ofxOscReceiveLoop::ofxOscReceiveLoop(const IpEndpointName& endpoint, PacketListener* listener, const char* owner,
                                     LostHandler lost)
    : owner_(owner), listener_(listener), lost_(std::move(lost)), buffer_(ofxOscUdpReceiveSocket::kMaxDatagram) {
  const std::uint32_t address =
      endpoint.address == IpEndpointName::ANY_ADDRESS ? 0u : static_cast<std::uint32_t>(endpoint.address);
  socket_.open(address, endpoint.port == IpEndpointName::ANY_PORT ? 0 : endpoint.port);
  thread_ = std::thread(&ofxOscReceiveLoop::receive, this);
}

ofxOscReceiveLoop::~ofxOscReceiveLoop() {
  // Set before the interrupt, so that the woken thread finds it true and doesn't report a failure.
  stopping_ = true;
  socket_.interrupt();
  thread_.join();
  socket_.close();
}

void ofxOscReceiveLoop::receive() {
  ofxOscUdpReceiveSocket::Datagram datagram;
  while (socket_.receive(buffer_.data(), buffer_.size(), datagram)) {
    // Longer than IPv4 allows: never seen, but never handed on cut.
    const std::uint32_t lost = datagram.droppedBefore + (datagram.sentSize > datagram.size ? 1 : 0);
    // With 3 datagrams dropped before a cut one, the handler hears 4, and the cut one is skipped
    // below.
    if (lost != 0 && lost_) lost_(lost);
    if (!datagram.isDatagram || datagram.sentSize > datagram.size) continue;
    listener_->ProcessPacket(buffer_.data(), static_cast<int>(datagram.size),
                             IpEndpointName(datagram.address, datagram.port));
  }
  if (!stopping_) std::fprintf(stderr, "%s: receive loop ended: the socket failed\n", owner_);
}
