#include "TramontelDestination.h"

#include "ofEscapeControls.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The console line for a destination that gets no socket; the texts of the
// socket layer's exceptions end with a line feed.
void reportNoSocket(const std::string& host, int port, const std::exception& error) {
  std::string reason = error.what();
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  printf("TramontelConverter: cannot send OSC to [%s:%d], messages will not be sent: %s\n",
         ofEscapeControls(host).c_str(), port, reason.c_str());
}

}  // namespace

TramontelDestination::TramontelDestination(std::atomic<unsigned int>* endpointChanges)
    : endpointChanges_(endpointChanges),
      lookup([this](const ofxOscHostLookup::Outcome& outcome) { useDestination(outcome); }) {}

TramontelDestination::~TramontelDestination() = default;

void TramontelDestination::point(const std::string& host, int port) {
  {
    std::lock_guard<std::mutex> lock(senderMutex);
    host_ = host;
    port_ = port;
  }
  try {
    ofxOscSender::checkPort(port);
  } catch (const std::exception& error) {
    lookup.stop();
    reportNoSocket(host, port, error);
    // A sender without a socket, swapped in, stops the sending.
    ofxOscSender none;
    resolves_.store(true);
    swapSender(none);
    setEndpoint(0);
    return;
  }
  // A dotted decimal address is put in place before this returns; a name
  // once its lookup is over.
  lookup.start(host, port);
}

void TramontelDestination::retryLookup() { lookup.retryNow(); }

std::string TramontelDestination::label() const {
  std::lock_guard<std::mutex> lock(senderMutex);
  return host_ + ":" + std::to_string(port_);
}

void TramontelDestination::useDestination(const ofxOscHostLookup::Outcome& outcome) {
  ofxOscSender fresh;
  try {
    fresh.setup(outcome.host, outcome.address, outcome.port);
  } catch (const std::exception& error) {
    reportNoSocket(outcome.host, outcome.port, error);
    // `fresh` has no socket: swapped in, it stops the sending.
  }
  if (outcome.afterRetry && fresh.isConnected()) {
    printf("TramontelConverter: OSC host [%s] resolves now; sending to %s\n",
           ofEscapeControls(outcome.host).c_str(), fresh.destination());
  }
  resolves_.store(fresh.hostResolves());
  const bool sends = fresh.isConnected() && fresh.hostResolves() && outcome.address;
  swapSender(fresh);
  setEndpoint(sends ? (std::uint64_t{1} << 48) | (std::uint64_t{*outcome.address} << 16) |
                          static_cast<std::uint16_t>(outcome.port)
                    : 0);
  // `fresh` now holds the previous destination, closed here outside the lock.
}

void TramontelDestination::setEndpoint(std::uint64_t endpoint) {
  if (endpoint_.exchange(endpoint) != endpoint && endpointChanges_ != nullptr) endpointChanges_->fetch_add(1);
}

void TramontelDestination::swapSender(ofxOscSender& fresh) {
  std::lock_guard<std::mutex> lock(senderMutex);
  sender.swap(fresh);
}

bool TramontelDestination::send(ofxOscMessage& message, char* whyNot) {
  std::lock_guard<std::mutex> lock(senderMutex);
  return sendHeld(message, whyNot);
}

bool TramontelDestination::sendHeld(ofxOscMessage& message, char* whyNot) {
  if (sender.sendMessage(message)) return true;
  if (whyNot == nullptr) return false;
  if (sender.isConnected()) {
    // The network refused it (the sender also counts it for its report).
    snprintf(whyNot, kReasonSize, "%s", strerror(sender.lastSendError()));
  } else {
    // awaitsFirstOutcome() is one atomic load: it takes no lock.
    snprintf(whyNot, kReasonSize, "%s", lookup.awaitsFirstOutcome() ? "looking up the OSC host" : "no OSC destination");
  }
  return false;
}

std::string TramontelDestination::trouble() const {
  // Asked before senderMutex is taken: useDestination() runs under the lookup's lock and then
  // takes senderMutex, so the opposite order here could deadlock.
  const bool lookingUp = lookup.awaitsFirstOutcome();
  std::lock_guard<std::mutex> lock(senderMutex);
  return troubleOf(sender, lookingUp);
}

// The first cause that applies is the one told. `lookingUp` comes first because a sender that was
// never set up would otherwise be told as "no socket".
std::string TramontelDestination::troubleOf(const ofxOscSender& sender, bool lookingUp) {
  if (lookingUp) return "being looked up";
  if (!sender.isConnected()) return "no socket";
  if (!sender.hostResolves()) return "does not resolve";
  if (sender.lastSendFailed()) return std::string("sends fail: ") + strerror(sender.lastSendError());
  if (sender.refused()) return "refused: nothing listens";
  return std::string();
}
