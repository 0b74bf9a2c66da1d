#include "TramontelDestinations.h"

#include "ofEscapeControls.h"

#include <Poco/String.h>

#include <cstdio>
#include <utility>

namespace {

// The port of `text` (decimal digits only), or 0 when it is none in 1..65535.
int portOf(const std::string& text) {
  // Five digits give at most 99999, so the sum below cannot overflow an int. Leading zeros count
  // towards the five: "00080" is port 80, "000080" is none.
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return 0;
    port = port * 10 + (digit - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

TramontelDestinations::TramontelDestinations()
    : list(1), firstDestination((list[0] = std::make_unique<TramontelDestination>()).get()) {}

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
      } else if (portText.empty()) {
        why = "no port (host:port)";
      } else if (destination.port == 0) {
        why = "the port is not a number within 1 to 65535";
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

void TramontelDestinations::setFirst(const std::string& host, int port) { firstDestination->point(host, port); }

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
      next[1 + n] = std::make_unique<TramontelDestination>();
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
    destinationCount.store(list.size(), std::memory_order_relaxed);
  }
  // `next` now holds the destinations that went (and empty places of those
  // that stayed): ended here, outside the lock.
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
  std::size_t taken = firstDestination->sendHeld(outgoing, whyNot) ? 1 : 0;
  if (destinationCount.load(std::memory_order_relaxed) == 1) return taken;
  std::lock_guard<std::mutex> lock(listMutex);
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i]->send(outgoing)) ++taken;
  }
  return taken;
}

std::size_t TramontelDestinations::sendHeldTo(const std::string& host, int port, char* whyNot) {
  // The first destination's host and port change under its sender lock,
  // held here; a further one's never change once it is in the list.
  if (firstDestination->port() == port && firstDestination->host() == host) {
    return firstDestination->sendHeld(outgoing, whyNot) ? 1 : 0;
  }
  if (destinationCount.load(std::memory_order_relaxed) > 1) {
    std::lock_guard<std::mutex> lock(listMutex);
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i]->port() == port && list[i]->host() == host) return list[i]->send(outgoing, whyNot) ? 1 : 0;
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
  std::string why = firstDestination->trouble();
  if (!why.empty()) found.push_back(Trouble{firstDestination->label(), std::move(why)});
  std::lock_guard<std::mutex> lock(listMutex);
  for (std::size_t i = 1; i < list.size(); ++i) {
    why = list[i]->trouble();
    if (!why.empty()) found.push_back(Trouble{list[i]->label(), std::move(why)});
  }
  return found;
}
