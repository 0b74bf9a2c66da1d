#include "TramontelConverter.h"

#include "ofEscapeControls.h"
#include "ofxOscMessage.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

TramontelConverter::TramontelConverter()
    : midiChannel(0),
      chosenFormat(&midiFormat),
      hasNewMessage(false),
      lookup([this](const ofxOscHostLookup::Outcome& outcome) { useDestination(outcome); }) {
  memset(lastMessage, 0, sizeof(lastMessage));
  snprintf(lastMessage, sizeof(lastMessage), "%s", "/no messages yet");
}

TramontelConverter::~TramontelConverter() = default;

void TramontelConverter::setMidi(int channel) { midiChannel.store(channel, std::memory_order_relaxed); }

bool TramontelConverter::hostResolves() const { return destinationResolves.load(); }

namespace {

// The console line for a destination that gets no socket; the texts of the
// socket layer's exceptions end with a line feed.
void reportNoSocket(const std::string& host, int port, const std::exception& error) {
  std::string reason = error.what();
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  printf("TramontelConverter: cannot send OSC to [%s:%d], messages will not be sent: %s\n",
         ofEscapeControls(host).c_str(), port, reason.c_str());
}

}  // namespace

void TramontelConverter::setOsc(const char* host, int port) {
  {
    std::lock_guard<std::mutex> lock(senderMutex);
    firstLabel = std::string(host) + ":" + std::to_string(port);
  }
  try {
    ofxOscSender::checkPort(port);
  } catch (const std::exception& error) {
    lookup.stop();
    reportNoSocket(host, port, error);
    // A sender without a socket, swapped in, stops the sending.
    ofxOscSender none;
    destinationResolves.store(true);
    swapSender(none);
    return;
  }
  // A dotted decimal address is put in place before this returns; a name
  // once its lookup is over.
  lookup.start(host, port);
}

void TramontelConverter::retryLookup() {
  lookup.retryNow();
  moreDestinations.retryLookup();
}

void TramontelConverter::setMoreDestinations(const std::string& setting) { moreDestinations.set(setting); }

std::vector<TramontelDestinations::Trouble> TramontelConverter::destinationTroubles() const {
  std::vector<TramontelDestinations::Trouble> troubles;
  const bool lookingUp = lookup.awaitsFirstOutcome();
  {
    std::lock_guard<std::mutex> lock(senderMutex);
    std::string why = TramontelDestination::troubleOf(sender, lookingUp);
    if (!why.empty()) troubles.push_back(TramontelDestinations::Trouble{firstLabel, std::move(why)});
  }
  std::vector<TramontelDestinations::Trouble> more = moreDestinations.troubles();
  troubles.insert(troubles.end(), more.begin(), more.end());
  return troubles;
}

void TramontelConverter::useDestination(const ofxOscHostLookup::Outcome& outcome) {
  ofxOscSender fresh;
  try {
    fresh.setup(outcome.host, outcome.address, outcome.port);
  } catch (const std::exception& error) {
    reportNoSocket(outcome.host, outcome.port, error);
    // `fresh` has no socket: swapped in, it stops the sending.
  }
  if (outcome.afterRetry && fresh.isConnected()) {
    printf("TramontelConverter: OSC host [%s] resolves now; sending to %s\n",
           ofEscapeControls(outcome.host).c_str(), fresh.destination());
  }
  destinationResolves.store(fresh.hostResolves());
  swapSender(fresh);
  // `fresh` now holds the previous destination, closed here outside the lock.
}

void TramontelConverter::swapSender(ofxOscSender& fresh) {
  std::lock_guard<std::mutex> lock(senderMutex);
  sender.swap(fresh);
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

bool TramontelConverter::send(const TramontelOscFormat& format, const ofxMidiEventArgs& args, char* whyNot) {
  try {
    std::lock_guard<std::mutex> lock(senderMutex);
    outgoing.clear();
    format.build(args, outgoing);
    const char* device = addressDevice(args);
    if (device != nullptr) {
      // "/midi..." becomes "/midi/<alias>...".
      outgoing.address.insert(kAddressRoot, 1, '/');
      outgoing.address.insert(kAddressRoot + 1, device);
    }
    const bool sentFirst = sender.sendMessage(outgoing);
    // The further destinations get it too, whatever became of the first:
    // it counts as sent when any took it.
    if (moreDestinations.sendToAll(outgoing) > 0 || sentFirst) return true;
    if (sender.isConnected()) {
      // The network refused it (the sender also counts it for its report).
      snprintf(whyNot, kReasonSize, "%s", strerror(sender.lastSendError()));
      return false;
    }
  } catch (const osc::OutOfBufferMemoryException&) {
    // A long system-exclusive blob: refused whole, since a part of it would
    // mean something else to the receiver.
    snprintf(whyNot, kReasonSize, "too large for one datagram (at most %zu bytes)",
             ofxOscSender::kMaxPacketSize);
    return false;
  } catch (const std::exception& error) {
    // Nothing may leave the MIDI library's callback; a lack of memory is
    // reported and the event carries on.
    snprintf(whyNot, kReasonSize, "%s", error.what());
    return false;
  }
  snprintf(whyNot, kReasonSize, "%s", lookup.awaitsFirstOutcome() ? "looking up the OSC host" : "no OSC destination");
  return false;
}

const char* TramontelConverter::addressDevice(const ofxMidiEventArgs& args) const {
  if (args.device == nullptr || !deviceInAddress.load(std::memory_order_relaxed)) return nullptr;
  return args.device;
}

int TramontelConverter::insertDevice(char* text, int length, const char* device) {
  // Every format's text starts with its address, and every address with
  // "/midi"; what no longer fits goes from the end.
  if (length < kAddressRoot) return length;
  const std::size_t maxLength = kTextSize - 1;
  const std::size_t insert = std::min(1 + std::strlen(device), maxLength - kAddressRoot);
  const std::size_t tail = std::min(static_cast<std::size_t>(length - kAddressRoot), maxLength - kAddressRoot - insert);
  std::memmove(text + kAddressRoot + insert, text + kAddressRoot, tail);
  text[kAddressRoot] = '/';
  std::memcpy(text + kAddressRoot + 1, device, insert - 1);
  const std::size_t total = kAddressRoot + insert + tail;
  text[total] = '\0';
  return static_cast<int>(total);
}

void TramontelConverter::setEchoFilter(const TramontelControlStates* states, std::int64_t windowMicros,
                                       bool byDevice) {
  echoWindowMicros = windowMicros;
  echoByDevice = byDevice;
  echoStates = states;
}

void TramontelConverter::newMidiMessage(ofxMidiEventArgs& args) {
  const TramontelOscFormat& format = currentFormat();
  if (!accepts(format, args)) return;
  char whyNot[kReasonSize];
  bool sent = false;
  const TramontelControlStates* states = echoStates.load(std::memory_order_relaxed);
  const std::int64_t window = echoWindowMicros.load(std::memory_order_relaxed);
  const TramontelControlState* state = nullptr;
  if (states != nullptr && window > 0) {
    const bool byDevice = echoByDevice.load(std::memory_order_relaxed);
    state = states->find(byDevice && args.device != nullptr ? args.device : "");
  }
  if (state != nullptr && window > 0 &&
      state->isEcho(args.bytes, args.size,
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count(),
                    window)) {
    snprintf(whyNot, kReasonSize, "the controller's echo of OSC IN");
  } else {
    sent = send(format, args, whyNot);
  }

  char text[kTextSize];
  int length = format.writeText(args, text);
  const char* device = addressDevice(args);
  if (device != nullptr) length = insertDevice(text, length, device);
  if (!sent) {
    // Neither shown nor logged as sent.
    printf("MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC not sent [%s]: %s\n", args.channel, args.byteOne,
           args.byteTwo, args.byteTwo / 127.0f, text, whyNot);
    return;
  }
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
