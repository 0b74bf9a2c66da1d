#include "ofxMidiOut.h"

#include "ofxMidiSystem.h"

#include <cstdio>

ofxMidiOut::ofxMidiOut()
    : rtMidiOut(ofxMidiSystem::createOutput("RtMidi Output Client")),
      numPorts(0),
      currentPort(0),
      verbose(false) {
  if (rtMidiOut) numPorts = rtMidiOut->getPortCount();
}

ofxMidiOut::~ofxMidiOut() {
  try {
    if (rtMidiOut) rtMidiOut->closePort();
  } catch (const RtMidiError& error) {
    std::printf("ofxMidiOut: closing the port failed: %s\n", error.getMessage().c_str());
  }
  rtMidiOut.reset();
}

bool ofxMidiOut::isAvailable() const { return rtMidiOut != nullptr; }

void ofxMidiOut::setVerbose(bool verbose) { this->verbose = verbose; }

void ofxMidiOut::openPort(unsigned int port) {
  if (!ofxMidiSystem::isPortOpenable(port, numPorts)) return;
  currentPort = port;
  rtMidiOut->openPort(currentPort, "RtMidi Output");
}
