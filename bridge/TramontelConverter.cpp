#include "TramontelConverter.h"

#include "ofxMidiIn.h"
#include "ofxMidiOut.h"
#include "ofxOscMessage.h"

#include <cstdio>
#include <cstring>
#include <exception>

TramontelConverter::TramontelConverter()
    : midiOut(nullptr), midiIn(nullptr), midiChannel(0), midiPort(0), hasNewMessage(false) {
  midiOut = new ofxMidiOut();
  midiOut->setVerbose(false);
  midiIn = new ofxMidiIn();
  midiIn->addListener(this);
  midiIn->setVerbose(false);
  memset(lastMessage, 0, sizeof(lastMessage));
  snprintf(lastMessage, sizeof(lastMessage), "%s", "/no messages yet");
}

TramontelConverter::~TramontelConverter() {
  // The input goes first: once it is deleted no event can reach the sender
  // or the text any more.
  delete midiIn;
  midiIn = nullptr;
  delete midiOut;
  midiOut = nullptr;
}

void TramontelConverter::setMidi(int channel) {
  midiChannel.store(channel, std::memory_order_relaxed);
  try {
    midiPort = midiIn->findMyDevicePort();
    midiOut->openPort(static_cast<unsigned int>(midiPort));
    midiIn->openPort(static_cast<unsigned int>(midiPort));
  } catch (const std::exception& error) {
    printf("TramontelConverter: MIDI port %d could not be opened, running without MIDI input: %s\n",
           midiPort, error.what());
  }
}

void TramontelConverter::setOsc(const char* host, int port) {
  std::lock_guard<std::mutex> lock(senderMutex);
  try {
    sender.setup(host, port);
  } catch (const std::exception& error) {
    // The exception texts of the socket layer end with a line feed.
    std::string reason = error.what();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    printf("TramontelConverter: cannot send OSC to [%s:%d], messages will not be sent: %s\n",
           host, port, reason.c_str());
  }
}

bool TramontelConverter::getLastMessage(char* text) {
  std::lock_guard<std::mutex> lock(textMutex);
  memcpy(text, lastMessage, sizeof(lastMessage));
  bool isNew = hasNewMessage;
  hasNewMessage = false;
  return isNew;
}

void TramontelConverter::newMidiMessage(ofxMidiEventArgs& args) {
  const int channel = midiChannel.load(std::memory_order_relaxed);
  if (channel != 0 && channel != args.channel) return;

  const float value = args.byteTwo / 127.0f;
  ofxOscMessage message;
  message.address = "/midi";
  message.addIntArg(args.channel);
  message.addIntArg(args.byteOne);
  message.addFloatArg(value);
  try {
    std::lock_guard<std::mutex> lock(senderMutex);
    sender.sendMessage(message);
  } catch (const std::exception& error) {
    // Nothing may leave the MIDI library's callback; a "/midi" packet is far
    // below the sender's buffer, so this is reported and the event carries on.
    printf("TramontelConverter: OSC send failed: %s\n", error.what());
  }

  char text[kTextSize];
  int length = snprintf(text, sizeof(text), "/midi %d %d %f", args.channel, args.byteOne, value);
  if (length < 0) length = 0;
  if (length >= kTextSize) length = kTextSize - 1;
  text[length] = '\0';
  {
    std::lock_guard<std::mutex> lock(textMutex);
    memcpy(lastMessage, text, static_cast<size_t>(length) + 1);
    hasNewMessage = true;
  }
  printf("MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", args.channel, args.byteOne,
         args.byteTwo, value, text);
}
