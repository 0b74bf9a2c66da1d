/*
 * Turns each MIDI event that passes the channel filter into one "/midi" OSC message, with
 * senderMutex_ keeping a send and a change of destination apart.
 */
#include "WireListener.h"

#include "ofxOscMessage.h"

#include <cstdio>
#include <exception>

void WireListener::setOsc(const char* host, int port) {
  std::lock_guard<std::mutex> lock(senderMutex_);
  sender_.setup(host, port);
}

void WireListener::newMidiMessage(ofxMidiEventArgs& args) {
  const int channel = midiChannel_.load(std::memory_order_relaxed);
  // Channel 0 lets every channel through.
  if (channel != 0 && channel != args.channel) return;

  // Scales 0..127 to 0..1: 100 gives about 0.787.
  const float value = args.byteTwo / 127.0f;
  ofxOscMessage message;
  message.address = "/midi";
  message.addIntArg(args.channel);
  message.addIntArg(args.byteOne);
  message.addFloatArg(value);
  try {
    std::lock_guard<std::mutex> lock(senderMutex_);
    sender_.sendMessage(message);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "WireListener: OSC send failed: %s\n", error.what());
  }
}
