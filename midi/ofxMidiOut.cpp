/*
 * Wraps one library output object, which may be null when no system can be used, and turns errors
 * the library reports by callback into exceptions by asking libraryReport_ after the calls.
 * Opening and naming go by number, checked against numPorts; sending reports failure by its result
 * instead.
 */
#include "ofxMidiOut.h"

#include "ofEscapeControls.h"
#include "ofxMidiSystem.h"

#include <cstdio>

namespace {

const char* const kClientName = "RtMidi Output Client";

}  // namespace

ofxMidiOut::ofxMidiOut() : ofxMidiOut(ofxMidiSystem::createOutput(kClientName)) {}

ofxMidiOut::ofxMidiOut(RtMidi::Api api)
    : ofxMidiOut(ofxMidiSystem::createOutput(kClientName, api)) {}

ofxMidiOut::ofxMidiOut(std::unique_ptr<RtMidiOut> library)
    : rtMidiOut(std::move(library)), numPorts(0), currentPort(0), verbose(false) {
  if (rtMidiOut) {
    numPorts = ofxMidiSystem::adopt(*rtMidiOut, libraryReport_);
  }
}

ofxMidiOut::~ofxMidiOut() {
  try {
    if (rtMidiOut) ofxMidiSystem::closePort(*rtMidiOut, rtMidiOut->isPortOpen());
    libraryReport_.throwIfFailed();
  } catch (const RtMidiError& error) {
    std::printf("ofxMidiOut: closing the port failed: %s\n",
                ofEscapeControls(error.getMessage()).c_str());
  }
  // libraryReport_ is declared after rtMidiOut and so is destroyed before it; handing the object
  // over here happens while the report still exists.
  ofxMidiSystem::release(std::move(rtMidiOut));
}

bool ofxMidiOut::isAvailable() const { return rtMidiOut != nullptr; }

bool ofxMidiOut::isOpen() const { return rtMidiOut && rtMidiOut->isPortOpen(); }

std::string ofxMidiOut::getPortName(unsigned int port) {
  if (!rtMidiOut || port >= numPorts) return std::string();
  std::string name = rtMidiOut->getPortName(port);
  libraryReport_.throwIfFailed();
  return name;
}

void ofxMidiOut::setVerbose(bool verbose) { this->verbose = verbose; }

void ofxMidiOut::openPort(unsigned int port) {
  // Without a library object numPorts stays 0, so this refusal also keeps the code below from
  // dereferencing null.
  if (!ofxMidiSystem::isPortOpenable(port, numPorts)) return;
  currentPort = port;
  ofxMidiSystem::openPort(*rtMidiOut, currentPort, "RtMidi Output");
  libraryReport_.throwIfFailed();
}

std::vector<std::string> ofxMidiOut::getPortNames() {
  std::vector<std::string> names;
  if (!rtMidiOut) return names;
  // Refreshes the count too, so that a position in the returned list passes the range check of
  // openPort and getPortName.
  numPorts = rtMidiOut->getPortCount();
  for (unsigned int port = 0; port < numPorts; ++port) names.push_back(rtMidiOut->getPortName(port));
  libraryReport_.throwIfFailed();
  return names;
}

bool ofxMidiOut::sendMessage(const unsigned char* bytes, std::size_t size) {
  if (!isOpen()) return false;
  try {
    rtMidiOut->sendMessage(bytes, size);
    libraryReport_.throwIfFailed();
  } catch (const RtMidiError&) {
    // Covers errors the library throws itself as well as those kept by the report.
    return false;
  }
  return true;
}
