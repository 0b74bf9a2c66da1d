#include "ofxMidiOwnPorts.h"

// Windows: the MIDI library's WinMM system lists the devices' drivers only.
// A program's own ports never appear there (WinMM has no virtual ports, and
// JACK and the ALSA sequencer do not exist), so no port is this program's,
// and an input opened on a device reads that very device: WinMM opens it by
// its driver, not by a number that another program's ports could move.

std::mutex ofxMidiOwnPorts::mutex_;
std::multiset<std::string> ofxMidiOwnPorts::jackClients_;

void ofxMidiOwnPorts::addJackClient(const std::string& /*clientName*/) {}

void ofxMidiOwnPorts::removeJackClient(const std::string& /*clientName*/) {}

std::vector<bool> ofxMidiOwnPorts::mark(RtMidi::Api /*api*/, const std::vector<std::string>& portNames) {
  return std::vector<bool>(portNames.size(), false);
}

bool ofxMidiOwnPorts::isOwn(RtMidi::Api /*api*/, const std::string& /*portName*/) { return false; }

bool ofxMidiOwnPorts::isAlsaSourceReadHere(const std::string& /*portName*/) { return true; }

bool ofxMidiOwnPorts::isAlsaDestinationWrittenHere(const std::string& /*portName*/) { return true; }

int ofxMidiOwnPorts::alsaClientOf(const std::string& /*portName*/) { return -1; }

bool ofxMidiOwnPorts::alsaAddressOf(const std::string& /*portName*/, int& /*client*/, int& /*port*/) {
  return false;
}

std::vector<std::string> ofxMidiOwnPorts::alsaCardsOf(const std::vector<std::string>& portNames) {
  return std::vector<std::string>(portNames.size());
}
