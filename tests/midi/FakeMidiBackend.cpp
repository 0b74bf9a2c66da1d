/*
 * Plays the part of a MIDI system for tests: what each call finds, opens or refuses is decided by
 * plain fields such as sources, failing and systemUp. The code also checks the order of calls:
 * connect() before listing, an input before its output, and both the input and the return output
 * closed before disconnect(). A breach is recorded as a non-fatal test failure, so the call still
 * runs to its end. Opened names, attempts and written bytes are kept in fields.
 */
#include "FakeMidiBackend.h"

#include "ofxMidiPortChoice.h"

#include <gtest/gtest.h>

FakeMidiBackend::~FakeMidiBackend() {
  if (onDestroyed) onDestroyed();
}

bool FakeMidiBackend::hasSystem() const { return systemAtStart || everConnected_; }

std::string FakeMidiBackend::chooseAtStart(const std::string& wantedName) {
  if (!systemAtStart) return std::string();
  const Sources now = sourcesNow();
  // Uses sourcesNow() because listSources() would report a failure before connect(). A negative
  // port means no choice, which becomes an empty name.
  const int port = ofxMidiPortChoice::choose(now.names, wantedName, now.own).port;
  return port >= 0 ? now.names[port] : std::string();
}

bool FakeMidiBackend::connect() {
  connected_ = systemUp;
  // Once set, this stays set through disconnect(), so hasSystem() remains true after the system
  // has gone.
  everConnected_ = everConnected_ || connected_;
  return connected_;
}

bool FakeMidiBackend::hasGoneAway() { return goneAway; }

void FakeMidiBackend::disconnect() {
  if (!openSource.empty()) ADD_FAILURE() << "left the system with [" << openSource << "] open";
  if (!returnDestination.empty()) ADD_FAILURE() << "left the system with the return output open";
  goneAway = false;
  connected_ = false;
  ++disconnects;
}

ofxMidiBackend::Sources FakeMidiBackend::listSources() {
  if (!connected_) ADD_FAILURE() << "listed without connect()";
  return sourcesNow();
}

ofxMidiBackend::OpenResult FakeMidiBackend::openInput(
    const std::string& sourceName, const std::vector<ofxMidiListener*>& listeners,
    const std::function<void(unsigned int port)>& found) {
  if (!openSource.empty()) {
    ADD_FAILURE() << "opened [" << sourceName << "] while [" << openSource << "] was open";
  }
  // With duplicate names the first one wins; reaching the end of the list means the name is
  // absent.
  unsigned int port = 0;
  while (port < sources.size() && sources[port].name != sourceName) ++port;
  if (port == sources.size() || !systemUp) return OpenResult::notListed;
  // Runs before the outcomes below, so the caller learns the port even when the open then throws
  // or mismatches.
  found(port);
  openAttempts.push_back(sourceName);
  if (failing.count(sourceName) > 0) {
    throw RtMidiError("fake: cannot connect", RtMidiError::DRIVER_ERROR);
  }
  // Erasing the name makes a moving source mismatch once and open on the next attempt, while a
  // neverSure one mismatches every time.
  if (moving.erase(sourceName) > 0 || neverSure.count(sourceName) > 0) {
    return OpenResult::mismatch;
  }
  openSource = sourceName;
  inputListeners = listeners;
  inputPort_ = port;
  connectionLost = false;
  return OpenResult::opened;
}

bool FakeMidiBackend::isStillConnected() { return !connectionLost; }

std::optional<ofxMidiBackend::OutputFailure> FakeMidiBackend::openOutput() {
  if (openSource.empty()) ADD_FAILURE() << "an output opened without an input";
  // Runs before the output fields are read, so the hook can still change this call's outcome.
  if (whileOpeningOutput) whileOpeningOutput();
  if (!hasOutputs) return std::nullopt;
  if (outputFails) return OutputFailure{inputPort_, "fake: no output"};
  outputOpen = true;
  return std::nullopt;
}

void FakeMidiBackend::close() {
  openSource.clear();
  outputOpen = false;
}

ofxMidiBackend::Sources FakeMidiBackend::sourcesNow() const {
  Sources now;
  now.api = api_;
  for (const Source& source : sources) {
    now.names.push_back(source.name);
    now.own.push_back(source.own);
  }
  return now;
}

ofxMidiBackend::Sources FakeMidiBackend::listDestinations() {
  if (!connected_) ADD_FAILURE() << "listed destinations without connect()";
  Sources now;
  for (const Source& destination : destinations) {
    now.names.push_back(destination.name);
    now.own.push_back(destination.own);
  }
  return now;
}

bool FakeMidiBackend::openReturnOutput(const std::string& destinationName) {
  // Cleared first, so an unknown name leaves no return output open.
  returnDestination.clear();
  for (const Source& destination : destinations) {
    if (destination.name == destinationName) {
      returnDestination = destinationName;
      returnLost.erase(destinationName);
      return true;
    }
  }
  return false;
}

bool FakeMidiBackend::isReturnOutputConnected() {
  return !returnDestination.empty() && returnLost.count(returnDestination) == 0;
}

void FakeMidiBackend::closeReturnOutput() { returnDestination.clear(); }

bool FakeMidiBackend::writeReturnOutput(const unsigned char* bytes, std::size_t size) {
  if (returnDestination.empty()) return false;
  returnWrites.emplace_back(bytes, bytes + size);
  return true;
}
