#include "ofxMidiDevices.h"

#include "ofxMidiAlias.h"
#include "ofxMidiPortChoice.h"

#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>

namespace {

bool isEverySource(const std::string& item) { return item == ofxMidiDeviceGroup::kEverySource; }

}  // namespace

ofxMidiDevices::ofxMidiDevices(std::vector<ofxMidiListener*> listeners)
    : listeners_(std::move(listeners)) {
  assert(!listeners_.empty() && "the devices deliver to at least one listener");
}

ofxMidiDevices::ofxMidiDevices(std::vector<ofxMidiListener*> listeners, BackendMaker makeBackend)
    : listeners_(std::move(listeners)), makeBackend_(std::move(makeBackend)) {
  assert(!listeners_.empty() && "the devices deliver to at least one listener");
}

ofxMidiDevices::~ofxMidiDevices() { close(); }

std::vector<std::string> ofxMidiDevices::itemsOf(const std::string& setting) {
  const Poco::StringTokenizer items(setting, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
  return std::vector<std::string>(items.begin(), items.end());
}

bool ofxMidiDevices::namesSeveral(const std::string& setting) {
  const std::vector<std::string> items = itemsOf(setting);
  for (const std::string& item : items) {
    if (isEverySource(item)) return true;
  }
  return items.size() > 1;
}

std::unique_ptr<ofxMidiDevice> ofxMidiDevices::makeDevice(bool first) {
  std::unique_ptr<ofxMidiDevice> device =
      makeBackend_ ? std::make_unique<ofxMidiDevice>(*listeners_[0], true, makeBackend_())
                   : std::make_unique<ofxMidiDevice>(*listeners_[0], true);
  for (std::size_t i = 1; i < listeners_.size(); ++i) device->addListener(*listeners_[i]);
  device->joinGroup(group_);
  if (first) firstDevice_ = device.get();
  if (onReturnOpened_) {
    ofxMidiDevice* made = device.get();
    // Whether it is the first device then: an edit of the setting may make
    // another device the first.
    device->onReturnOutputOpened([this, made] { onReturnOpened_(made->status().alias, firstDevice_.load() == made); });
  }
  device->setReturnOutput(returnEnabled_, first ? returnWantedName_ : std::string());
  return device;
}

ofxMidiDevice* ofxMidiDevices::openAt(std::size_t place, const std::string& wanted) {
  std::unique_ptr<ofxMidiDevice> made = makeDevice(place == 0);
  ofxMidiDevice* device = made.get();
  {
    // In the list before it opens: the handler of its return output,
    // called while it opens, writes to it by its alias.
    std::unique_lock<std::shared_mutex> lock(devicesMutex_);
    devices_.insert(devices_.begin() + static_cast<std::ptrdiff_t>(place), std::move(made));
  }
  device->open(wanted);
  return device;
}

void ofxMidiDevices::open(const std::string& setting) {
  assert(devices_.empty() && "open() is called once");
  build(setting);
}

void ofxMidiDevices::build(const std::string& setting) {
  setting_ = setting;
  const bool several = namesSeveral(setting);
  group_ = std::make_shared<ofxMidiDeviceGroup>(several);
  several_ = several;
  wanted_.clear();
  everySource_ = false;
  if (!several) {
    // One device, exactly as a single controller: the setting as it stands.
    wanted_.push_back(setting);
  } else {
    for (const std::string& item : itemsOf(setting)) {
      if (isEverySource(item)) {
        everySource_ = true;
      } else {
        wanted_.push_back(item);
      }
    }
  }
  namedDevices_ = wanted_.size();
  if (everySource_) wanted_.push_back(ofxMidiDeviceGroup::kEverySource);
  ++rebuilds_;
  // Opened one after the other, in the setting's order: the first name
  // gets the first port it matches, and the aliases are numbered in that
  // order.
  for (std::size_t i = 0; i < wanted_.size(); ++i) openAt(devices_.size(), wanted_[i]);
  update();
}

void ofxMidiDevices::setWanted(const std::string& setting) {
  if (setting == setting_) return;
  if (!several() && !namesSeveral(setting) && devices_.size() == 1) {
    setting_ = setting;
    wanted_[0] = setting;
    devices_[0]->setWantedName(setting);
    return;
  }
  if (several() && namesSeveral(setting)) {
    applyDifference(setting);
    return;
  }
  close();
  build(setting);
}

void ofxMidiDevices::applyDifference(const std::string& setting) {
  std::vector<std::string> names;
  bool every = false;
  for (const std::string& item : itemsOf(setting)) {
    if (isEverySource(item)) {
      every = true;
    } else {
      names.push_back(item);
    }
  }
  // Which device each wanted name of the new setting keeps: one named so
  // already, else one that reads a port the name takes; none: a new one.
  const std::size_t count = devices_.size();
  std::vector<std::string> ports(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ofxMidiDevice::Status status = devices_[i]->status();
    if (status.state == ofxMidiDevice::State::inUse) ports[i] = status.portName;
  }
  const auto takes = [&](std::size_t i, const std::string& wanted) {
    return wanted_[i] == wanted ||
           (!ports[i].empty() && ofxMidiPortChoice::chooseOneOfSeveral({ports[i]}, wanted).port == 0);
  };
  constexpr std::size_t kNew = static_cast<std::size_t>(-1);
  std::vector<bool> kept(count, false);
  std::vector<std::size_t> order;  // the devices' old places in the new order; kNew: made anew
  std::vector<std::string> wanted;
  const auto place = [&](std::size_t i, const std::string& name) {
    kept[i] = true;
    order.push_back(i);
    wanted.push_back(name);
  };
  for (const std::string& name : names) {
    std::size_t chosen = kNew;
    for (std::size_t i = 0; i < count && chosen == kNew; ++i) {
      if (!kept[i] && wanted_[i] == name) chosen = i;
    }
    for (std::size_t i = 0; i < count && chosen == kNew; ++i) {
      if (!kept[i] && takes(i, name)) chosen = i;
    }
    if (chosen != kNew) {
      place(chosen, name);
    } else {
      order.push_back(kNew);
      wanted.push_back(name);
    }
  }
  for (std::size_t i = 0; every && i < count; ++i) {
    if (!kept[i] && takes(i, ofxMidiDeviceGroup::kEverySource)) place(i, ofxMidiDeviceGroup::kEverySource);
  }

  // Those the new setting does not take close, the last one first; the
  // others keep their ports and their places in the order.
  std::vector<std::unique_ptr<ofxMidiDevice>> leaving;
  const ofxMidiDevice* formerFirst = devices_.empty() ? nullptr : devices_[0].get();
  {
    std::unique_lock<std::shared_mutex> lock(devicesMutex_);
    std::vector<std::unique_ptr<ofxMidiDevice>> staying;
    for (const std::size_t i : order) {
      if (i != kNew) staying.push_back(std::move(devices_[i]));
    }
    for (std::unique_ptr<ofxMidiDevice>& device : devices_) {
      if (device) leaving.push_back(std::move(device));
    }
    devices_.swap(staying);
  }
  while (!leaving.empty()) leaving.pop_back();
  setting_ = setting;
  everySource_ = every;
  namedDevices_ = names.size();
  const std::vector<std::string> oldWanted = wanted_;
  wanted_ = wanted;
  ++rebuilds_;
  // The devices kept take their new wanted names (keeping their ports), then
  // the new ones open in their places: the kept ones hold their claims.
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] != kNew) {
      if (oldWanted[order[k]] != wanted[k]) devices_[k]->setWantedName(wanted[k]);
      continue;
    }
    openAt(k, wanted[k]);
  }
  if (!devices_.empty() && devices_[0].get() != formerFirst) {
    // Only the first device's return output follows MIDI_OUT_DEVICE.
    firstDevice_ = devices_[0].get();
    devices_[0]->setReturnOutput(returnEnabled_, returnWantedName_);
    for (std::size_t i = 1; i < devices_.size(); ++i) {
      if (devices_[i].get() == formerFirst) devices_[i]->setReturnOutput(returnEnabled_, std::string());
    }
  }
  update();
}

void ofxMidiDevices::close() {
  std::vector<std::unique_ptr<ofxMidiDevice>> leaving;
  {
    std::unique_lock<std::shared_mutex> lock(devicesMutex_);
    leaving.swap(devices_);
  }
  // Outside the lock: a device's round may be writing its return output's
  // remembered values, through writeToReturnOutput().
  while (!leaving.empty()) leaving.pop_back();
  wanted_.clear();
  everySource_ = false;
  namedDevices_ = 0;
}

void ofxMidiDevices::update() {
  // A device added that opened a port at once: another one may be waiting.
  while (keepOneWaiting()) {
  }
}

bool ofxMidiDevices::keepOneWaiting() {
  if (!everySource_) return false;
  std::size_t free = 0;
  for (std::size_t i = namedDevices_; i < devices_.size(); ++i) {
    if (devices_[i]->status().state != ofxMidiDevice::State::inUse) ++free;
  }
  if (free == 0) {
    wanted_.push_back(ofxMidiDeviceGroup::kEverySource);
    return openAt(devices_.size(), ofxMidiDeviceGroup::kEverySource)->status().state == ofxMidiDevice::State::inUse;
  }
  // More than one waiting: the last of them goes (the first device stays,
  // for the return output).
  if (free < 2) return false;
  for (std::size_t i = devices_.size(); i-- > std::max<std::size_t>(namedDevices_, 1);) {
    // Never one whose round is opening a port meanwhile: it would be said
    // opened, then closed without a word.
    if (!devices_[i]->stopIfIdle()) continue;
    std::unique_ptr<ofxMidiDevice> leaving;
    {
      std::unique_lock<std::shared_mutex> lock(devicesMutex_);
      leaving = std::move(devices_[i]);
      devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
      wanted_.erase(wanted_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return false;
  }
  return false;
}

void ofxMidiDevices::runRound() {
  for (const std::unique_ptr<ofxMidiDevice>& device : devices_) device->runRound();
  update();
}

std::vector<ofxMidiDevice::Status> ofxMidiDevices::statuses() const {
  std::vector<ofxMidiDevice::Status> all;
  for (const std::unique_ptr<ofxMidiDevice>& device : devices_) all.push_back(device->status());
  return all;
}

unsigned int ofxMidiDevices::statusChanges() const {
  unsigned int changes = rebuilds_ * 7919u + static_cast<unsigned int>(devices_.size());
  for (const std::unique_ptr<ofxMidiDevice>& device : devices_) changes = changes * 31u + device->statusChanges();
  return changes;
}

void ofxMidiDevices::setReturnOutput(bool enabled, const std::string& wantedName) {
  returnEnabled_ = enabled;
  returnWantedName_ = wantedName;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    devices_[i]->setReturnOutput(enabled, i == 0 ? wantedName : std::string());
  }
}

void ofxMidiDevices::onReturnOutputOpened(std::function<void(const std::string&, bool)> handler) {
  assert(devices_.empty() && "the handler is given before open()");
  onReturnOpened_ = std::move(handler);
}

std::string ofxMidiDevices::firstAlias() const {
  std::shared_lock<std::shared_mutex> lock(devicesMutex_);
  if (devices_.empty()) return std::string();
  const ofxMidiDevice::Status status = devices_[0]->status();
  return status.state == ofxMidiDevice::State::inUse ? status.alias : std::string();
}

ofxMidiDevices::Named ofxMidiDevices::namedBy(const std::string& alias) const {
  Named named;
  for (const std::unique_ptr<ofxMidiDevice>& device : devices_) {
    const ofxMidiDevice::Status status = device->status();
    if (status.alias != alias) continue;
    const bool inUse = status.state == ofxMidiDevice::State::inUse;
    if (named.device == nullptr || (inUse && !named.inUse)) named = Named{device.get(), inUse};
    if (inUse) break;
  }
  return named;
}

bool ofxMidiDevices::knowsAlias(const std::string& alias) const {
  std::shared_lock<std::shared_mutex> lock(devicesMutex_);
  // A device that had the alias may have been let go since (with "*", one
  // waiting device is kept): the group remembers.
  return namedBy(alias).device != nullptr || (group_ && group_->hadAlias(alias));
}

bool ofxMidiDevices::writeToReturnOutput(const std::string& device, const unsigned char* bytes, std::size_t size) {
  std::shared_lock<std::shared_mutex> lock(devicesMutex_);
  if (devices_.empty()) return false;
  if (device.empty()) return devices_[0]->writeToReturnOutput(bytes, size);
  // A device that is gone has no controller to play to.
  const Named named = namedBy(device);
  return named.inUse && named.device->writeToReturnOutput(bytes, size);
}

std::chrono::nanoseconds ofxMidiDevices::returnOutputDelay() {
  std::shared_lock<std::shared_mutex> lock(devicesMutex_);
  return devices_.empty() ? std::chrono::nanoseconds(0) : devices_[0]->returnOutputDelay();
}

std::string ofxMidiDevices::returnOutputName() const {
  std::shared_lock<std::shared_mutex> lock(devicesMutex_);
  return devices_.empty() ? std::string() : devices_[0]->returnOutputName();
}

ofxMidiDevices::PortListing ofxMidiDevices::listInputPorts(const std::string& setting) {
  return choose(ofxMidiBackend::listSourcesOnce(), setting);
}

ofxMidiDevices::PortListing ofxMidiDevices::choose(const ofxMidiBackend::Sources& sources,
                                                   const std::string& setting) {
  PortListing listing;
  listing.names = sources.names;
  const std::size_t count = sources.names.size();
  listing.device.assign(count, -1);
  listing.aliases.assign(count, std::string());
  std::vector<bool> taken = sources.own;
  taken.resize(count, false);
  ofxMidiDeviceGroup aliases(true);
  const auto take = [&](int port, int device) {
    if (port < 0) return;
    const std::size_t i = static_cast<std::size_t>(port);
    taken[i] = true;
    listing.device[i] = device;
    listing.aliases[i] = aliases.takeAlias(ofxMidiAlias::fromDeviceName(sources.deviceNameOf(i)), "");
  };
  if (!namesSeveral(setting)) {
    take(ofxMidiPortChoice::choose(sources.names, setting, taken).port, 0);
  } else {
    int device = 0;
    bool every = false;
    for (const std::string& item : itemsOf(setting)) {
      if (isEverySource(item)) {
        every = true;
        continue;
      }
      take(ofxMidiPortChoice::chooseOneOfSeveral(sources.names, item, taken).port, device);
      ++device;
    }
    // With "*", every port that such a device would take, in port order.
    for (std::size_t i = 0; every && i < count; ++i) {
      if (!taken[i] &&
          ofxMidiPortChoice::chooseOneOfSeveral({sources.names[i]}, ofxMidiDeviceGroup::kEverySource).port == 0) {
        take(static_cast<int>(i), device++);
      }
    }
  }
  // The ports no device would read get the alias they would have next.
  for (std::size_t i = 0; i < count; ++i) {
    const bool own = i < sources.own.size() && sources.own[i];
    if (listing.device[i] >= 0 || own || ofxMidiPortChoice::isMidiThrough(sources.names[i])) continue;
    listing.aliases[i] = aliases.takeAlias(ofxMidiAlias::fromDeviceName(sources.deviceNameOf(i)), "");
  }
  return listing;
}
