#include "ofxOscReceiveLoop.h"

#include <chrono>
#include <cstdio>
#include <exception>

ofxOscReceiveLoop::ofxOscReceiveLoop(const IpEndpointName& endpoint, PacketListener* listener, const char* owner)
    : owner_(owner), socket_(std::make_unique<UdpListeningReceiveSocket>(endpoint, listener)) {
  thread_ = std::thread(&ofxOscReceiveLoop::receive, this);
}

ofxOscReceiveLoop::~ofxOscReceiveLoop() {
  stopping_ = true;
  // Workaround for oscpack 1.1.0 (Debian 12's liboscpack1 1.1.0-3): its
  // SocketReceiveMultiplexer::Run() clears the break flag when it begins,
  // so a break sent before the loop has begun is lost and the loop would
  // wait for a datagram that may never come. receive() therefore enters the
  // loop again until it sees `stopping_`, and a break follows every 10 ms
  // until the thread has ended. It can go once the receive loop is ours
  // rather than oscpack's Run(), or oscpack keeps a break asked for before
  // Run() begins.
  while (!hasEnded_) {
    socket_->AsynchronousBreak();
    for (int i = 0; i < 100 && !hasEnded_; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  thread_.join();
}

void ofxOscReceiveLoop::receive() {
  try {
    // See the destructor: a break that came before Run() began is lost.
    while (!stopping_) socket_->Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: receive loop ended: %s\n", owner_, error.what());
  }
  hasEnded_ = true;
}
