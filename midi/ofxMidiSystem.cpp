#include "ofxMidiSystem.h"

#include "ofEscapeControls.h"
#include "ofxMidiAlsaMessages.h"
#include "ofxMidiQuiet.h"

#include <cstdio>
#include <vector>

std::mutex ofxMidiSystem::mutex_;
std::set<RtMidi::Api> ofxMidiSystem::unusable_;
bool ofxMidiSystem::noSystemReported_ = false;

namespace {

// Error callback that keeps the library's first warning text instead of
// letting the library print it.
void keepWarning(RtMidiError::Type /*type*/, const std::string& errorText,
                 void* userData) {
  auto* warning = static_cast<std::string*>(userData);
  if (warning->empty()) *warning = errorText;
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
  if (!ofxMidiQuiet::isOn()) {
    std::printf("%s\n", refusal);
    std::fflush(stdout);
  }
  return false;
}

unsigned int ofxMidiSystem::adopt(RtMidi& port, ofxMidiLibraryReport& report) {
  report.attachTo(port);
  const unsigned int count = port.getPortCount();
  // A failure to count leaves no ports; the caller has nobody to tell.
  return report.takeFailure() ? 0 : count;
}

void ofxMidiSystem::changePorts(RtMidi::Api api, const std::function<void()>& change) {
  if (api == RtMidi::UNIX_JACK) {
    ofxMidiJackSession::instance().changeLibraryPorts(change);
  } else {
    change();
  }
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::create(const std::string& clientName) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);

  std::unique_ptr<Port> firstWorking;
  for (RtMidi::Api api : apis) {
    if (isUnusable(api)) continue;
    std::unique_ptr<Port> port;
    try {
      port = makePort<Port>(api, clientName);
    } catch (const RtMidiError& error) {
      markUnusable(api, error.getMessage());
      continue;
    }
    if (!port) continue;  // JACK, while clients of a stopped server are open
    unsigned int count = 0;
    std::string warning;
    if (!countPorts(*port, count, warning)) {
      release(std::move(port));
      markUnusable(api, warning);
      continue;
    }
    if (count > 0) {
      release(std::move(firstWorking));
      return port;
    }
    if (!firstWorking) {
      firstWorking = std::move(port);
    } else {
      release(std::move(port));
    }
  }
  if (!firstWorking) reportNoSystem();
  return firstWorking;
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::createOn(const std::string& clientName, RtMidi::Api api) {
  std::unique_ptr<Port> port;
  try {
    port = makePort<Port>(api, clientName);
  } catch (const RtMidiError&) {
    return nullptr;
  }
  if (!port) return nullptr;
  unsigned int count = 0;
  std::string warning;
  if (!countPorts(*port, count, warning)) {
    release(std::move(port));
    return nullptr;
  }
  return port;
}

template <class Port>
std::unique_ptr<Port> ofxMidiSystem::makePort(RtMidi::Api api, const std::string& clientName) {
  ofxMidiAlsaMessages::route();
  if (api != RtMidi::UNIX_JACK) return std::make_unique<Port>(api, clientName);
  return ofxMidiJackSession::instance().openLibraryClient(
      [&] { return std::make_unique<Port>(api, clientName); });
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
