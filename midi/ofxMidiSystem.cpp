#include "ofxMidiSystem.h"

#include "ofEscapeControls.h"
#include "ofxMidiAlsaMessages.h"
#include "ofxMidiQuiet.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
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

// While a MIDI system is probed for the first time (at the start, which
// system exists): the MIDI layer quiet (ofxMidiQuiet), and the text the
// MIDI library writes to std::cerr before it throws (RtMidi 5.0.0's
// MidiApi::error, when no error callback can be set yet: in the
// constructor) kept off the console. What failed is said in one line of
// this program's (markUnusable). One probe at a time: each swaps the
// stream's buffer.
class Probing {
 public:
  Probing() : lock_(mutex()), kept_(std::cerr.rdbuf(nullptr)) {}
  ~Probing() { std::cerr.rdbuf(kept_); }  // which also clears the stream's state
  Probing(const Probing&) = delete;
  Probing& operator=(const Probing&) = delete;

  // Whether `api` has not been probed yet; it has from now on.
  static bool isFirstOf(RtMidi::Api api) {
    static std::set<RtMidi::Api> probed;
    std::lock_guard<std::mutex> lock(mutex());
    return probed.insert(api).second;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex probes;
    return probes;
  }

  std::lock_guard<std::mutex> lock_;
  ofxMidiQuiet quiet_;
  std::streambuf* const kept_;
};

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
    std::string failure;
    unsigned int count = 0;
    std::string warning;
    bool counted = false;
    {
      std::optional<Probing> probing;
      if (Probing::isFirstOf(api)) probing.emplace();
      try {
        port = makePort<Port>(api, clientName);
      } catch (const RtMidiError& error) {
        failure = error.getMessage();
      }
      if (port) counted = countPorts(*port, count, warning);
    }
    if (!failure.empty()) {
      markUnusable(api, failure);
      continue;
    }
    if (!port) continue;  // JACK, while clients of a stopped server are open
    if (!counted) {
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
    // A system may report trouble as a mere warning and still return a count, so a warning also
    // makes the count fail.
    port.setErrorCallback(keepWarning, &warning);
    count = port.getPortCount();
    // Removed again on both paths, because warning belongs to the caller and may be gone before
    // the port is.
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
  // Two threads may fail on the same system at once; insert tells the second that it is already
  // recorded, and it prints nothing.
  if (!unusable_.insert(api).second) return;
  std::printf("ofxMidi: the %s MIDI system cannot be used: %s\n",
              RtMidi::getApiDisplayName(api).c_str(), ofEscapeControls(errorText).c_str());
  std::fflush(stdout);
}

void ofxMidiSystem::reportNoSystem() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (noSystemReported_) return;
  noSystemReported_ = true;
  // What was tried, and what to do.
  std::string tried;
  std::string todo;
  for (RtMidi::Api api : unusable_) {
    tried += (tried.empty() ? "" : " and ") + RtMidi::getApiDisplayName(api);
    if (api == RtMidi::LINUX_ALSA) {
      todo += (todo.empty() ? "" : ", or ") + std::string("load the ALSA sequencer (sudo modprobe snd-seq) and start again");
    } else if (api == RtMidi::UNIX_JACK) {
      todo += (todo.empty() ? "" : ", or ") + std::string("start a JACK server (it is found by itself)");
    }
  }
  std::printf("ofxMidi: no MIDI system can be used; carrying on without MIDI ports%s%s%s%s\n",
              tried.empty() ? "" : " (tried ", tried.c_str(), tried.empty() ? "" : ")",
              todo.empty() ? "" : ("; " + todo).c_str());
  std::fflush(stdout);
}
