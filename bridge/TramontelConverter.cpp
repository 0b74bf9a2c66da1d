#include "TramontelConverter.h"

#include "ofxOscEscapeControls.h"
#include "ofxOscMessage.h"

#include <strings.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

TramontelConverter::TramontelConverter()
    : midiChannel(0), chosenFormat(&midiFormat), hasNewMessage(false), midiDevice(*this, true) {
  memset(lastMessage, 0, sizeof(lastMessage));
  snprintf(lastMessage, sizeof(lastMessage), "%s", "/no messages yet");
}

// The device, the last member, is destroyed first: no event arrives once it
// has gone.
TramontelConverter::~TramontelConverter() = default;

void TramontelConverter::setMidi(int channel, const std::string& wantedName) {
  // The filter is in place before the input opens: the first event meets it.
  midiChannel.store(channel, std::memory_order_relaxed);
  midiDevice.open(wantedName);
}

void TramontelConverter::setChannel(int channel) { midiChannel.store(channel, std::memory_order_relaxed); }

void TramontelConverter::setMidiDevice(const std::string& wantedName) { midiDevice.setWantedName(wantedName); }

ofxMidiDevice::Status TramontelConverter::midiStatus() const { return midiDevice.status(); }

unsigned int TramontelConverter::midiStatusChanges() const { return midiDevice.statusChanges(); }

bool TramontelConverter::hostResolves() const { return destinationResolves.load(); }

void TramontelConverter::setOsc(const char* host, int port) {
  ofxOscSender fresh;
  try {
    setUpSender(fresh, host, port);
  } catch (const std::exception& error) {
    // The exception texts of the socket layer end with a line feed.
    std::string reason = error.what();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    printf("TramontelConverter: cannot send OSC to [%s:%d], messages will not be sent: %s\n",
           ofxOscEscapeControls(host).c_str(), port, reason.c_str());
    // `fresh` has no socket: swapped in, it stops the sending.
  }
  destinationResolves.store(fresh.hostResolves());
  {
    std::lock_guard<std::mutex> lock(senderMutex);
    sender.swap(fresh);
  }
  // `fresh` now holds the previous destination, closed here outside the lock.
}

void TramontelConverter::setUpSender(ofxOscSender& fresh, const std::string& host, int port) {
  fresh.setup(host, port);
}

namespace {

// Whether `name`, with any blanks around it, is `formatName` in any case.
bool namesFormat(const char* name, const char* formatName) {
  while (std::isspace(static_cast<unsigned char>(*name))) ++name;
  std::size_t length = std::strlen(name);
  while (length > 0 && std::isspace(static_cast<unsigned char>(name[length - 1]))) --length;
  return length == std::strlen(formatName) && strncasecmp(name, formatName, length) == 0;
}

}  // namespace

bool TramontelConverter::setFormat(const char* formatName) {
  assert(formatName != nullptr);
  const TramontelOscFormat* const formats[] = {&midiFormat, &typedFormat};
  for (const TramontelOscFormat* candidate : formats) {
    if (namesFormat(formatName, candidate->name())) {
      chosenFormat.store(candidate, std::memory_order_release);
      return true;
    }
  }
  printf("TramontelConverter: OSC_FORMAT [%s] is not known (midi or typed); using midi\n", formatName);
  chosenFormat.store(&midiFormat, std::memory_order_release);
  return false;
}

bool TramontelConverter::getLastMessage(char* text) {
  std::lock_guard<std::mutex> lock(textMutex);
  memcpy(text, lastMessage, sizeof(lastMessage));
  bool isNew = hasNewMessage;
  hasNewMessage = false;
  return isNew;
}

int TramontelConverter::formatText(char* text, int channel, int byteOne, int byteTwo) {
  return TramontelMidiFormat::formatText(text, channel, byteOne, byteTwo);
}

int TramontelConverter::formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                                   const char* text) {
  return TramontelOscFormat::formatLine(line, size, channel, byteOne, byteTwo, text);
}

const TramontelOscFormat& TramontelConverter::currentFormat() const {
  return *chosenFormat.load(std::memory_order_acquire);
}

bool TramontelConverter::accepts(const TramontelOscFormat& format, const ofxMidiEventArgs& args) const {
  return format.accepts(args, midiChannel.load(std::memory_order_relaxed));
}

void TramontelConverter::send(const TramontelOscFormat& format, const ofxMidiEventArgs& args) {
  try {
    std::lock_guard<std::mutex> lock(senderMutex);
    outgoing.clear();
    format.build(args, outgoing);
    sender.sendMessage(outgoing);
  } catch (const std::exception& error) {
    // Nothing may leave the MIDI library's callback. A message too large for
    // a packet (a long system-exclusive blob) or a lack of memory is
    // reported, and the event carries on.
    printf("TramontelConverter: OSC send failed: %s\n", error.what());
  }
}

void TramontelConverter::newMidiMessage(ofxMidiEventArgs& args) {
  const TramontelOscFormat& format = currentFormat();
  if (!accepts(format, args)) return;
  send(format, args);

  char text[kTextSize];
  const int length = format.writeText(args, text);
  {
    std::lock_guard<std::mutex> lock(textMutex);
    memcpy(lastMessage, text, static_cast<size_t>(length) + 1);
    hasNewMessage = true;
  }
  // The whole line in one write.
  char line[256];
  const int lineLength = formatLine(line, sizeof line, args.channel, args.byteOne, args.byteTwo, text);
  if (lineLength >= 0 && static_cast<std::size_t>(lineLength) < sizeof line) {
    fwrite(line, 1, static_cast<std::size_t>(lineLength), stdout);
  } else {
    printf("MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", args.channel, args.byteOne,
           args.byteTwo, args.byteTwo / 127.0f, text);
  }
}
