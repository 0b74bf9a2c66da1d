/*
 * Keeps one OSC destination supplied with a working sender while its host is looked up, possibly
 * several times. start() hands host and port to the lookup; each outcome comes back through the
 * handler to useDestination(), which prepares a sender and exchanges it for the current one.
 * send() and trouble() use whichever sender is in place at that moment, under the same mutex.
 */
#include "TramontelDestination.h"

#include "ofEscapeControls.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

TramontelDestination::TramontelDestination(std::string host, int port)
    : host_(std::move(host)),
      port_(port),
      lookup([this](const ofxOscHostLookup::Outcome& outcome) { useDestination(outcome); }) {
  assert(port_ >= 1 && port_ <= 65535);
}

TramontelDestination::~TramontelDestination() = default;

void TramontelDestination::start() { lookup.start(host_, port_); }

void TramontelDestination::retryLookup() { lookup.retryNow(); }

std::string TramontelDestination::label() const { return host_ + ":" + std::to_string(port_); }

void TramontelDestination::useDestination(const ofxOscHostLookup::Outcome& outcome) {
  ofxOscSender fresh;
  try {
    // When this throws, the unconnected sender is still swapped in below, so messages stop going
    // to the previous destination.
    fresh.setup(outcome.host, outcome.address, outcome.port);
  } catch (const std::exception& error) {
    // The same line as for OSC_HOST; the socket layer's texts end with a
    // line feed.
    std::string reason = error.what();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    printf("TramontelConverter: cannot send OSC to [%s:%d], messages will not be sent: %s\n",
           ofEscapeControls(outcome.host).c_str(), outcome.port, reason.c_str());
  }
  if (outcome.afterRetry && fresh.isConnected()) {
    printf("TramontelConverter: OSC host [%s] resolves now; sending to %s\n",
           ofEscapeControls(outcome.host).c_str(), fresh.destination());
  }
  {
    std::lock_guard<std::mutex> lock(senderMutex);
    sender.swap(fresh);
  }
  // `fresh` now holds the previous destination, closed here outside the lock.
}

bool TramontelDestination::send(ofxOscMessage& message) {
  std::lock_guard<std::mutex> lock(senderMutex);
  return sender.sendMessage(message);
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
