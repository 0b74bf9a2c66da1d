/*
 * Keeps one MIDI output open on the destination the rule currently gives. Each follow() computes
 * the choice afresh, closes an output that no longer fits and opens the new one in the same round.
 * inUse_ is the shared sign of an open output: it is set only after a successful opening, and
 * write() and delay() test it under mutex_. use() must have supplied a backend before the first
 * follow().
 */
#include "ofxMidiReturnOutput.h"

#include "ofEscapeControls.h"
#include "ofxMidiQuiet.h"
#include "ofxMidiReturnChoice.h"

#include <cstdio>

ofxMidiReturnOutput::ofxMidiReturnOutput(bool announces) : announces_(announces) {}

void ofxMidiReturnOutput::use(ofxMidiBackend* backend) {
  std::lock_guard<std::mutex> lock(mutex_);
  backend_ = backend;
}

void ofxMidiReturnOutput::onOpened(std::function<void()> handler) { onOpened_ = std::move(handler); }

std::string ofxMidiReturnOutput::choose(bool enabled, const std::string& wantedName,
                                        const std::string& deviceInUse) {
  if (!enabled || backend_->hasGoneAway()) return std::string();
  ofxMidiQuiet quiet;
  try {
    if (!backend_->connect()) return std::string();
    const ofxMidiBackend::Sources destinations = backend_->listDestinations();
    const int index = ofxMidiReturnChoice::choose(destinations.api, destinations.names, destinations.own,
                                                  deviceInUse, wantedName);
    if (index >= 0) return destinations.names[index];
  } catch (const RtMidiError&) {
  }
  return std::string();
}

void ofxMidiReturnOutput::follow(bool enabled, const std::string& wantedName, bool changed,
                                 const std::string& deviceInUse) {
  // Only the last refused name is kept; forgetting it allows another attempt.
  if (changed) refused_.clear();
  const std::string chosen = choose(enabled, wantedName, deviceInUse);
  const std::string inUse = name();
  if (!inUse.empty()) {
    if (chosen == inUse) {
      // This lock must end before close() below, which takes the same non-recursive mutex. A
      // destination still chosen but no longer connected is closed here and reopened further down.
      std::lock_guard<std::mutex> lock(mutex_);
      if (backend_->isReturnOutputConnected()) return;
    }
    print(enabled && chosen.empty() ? "ofxMidiOut: MIDI output [%s] is closed; OSC input waits for an output\n"
                                    : "ofxMidiOut: MIDI output [%s] is closed\n",
          inUse);
    close();
  }
  // The controller's own output cannot be found: said once for each input
  // (after "is closed; OSC input waits for an output" it goes without saying).
  const bool noneFound = enabled && wantedName.empty() && !deviceInUse.empty() && chosen.empty();
  if (!noneFound) {
    noOutputSaidFor_.clear();
  } else if (noOutputSaidFor_ != deviceInUse) {
    // With an output just closed, the line above has already said that input waits.
    if (inUse.empty()) {
      print("ofxMidiOut: no MIDI output of the device [%s] found; OSC input waits for an output\n", deviceInUse);
    }
    noOutputSaidFor_ = deviceInUse;
  }
  if (chosen.empty() || chosen == refused_) return;
  bool opened = false;
  try {
    // Declared inside the try block, so it is released before the handler calls close(), which
    // would otherwise lock mutex_ twice.
    std::lock_guard<std::mutex> lock(mutex_);
    opened = backend_->openReturnOutput(chosen);
    if (opened) inUse_ = chosen;
  } catch (const RtMidiError& error) {
    close();
    refused_ = chosen;
    if (announces_) {
      std::printf("ofxMidiOut: MIDI output [%s] could not be opened: %s\n", ofEscapeControls(chosen).c_str(),
                  ofEscapeControls(error.getMessage()).c_str());
      std::fflush(stdout);
    }
    return;
  }
  if (!opened) return;  // listed no more, or not made sure of: the next round tries again
  print("ofxMidiOut: OSC input goes to MIDI output [%s]\n", chosen);
  // Called with mutex_ free, so the handler may itself call write().
  if (onOpened_) onOpened_();
}

void ofxMidiReturnOutput::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs even when inUse_ is empty, as after an opening that threw.
  if (backend_) backend_->closeReturnOutput();
  inUse_.clear();
}

bool ofxMidiReturnOutput::write(const unsigned char* bytes, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !inUse_.empty() && backend_ && backend_->writeReturnOutput(bytes, size);
}

std::chrono::nanoseconds ofxMidiReturnOutput::delay() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inUse_.empty() || !backend_) return std::chrono::nanoseconds(0);
  return backend_->returnOutputDelay();
}

// Returns a copy, so the caller's text stays valid when the output changes.
std::string ofxMidiReturnOutput::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

void ofxMidiReturnOutput::print(const char* format, const std::string& destination) const {
  if (!announces_) return;
  std::printf(format, ofEscapeControls(destination).c_str());
  std::fflush(stdout);
}
