#include "TramontelDestinations.h"

#include "ofEscapeControls.h"
#include "ofxOscListeningSocket.h"

#include <Poco/String.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// What keeps messages from a destination that is the program's own input.
constexpr const char* kOwnInput = "skipped: this program's own OSC input";

// The port of `text` (decimal digits, after a '+' if any; leading zeros
// are read as OSC_PORT reads them), or 0 when it is none in 1..65535.
int portOf(const std::string& text) {
  std::size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
  if (at == text.size()) return 0;
  int port = 0;
  for (; at < text.size(); ++at) {
    const char digit = text[at];
    if (digit < '0' || digit > '9') return 0;
    port = port * 10 + (digit - '0');
    if (port > 65535) return 0;
  }
  return port;
}

std::string labelOf(const std::string& host, int port) { return host + ":" + std::to_string(port); }

}  // namespace

TramontelDestinations::TramontelDestinations()
    : list(1),
      labels(1),
      repeats(1, false),
      firstDestination((list[0] = std::make_unique<TramontelDestination>(&endpointChanges)).get()) {}

TramontelDestinations::~TramontelDestinations() = default;

std::vector<TramontelDestinations::Item> TramontelDestinations::parse(const std::string& setting,
                                                                     std::vector<SkippedItem>* skipped) {
  std::vector<Item> items;
  std::size_t begin = 0;
  while (begin <= setting.size()) {
    std::size_t end = setting.find(',', begin);
    if (end == std::string::npos) end = setting.size();
    const std::string item = Poco::trim(setting.substr(begin, end - begin));
    begin = end + 1;
    if (item.empty()) continue;
    const std::size_t colon = item.rfind(':');
    const char* why = nullptr;
    Item destination;
    if (colon == std::string::npos) {
      why = "no port (host:port)";
    } else {
      destination.host = Poco::trim(item.substr(0, colon));
      const std::string portText = Poco::trim(item.substr(colon + 1));
      destination.port = portOf(portText);
      if (destination.host.empty()) {
        why = "no host (host:port)";
      } else if (destination.host[0] == '[' || destination.host.find(':') != std::string::npos) {
        why = "IPv6 is not supported (an IPv4 address or a host name)";
      } else if (portText.empty()) {
        why = "no port (host:port)";
      } else if (destination.port == 0) {
        why = "the port is not a number within 1 to 65535";
      }
    }
    if (why == nullptr) {
      for (const Item& before : items) {
        if (before.port == destination.port && Poco::icompare(before.host, destination.host) == 0) {
          why = "listed already";
        }
      }
    }
    if (why != nullptr) {
      if (skipped != nullptr) skipped->push_back(SkippedItem{item, why});
      continue;
    }
    items.push_back(std::move(destination));
  }
  return items;
}

void TramontelDestinations::setFirst(const std::string& host, int port) {
  {
    std::lock_guard<std::mutex> lock(listMutex);
    labels[0] = labelOf(host, port);
  }
  firstDestination->point(host, port);
  markOwnInput();
}

void TramontelDestinations::setOwnInput(const std::string& address, int port) {
  ownInputAddress = address;
  ownInputPort = port;
  markOwnInput();
}

void TramontelDestinations::markOwnInput() {
  // Only the main thread changes `list`, so it may be read here unlocked.
  std::vector<char> own(list.size(), 0);
  std::vector<std::string> said;
  for (std::size_t i = 0; i < list.size(); ++i) {
    own[i] = ofxOscListeningSocket::reaches(ownInputAddress, ownInputPort, list[i]->host(), list[i]->port());
    if (!own[i]) continue;
    const std::string label = list[i]->label();
    if (std::find(saidOwnInput.begin(), saidOwnInput.end(), label) == saidOwnInput.end()) {
      printf("TramontelConverter: OSC destination [%s] is skipped: it is this program's own OSC input "
             "(OSC_IN_PORT), which would play back all it is sent\n",
             ofEscapeControls(label).c_str());
      fflush(stdout);
    }
    said.push_back(label);
  }
  saidOwnInput = std::move(said);
  firstIsOwnInputFlag.store(own[0] != 0);
  std::lock_guard<std::mutex> lock(listMutex);
  ownInput = std::move(own);
}

void TramontelDestinations::set(const std::string& setting) {
  std::vector<SkippedItem> skipped;
  const std::vector<Item> items = parse(setting, &skipped);
  for (const SkippedItem& bad : skipped) {
    printf("TramontelConverter: OSC_MORE_DESTINATIONS item [%s] is skipped: %s\n",
           ofEscapeControls(bad.item).c_str(), bad.why.c_str());
  }
  // Only the main thread changes `list`, so it may be read here unlocked.
  // The first destination stays in place 0. source[n]: the place in `list`
  // of the further destination that stays as the new n-th one; list.size()
  // for a new one, made and started here.
  std::vector<std::unique_ptr<TramontelDestination>> next(1 + items.size());
  std::vector<std::size_t> source(items.size(), list.size());
  std::vector<bool> stays(list.size(), false);
  for (std::size_t n = 0; n < items.size(); ++n) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (!stays[i] && list[i]->host() == items[n].host && list[i]->port() == items[n].port) {
        stays[i] = true;
        source[n] = i;
        break;
      }
    }
    if (source[n] == list.size()) {
      next[1 + n] = std::make_unique<TramontelDestination>(&endpointChanges);
      next[1 + n]->point(items[n].host, items[n].port);
    }
  }
  {
    std::lock_guard<std::mutex> lock(listMutex);
    next[0] = std::move(list[0]);
    for (std::size_t n = 0; n < items.size(); ++n) {
      if (source[n] != list.size()) next[1 + n] = std::move(list[source[n]]);
    }
    list.swap(next);
    labels.resize(1);
    for (const Item& item : items) labels.push_back(labelOf(item.host, item.port));
    // Marked anew before the next send: the places changed.
    repeats.assign(list.size(), false);
    ++endpointChanges;
    destinationCount.store(list.size(), std::memory_order_relaxed);
  }
  // `next` now holds the destinations that went (and empty places of those
  // that stayed): ended here, outside the lock.
  markOwnInput();
}

void TramontelDestinations::retryLookup() {
  // Only the main thread changes `list`, so it is read here without the
  // lock: a retry takes a lookup's lock, whose handler takes the sender
  // lock that a send holds while it waits for `listMutex`.
  for (const auto& destination : list) destination->retryLookup();
}

std::size_t TramontelDestinations::sendHeld(char* whyNot) {
  // The first destination is never replaced: it is sent to without the
  // list's lock, and the lock is taken only when there are more.
  std::size_t taken = 0;
  if (firstIsOwnInput()) {
    if (whyNot != nullptr) snprintf(whyNot, TramontelDestination::kReasonSize, "%s", kOwnInput);
  } else if (firstDestination->sendHeld(outgoing, whyNot)) {
    taken = 1;
  }
  if (destinationCount.load(std::memory_order_relaxed) == 1) return taken;
  std::lock_guard<std::mutex> lock(listMutex);
  followRepeats();
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (repeats[i] || (i < ownInput.size() && ownInput[i])) continue;
    if (list[i]->send(outgoing)) ++taken;
  }
  return taken;
}

void TramontelDestinations::followRepeats() const {
  const unsigned int changes = endpointChanges.load();
  if (changes == seenEndpointChanges) return;
  seenEndpointChanges = changes;
  // Few destinations, rare changes: every pair.
  for (std::size_t i = 1; i < list.size(); ++i) {
    const std::uint64_t endpoint = list[i]->endpoint();
    std::size_t same = 0;
    for (std::size_t j = 0; j < i && endpoint != 0 && same == 0; ++j) {
      if (list[j]->endpoint() == endpoint) same = j + 1;
    }
    const bool repeat = same != 0;
    if (repeat && !repeats[i]) {
      printf("TramontelConverter: OSC destination [%s] is the same receiver as [%s]: it gets each message once\n",
             ofEscapeControls(labels[i]).c_str(), ofEscapeControls(labels[same - 1]).c_str());
      fflush(stdout);
    }
    repeats[i] = repeat;
  }
}

std::size_t TramontelDestinations::sendHeldTo(const std::string& host, int port, char* whyNot) {
  // The first destination's host and port change under its sender lock,
  // held here; a further one's never change once it is in the list.
  if (firstDestination->port() == port && firstDestination->host() == host) {
    if (firstIsOwnInput()) {
      snprintf(whyNot, TramontelDestination::kReasonSize, "%s", kOwnInput);
      return 0;
    }
    return firstDestination->sendHeld(outgoing, whyNot) ? 1 : 0;
  }
  if (destinationCount.load(std::memory_order_relaxed) > 1) {
    std::lock_guard<std::mutex> lock(listMutex);
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i]->port() != port || list[i]->host() != host) continue;
      if (i < ownInput.size() && ownInput[i]) {
        snprintf(whyNot, TramontelDestination::kReasonSize, "%s", kOwnInput);
        return 0;
      }
      return list[i]->send(outgoing, whyNot) ? 1 : 0;
    }
  }
  snprintf(whyNot, TramontelDestination::kReasonSize, "to=%.40s:%d is none of the OSC destinations",
           host.c_str(), port);
  return 0;
}

bool TramontelDestinations::has(const std::string& host, int port) const {
  // Only the main thread changes `list`, so it may be read here unlocked.
  for (const auto& destination : list) {
    if (destination->port() == port && destination->host() == host) return true;
  }
  return false;
}

std::vector<TramontelDestinations::Trouble> TramontelDestinations::troubles() const {
  std::vector<Trouble> found;
  // The first one outside the list's lock, which a send takes after the
  // first destination's sender lock.
  std::string why = firstIsOwnInput() ? std::string(kOwnInput) : firstDestination->trouble();
  if (!why.empty()) found.push_back(Trouble{firstDestination->label(), std::move(why)});
  std::lock_guard<std::mutex> lock(listMutex);
  followRepeats();
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (repeats[i]) continue;
    why = i < ownInput.size() && ownInput[i] ? std::string(kOwnInput) : list[i]->trouble();
    if (!why.empty()) found.push_back(Trouble{list[i]->label(), std::move(why)});
  }
  return found;
}
