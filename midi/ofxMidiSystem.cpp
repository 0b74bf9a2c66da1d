#include "ofxMidiSystem.h"

#include "ofEscapeControls.h"
#include "ofxMidiAlsaMessages.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

std::mutex ofxMidiSystem::mutex_;
std::set<RtMidi::Api> ofxMidiSystem::unusable_;
bool ofxMidiSystem::noSystemReported_ = false;
std::atomic<int> ofxMidiSystem::jackClients_{0};
std::atomic<bool> ofxMidiSystem::jackStopped_{false};
thread_local bool ofxMidiSystem::quiet_ = false;
std::mutex ofxMidiSystem::jackGraphMutex_;
std::int64_t ofxMidiSystem::lastJackGraphChangeNanos_ = 0;
std::atomic<std::int64_t> ofxMidiSystem::jackSettleNanos_{0};

namespace {

// The server's latency notifications of one change come on its next cycle or
// two; a third period and a margin for a loaded machine pass before a port
// changes.
constexpr int kSettlePeriods = 3;
constexpr std::chrono::milliseconds kSettleMargin(20);

std::int64_t settleNanos(unsigned int frames, unsigned int sampleRate) {
  const std::int64_t periodNanos = 1000000000LL * frames / sampleRate;
  return kSettlePeriods * periodNanos + std::chrono::nanoseconds(kSettleMargin).count();
}

std::int64_t steadyNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Error callback that keeps the library's first warning text instead of
// letting the library print it.
void keepWarning(RtMidiError::Type /*type*/, const std::string& errorText,
                 void* userData) {
  auto* warning = static_cast<std::string*>(userData);
  if (warning->empty()) *warning = errorText;
}

// The library's text without the line ends it sometimes carries.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

}  // namespace

std::unique_ptr<RtMidiIn> ofxMidiSystem::createInput(const std::string& clientName) {
  return create<RtMidiIn>(clientName);
}

std::unique_ptr<RtMidiOut> ofxMidiSystem::createOutput(const std::string& clientName) {
  return create<RtMidiOut>(clientName);
}

std::unique_ptr<RtMidiIn> ofxMidiSystem::createInput(const std::string& clientName,
                                                     RtMidi::Api api) {
  return createOn<RtMidiIn>(clientName, api);
}

std::unique_ptr<RtMidiOut> ofxMidiSystem::createOutput(const std::string& clientName,
                                                       RtMidi::Api api) {
  return createOn<RtMidiOut>(clientName, api);
}

bool ofxMidiSystem::isPortOpenable(unsigned int port, unsigned int numPorts) {
  const char* refusal = nullptr;
  if (numPorts == 0) {
    refusal = "No ports available!";
  } else if (port >= numPorts) {
    refusal = "The selected port is not available";
  }
  if (refusal == nullptr) return true;
  if (!isQuiet()) {
    std::printf("%s\n", refusal);
    std::fflush(stdout);
  }
  return false;
}

unsigned int ofxMidiSystem::adopt(RtMidi& port, RtMidi::Api api, LibraryReport& report,
                                  bool& countedAsJackClient) {
  port.setErrorCallback(onLibraryMessage, &report);
  countedAsJackClient = api == RtMidi::UNIX_JACK;
  if (countedAsJackClient) jackClientOpened();
  const unsigned int count = port.getPortCount();
  // A failure to count leaves no ports; the caller has nobody to tell.
  const bool failed = report.failed;
  report = LibraryReport();
  return failed ? 0 : count;
}

void ofxMidiSystem::openPort(RtMidi& port, unsigned int number, const std::string& portName,
                             bool countedAsJackClient) {
  std::optional<JackGraphChange> change;
  if (countedAsJackClient) change.emplace(true);
  port.openPort(number, portName);
}

void ofxMidiSystem::openVirtualPort(RtMidiIn& port, const std::string& portName,
                                    bool countedAsJackClient) {
  std::optional<JackGraphChange> change;
  if (countedAsJackClient) change.emplace(true);
  port.openVirtualPort(portName);
}

void ofxMidiSystem::closePort(RtMidi& port, bool opened, bool countedAsJackClient) {
  if (!opened) return;
  std::optional<JackGraphChange> change;
  if (countedAsJackClient) change.emplace(true);
  port.closePort();
}

void ofxMidiSystem::throwIfFailed(LibraryReport& report) {
  if (!report.failed) return;
  const RtMidiError error(report.text, report.type);
  report = LibraryReport();
  throw error;
}

void ofxMidiSystem::onLibraryMessage(RtMidiError::Type type, const std::string& errorText,
                                     void* report) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  if (type == RtMidiError::WARNING) {
    if (!isQuiet()) {
      std::printf("ofxMidi: %s\n", ofEscapeControls(trimmed(errorText)).c_str());
      std::fflush(stdout);
    }
    return;
  }
  auto* kept = static_cast<LibraryReport*>(report);
  if (kept->failed) return;
  kept->failed = true;
  kept->type = type;
  kept->text = errorText;
}

ofxMidiSystem::QuietScope::QuietScope(bool quiet) : previous_(quiet_) { quiet_ = quiet_ || quiet; }

ofxMidiSystem::QuietScope::~QuietScope() { quiet_ = previous_; }

bool ofxMidiSystem::isQuiet() { return quiet_; }

void ofxMidiSystem::jackClientOpened() { jackClients_.fetch_add(1); }

void ofxMidiSystem::jackClientClosed() {
  // The last client of a stopped server is gone: new ones may connect.
  if (jackClients_.fetch_sub(1) == 1) jackStopped_.store(false);
}

void ofxMidiSystem::jackServerStopped() {
  if (jackClients_.load() > 0) jackStopped_.store(true);
}

bool ofxMidiSystem::jackServerHasStopped() { return jackStopped_.load(); }

bool ofxMidiSystem::mayConnectToJack() { return !jackStopped_.load(); }

ofxMidiSystem::JackGraphChange::JackGraphChange(bool changesPorts) : lock_(jackGraphMutex_) {
  if (!changesPorts || lastJackGraphChangeNanos_ == 0) return;
  std::int64_t settle = jackSettleNanos_.load();
  if (settle == 0) settle = settleNanos(1024, 48000);
  const std::int64_t wait = lastJackGraphChangeNanos_ + settle - steadyNowNanos();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

ofxMidiSystem::JackGraphChange::~JackGraphChange() { lastJackGraphChangeNanos_ = steadyNowNanos(); }

void ofxMidiSystem::setJackPeriod(unsigned int frames, unsigned int sampleRate) {
  if (frames == 0 || sampleRate == 0) return;
  jackSettleNanos_.store(settleNanos(frames, sampleRate));
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::create(const std::string& clientName) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);

  std::unique_ptr<Port> firstWorking;
  for (RtMidi::Api api : apis) {
    if (isUnusable(api)) continue;
    if (api == RtMidi::UNIX_JACK && !mayConnectToJack()) continue;
    std::unique_ptr<Port> port;
    try {
      port = makePort<Port>(api, clientName);
    } catch (const RtMidiError& error) {
      markUnusable(api, error.getMessage());
      continue;
    }
    unsigned int count = 0;
    std::string warning;
    if (!countPorts(*port, count, warning)) {
      markUnusable(api, warning);
      continue;
    }
    if (count > 0) return port;
    if (!firstWorking) firstWorking = std::move(port);
  }
  if (!firstWorking) reportNoSystem();
  return firstWorking;
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::createOn(const std::string& clientName, RtMidi::Api api) {
  if (api == RtMidi::UNIX_JACK && !mayConnectToJack()) return nullptr;
  std::unique_ptr<Port> port;
  try {
    port = makePort<Port>(api, clientName);
  } catch (const RtMidiError&) {
    return nullptr;
  }
  unsigned int count = 0;
  std::string warning;
  if (!countPorts(*port, count, warning)) return nullptr;
  return port;
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::makePort(RtMidi::Api api, const std::string& clientName) {
  ofxMidiAlsaMessages::route();
  if (api != RtMidi::UNIX_JACK) return std::make_unique<Port>(api, clientName);
  // Opens and activates a JACK client.
  JackGraphChange change(false);
  return std::make_unique<Port>(api, clientName);
}

template <class Port>
bool ofxMidiSystem::countPorts(Port& port, unsigned int& count, std::string& warning) {
  try {
    port.setErrorCallback(keepWarning, &warning);
    count = port.getPortCount();
    port.setErrorCallback(nullptr, nullptr);
  } catch (const RtMidiError& error) {
    port.setErrorCallback(nullptr, nullptr);
    if (warning.empty()) warning = error.getMessage();
  }
  return warning.empty();
}

bool ofxMidiSystem::isUnusable(RtMidi::Api api) {
  std::lock_guard<std::mutex> lock(mutex_);
  return unusable_.count(api) > 0;
}

void ofxMidiSystem::markUnusable(RtMidi::Api api, const std::string& errorText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!unusable_.insert(api).second) return;
  std::printf("ofxMidi: the %s MIDI system cannot be used: %s\n",
              RtMidi::getApiDisplayName(api).c_str(), ofEscapeControls(errorText).c_str());
  std::fflush(stdout);
}

void ofxMidiSystem::reportNoSystem() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (noSystemReported_) return;
  noSystemReported_ = true;
  std::printf("ofxMidi: no MIDI system can be used; carrying on without MIDI ports\n");
  std::fflush(stdout);
}
