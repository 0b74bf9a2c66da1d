/*
 * Turns MIDI events into OSC datagrams and keeps the text of the last one sent for display. An
 * event passes the format's channel filter, then the echo check, then the mapping rules, and only
 * if no rule takes it does the chosen format build the message. Both routes share sendBuilt(),
 * which turns exceptions into a reason text, and end in record() for what was sent and writeLine()
 * for the console. Settings read on the delivery path are atomics, while the last text and its
 * "new" flag share textMutex.
 */
#include "TramontelConverter.h"

#include "TramontelMappings.h"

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

TramontelConverter::TramontelConverter() : midiChannel(0), chosenFormat(&midiFormat), hasNewMessage(false) {
  memset(lastMessage, 0, sizeof(lastMessage));
  // The placeholder can be copied out at once, but getLastMessage() reports it as not new.
  snprintf(lastMessage, sizeof(lastMessage), "%s", "/no messages yet");
}

TramontelConverter::~TramontelConverter() = default;

void TramontelConverter::setMidi(int channel) { midiChannel.store(channel, std::memory_order_relaxed); }

bool TramontelConverter::hostResolves() const { return destinations.firstResolves(); }

void TramontelConverter::setOsc(const char* host, int port) { destinations.setFirst(host, port); }

void TramontelConverter::retryLookup() { destinations.retryLookup(); }

void TramontelConverter::setMoreDestinations(const std::string& setting) { destinations.set(setting); }

std::vector<TramontelDestinations::Trouble> TramontelConverter::destinationTroubles() const {
  return destinations.troubles();
}

namespace {

// Whether `name`, with any blanks around it, is `formatName` in any case.
bool namesFormat(const char* name, const char* formatName) {
  while (std::isspace(static_cast<unsigned char>(*name))) ++name;
  // Measured after the leading blanks are skipped, so " Typed " is cut to the five letters that
  // are compared.
  std::size_t length = std::strlen(name);
  while (length > 0 && std::isspace(static_cast<unsigned char>(name[length - 1]))) --length;
  // Comparing lengths first keeps a mere beginning such as "mid" from passing as "midi".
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
  // An unknown name replaces the earlier choice with midi instead of keeping it; the false result
  // tells the caller so.
  chosenFormat.store(&midiFormat, std::memory_order_release);
  return false;
}

bool TramontelConverter::getLastMessage(char* text) {
  std::lock_guard<std::mutex> lock(textMutex);
  // Copies the whole buffer, so `text` must have room for all of lastMessage, however short the
  // message is.
  memcpy(text, lastMessage, sizeof(lastMessage));
  bool isNew = hasNewMessage;
  // Reading uses up the flag: a second call before the next record() returns the same text and
  // false.
  hasNewMessage = false;
  return isNew;
}

const TramontelOscFormat& TramontelConverter::currentFormat() const {
  return *chosenFormat.load(std::memory_order_acquire);
}

bool TramontelConverter::accepts(const TramontelOscFormat& format, const ofxMidiEventArgs& args) const {
  return format.accepts(args, midiChannel.load(std::memory_order_relaxed));
}

bool TramontelConverter::send(const TramontelOscFormat& format, const ofxMidiEventArgs& args, char* whyNot) {
  const char* device = addressDevice(args);
  const auto build = [&format, &args, device](ofxOscMessage& message) {
    format.build(args, message);
    if (device != nullptr) {
      // "/midi..." becomes "/midi/<alias>...".
      message.address.insert(kAddressRoot, 1, '/');
      message.address.insert(kAddressRoot + 1, device);
    }
  };
  // An empty host means every destination to sendBuilt(). The string is static so that it is not
  // built again for each event.
  static const std::string everyDestination;
  return sendBuilt(build, everyDestination, 0, whyNot);
}

template <class Build>
bool TramontelConverter::sendBuilt(Build&& build, const std::string& toHost, int toPort, char* whyNot) {
  // The oversize exception of oscpack also derives from std::exception, so its handler has to come
  // first to give the clearer reason. `whyNot` matters only when the result is false.
  try {
    // Every destination gets it, whatever became of the first: it counts as
    // sent when any took it.
    if (toHost.empty()) return destinations.buildAndSend(build, whyNot) > 0;
    return destinations.buildAndSendTo(toHost, toPort, build, whyNot) > 0;
  } catch (const osc::OutOfBufferMemoryException&) {
    // A long system-exclusive blob: refused whole, since a part of it would
    // mean something else to the receiver.
    snprintf(whyNot, kReasonSize, "too large for one datagram (at most %zu bytes)",
             ofxOscSender::kMaxPacketSize);
    return false;
  } catch (const std::exception& error) {
    // Nothing may leave a MIDI listener; a lack of memory is
    // reported and the event carries on.
    snprintf(whyNot, kReasonSize, "%s", error.what());
    return false;
  }
}

const char* TramontelConverter::addressDevice(const ofxMidiEventArgs& args) const {
  if (args.device == nullptr || !deviceInAddress.load(std::memory_order_relaxed)) return nullptr;
  // This is the event's own pointer, not a copy, so it is used only while the event is being
  // handled.
  return args.device;
}

int TramontelConverter::insertDevice(char* text, int length, const char* device) {
  // Every format's text starts with its address, and every address with
  // "/midi"; what no longer fits goes from the end.
  if (length < kAddressRoot) return length;
  const std::size_t maxLength = kTextSize - 1;
  // The alias and its slash are cut first if they do not fit, then the tail gets what room is
  // left. For "/midi/cc 1 2" (12 characters) and alias "pad", insert is 4 and tail is 7, giving
  // "/midi/pad/cc 1 2" with 5 + 4 + 7 = 16.
  const std::size_t insert = std::min(1 + std::strlen(device), maxLength - kAddressRoot);
  const std::size_t tail = std::min(static_cast<std::size_t>(length - kAddressRoot), maxLength - kAddressRoot - insert);
  // The old and new places of the tail can overlap, which memmove allows and memcpy does not. It
  // must move before the alias is written over its start.
  std::memmove(text + kAddressRoot + insert, text + kAddressRoot, tail);
  text[kAddressRoot] = '/';
  std::memcpy(text + kAddressRoot + 1, device, insert - 1);
  const std::size_t total = kAddressRoot + insert + tail;
  text[total] = '\0';
  return static_cast<int>(total);
}

void TramontelConverter::setEchoFilter(const TramontelControlStates* states, std::int64_t windowMicros,
                                       const ofxMidiDevices* devices) {
  // Only the pointers are kept, so the states and devices must outlive their use here. Null states
  // or a window of 0 turn the filter off, and null devices make the lookup use the key "".
  echoWindowMicros = windowMicros;
  echoDevices = devices;
  echoStates = states;
}

void TramontelConverter::newMidiMessage(ofxMidiEventArgs& args) {
  // Loaded once, so that the filter, the datagram and the text agree even if setFormat() changes
  // the choice meanwhile.
  const TramontelOscFormat& format = currentFormat();
  if (!accepts(format, args)) return;
  char whyNot[kReasonSize];
  bool sent = false;
  const TramontelControlStates* states = echoStates.load(std::memory_order_relaxed);
  const std::int64_t window = echoWindowMicros.load(std::memory_order_relaxed);
  const TramontelControlState* state = nullptr;
  if (states != nullptr && window > 0) {
    const ofxMidiDevices* devices = echoDevices.load(std::memory_order_relaxed);
    state = states->find(devices != nullptr ? TramontelControlStates::keyOf(*devices, args.device) : "");
  }
  // No state means nothing was written to that device, so nothing from it can be an echo. The
  // check comes before the mapping rules, so an echo does not trigger them either.
  if (state != nullptr &&
      state->isEcho(args.bytes, args.size,
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count(),
                    window)) {
    // `sent` stays false, so the echo still gets a console line with this reason but does not
    // become the last message.
    snprintf(whyNot, kReasonSize, "the controller's echo of OSC IN");
  } else {
    TramontelMappings* const rules = mappingRules.load(std::memory_order_acquire);
    // Each MIDI delivery thread fills its own, which keeps its storage.
    thread_local TramontelMappingOutput mapped;
    // When the rules take the event, their output replaces the format's own message, and
    // sendMapped() does the recording and printing.
    if (rules != nullptr && rules->fromMidi(args.device, args.bytes, args.size, mapped)) {
      sendMapped(args, mapped);
      return;
    }
    // Dropped without a console line, unlike an echo or a failed send.
    if (dropsUnmapped.load(std::memory_order_relaxed)) return;
    sent = send(format, args, whyNot);
  }

  char text[kTextSize];
  int length = format.writeText(args, text);
  const char* device = addressDevice(args);
  if (device != nullptr) length = insertDevice(text, length, device);
  // Recorded only after a successful send, so the display never shows a message that did not
  // leave.
  if (sent) record(text, length);
  writeLine(args, text, sent ? nullptr : whyNot);
}

void TramontelConverter::writeLine(const ofxMidiEventArgs& args, const char* text, const char* whyNot) {
  // The whole line in one write; a message not sent is neither shown nor
  // logged as sent.
  char line[TramontelOscFormat::kLineSize];
  const int lineLength =
      TramontelOscFormat::formatLine(line, sizeof line, args.channel, args.byteOne, args.byteTwo, text, whyNot);
  // The length is capped at the buffer's content, so a longer reported length cannot make fwrite
  // read past it.
  if (lineLength > 0) fwrite(line, 1, std::min(static_cast<std::size_t>(lineLength), sizeof line - 1), stdout);
}

void TramontelConverter::record(const char* text, int length) {
  std::lock_guard<std::mutex> lock(textMutex);
  // The extra byte is the terminating zero; `length` must therefore be less than the size of
  // lastMessage.
  memcpy(lastMessage, text, static_cast<size_t>(length) + 1);
  hasNewMessage = true;
}

void TramontelConverter::sendMapped(const ofxMidiEventArgs& args, const TramontelMappingOutput& output) {
  // Each message is sent and reported by itself, so one that fails does not stop those after it.
  // If several are sent, the last one is what getLastMessage() returns.
  for (std::size_t i = 0; i < output.size(); ++i) {
    const TramontelMappingOutput::Message& message = output[i];
    char whyNot[kReasonSize];
    // A message without a host of its own goes to every destination, otherwise only to the host
    // and port its rule names.
    const bool sent = sendBuilt([&message](ofxOscMessage& osc) { message.writeTo(osc); }, message.toHost(),
                                message.toPort(), whyNot);
    char text[kTextSize];
    const int length = message.writeText(text, sizeof text);
    if (sent) record(text, length);
    writeLine(args, text, sent ? nullptr : whyNot);
  }
}
