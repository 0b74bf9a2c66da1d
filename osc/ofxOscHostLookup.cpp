#include "ofxOscHostLookup.h"

#include "ofxOscNetwork.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "ofEscapeControls.h"

// What the owner and its lookup threads share; every field is guarded by
// `mutex`.
struct ofxOscHostLookup::Shared {
  std::mutex mutex;
  // Wakes a series waiting for its next try: ended, or asked to retry now.
  std::condition_variable wake;
  Handler handler;
  Resolver resolver = &ofxOscHostLookup::lookUp;
  std::chrono::milliseconds firstPause = kFirstPause;
  std::chrono::milliseconds longestPause = kLongestPause;
  // The number of the series under way; a thread whose series has another
  // number has been ended. stop() and the destructor move it on too.
  unsigned series = 0;
  // Set by retryNow(), taken by the series' thread.
  bool retryRequested = false;
  // Written under `mutex`, read without it: see awaitsFirstOutcome().
  std::atomic<bool> awaitingFirstOutcome{false};
};

ofxOscHostLookup::ofxOscHostLookup(Handler handler) : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
}

ofxOscHostLookup::~ofxOscHostLookup() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ++shared_->series;
  // What the handler holds may go with the owner; the threads never call it
  // again, and a thread may hold the shared state after the owner has gone.
  shared_->handler = nullptr;
  shared_->wake.notify_all();
}

void ofxOscHostLookup::start(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const unsigned series = ++shared_->series;
  shared_->retryRequested = false;
  shared_->wake.notify_all();
  if (const std::optional<std::uint32_t> address = dottedAddress(host)) {
    shared_->awaitingFirstOutcome.store(false);
    shared_->handler(Outcome{host, port, address, false});
    return;
  }
  shared_->awaitingFirstOutcome.store(true);
  try {
    std::thread(runSeries, shared_, series, shared_->resolver, shared_->firstPause, shared_->longestPause, host,
                port)
        .detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "ofxOscHostLookup: cannot start a thread to look up \"%s\" (%s); looking it up here\n",
                 ofEscapeControls(host).c_str(), error.what());
    shared_->awaitingFirstOutcome.store(false);
    shared_->handler(Outcome{host, port, shared_->resolver(host), false});
  }
}

void ofxOscHostLookup::retryNow() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->retryRequested = true;
  shared_->wake.notify_all();
}

void ofxOscHostLookup::stop() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ++shared_->series;
  shared_->awaitingFirstOutcome.store(false);
  shared_->wake.notify_all();
}

bool ofxOscHostLookup::awaitsFirstOutcome() const { return shared_->awaitingFirstOutcome.load(); }

void ofxOscHostLookup::setResolver(Resolver resolver, std::chrono::milliseconds firstPause,
                                   std::chrono::milliseconds longestPause) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->resolver = std::move(resolver);
  shared_->firstPause = firstPause;
  shared_->longestPause = longestPause;
}

void ofxOscHostLookup::runSeries(std::shared_ptr<Shared> shared, unsigned series, Resolver resolver,
                                 std::chrono::milliseconds firstPause, std::chrono::milliseconds longestPause,
                                 std::string host, int port) {
  std::chrono::milliseconds pause = firstPause;
  bool failed = false;
  for (;;) {
    // Unlocked: this may take as long as the name server makes it.
    const std::optional<std::uint32_t> address = resolver(host);
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->series != series) return;
    shared->awaitingFirstOutcome.store(false);
    if (address || !failed) shared->handler(Outcome{host, port, address, failed});
    if (address) return;
    failed = true;
    shared->wake.wait_for(lock, pause, [&] { return shared->series != series || shared->retryRequested; });
    if (shared->series != series) return;
    shared->retryRequested = false;
    pause = std::min(pause * 2, longestPause);
  }
}

std::optional<std::uint32_t> ofxOscHostLookup::dottedAddress(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<std::uint32_t> ofxOscHostLookup::lookUp(const std::string& host) {
  if (const std::optional<std::uint32_t> address = dottedAddress(host)) return address;
  ofxOscNetworkStart();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<std::uint32_t> address;
  if (found != nullptr && found->ai_family == AF_INET) {
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(found);
  return address;
}
