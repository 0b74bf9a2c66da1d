#include "TramontelMidiFromOsc.h"

#include "TramontelMessageKinds.h"
#include "ofEscapeControls.h"
#include "ofxMidiAlias.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <oscpack/osc/OscException.h>

namespace {

using Kinds = TramontelMessageKinds;
using Kind = TramontelMessageKinds::Kind;
using Data = TramontelMessageKinds::Data;

// The default form's message, which the program sends for every kind of
// MIDI message, is played back as a control change.
const Kind& defaultFormKind() { return *Kinds::ofName("cc"); }

// The kind of a played-back address "/midi/<kind>", or of "/midi" itself;
// null for any other.
const Kind* kindOf(const char* address) {
  if (std::strcmp(address, "/midi") == 0) return &defaultFormKind();
  return Kinds::ofAddress(address);
}

constexpr std::size_t kRootLength = Kinds::kRootLength;

// An address of the form "/midi/<alias>" or "/midi/<alias>/<kind>": the kind
// of "/midi" or "/midi/<kind>", with the alias (lower-case letters, digits
// and '_', as long as an alias may be) in `device`. Null for any other
// address.
const Kind* findAddressedKind(const char* address, std::string* device) {
  if (std::strncmp(address, "/midi/", kRootLength + 1) != 0) return nullptr;
  const char* alias = address + kRootLength + 1;
  std::size_t length = 0;
  while (alias[length] != '\0' && alias[length] != '/') {
    const char c = alias[length];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return nullptr;
    ++length;
  }
  if (length == 0 || length > ofxMidiAlias::kMaxLength) return nullptr;
  const char* kind = alias + length;  // "" or "/<kind>"
  const Kind* found = *kind == '\0' ? &defaultFormKind() : Kinds::ofName(kind + 1);
  if (found == nullptr || !found->playedBack) return nullptr;
  if (device != nullptr) device->assign(alias, length);
  return found;
}

// Whether the type tags fit the kind; the error saying what was expected
// when they do not.
const char* checkTypeTags(const Kind& kind, const char* tags) {
  const auto is = [tags](const char* expected) { return std::strcmp(tags, expected) == 0; };
  switch (kind.data) {
    case Data::kDataAndValue:
      return is("iif") || is("iii") ? nullptr : "expected arguments i i f or i i i";
    case Data::kData:
      return is("ii") ? nullptr : "expected arguments i i";
    case Data::kValue:
    case Data::kBend:
      return is("if") || is("ii") ? nullptr : "expected arguments i f or i i";
    case Data::kNone:
      return is("") ? nullptr : "expected no arguments";
    case Data::kBlob:
      return is("b") ? nullptr : "expected one blob argument";
  }
  return "unknown address";
}

const char* readChannel(const osc::ReceivedMessageArgument& argument, unsigned char& channel) {
  const osc::int32 value = argument.AsInt32Unchecked();
  if (value < 1 || value > 16) return "channel outside 1..16";
  channel = static_cast<unsigned char>(value - 1);
  return nullptr;
}

const char* readDataByte(const osc::ReceivedMessageArgument& argument, const char* outside, unsigned char& byte) {
  const osc::int32 value = argument.AsInt32Unchecked();
  if (value < 0 || value > 127) return outside;
  byte = static_cast<unsigned char>(value);
  return nullptr;
}

// A float32 0..1 scaled to 0..127, or an int32 0..127 as it is. The float's
// test is written so that NaN fails it.
const char* readValue(const osc::ReceivedMessageArgument& argument, unsigned char& byte) {
  if (argument.IsFloat()) {
    const float value = argument.AsFloatUnchecked();
    if (!(value >= 0.0f && value <= 1.0f)) return "value outside 0..1";
    byte = Kinds::byteOf(value);
    return nullptr;
  }
  const osc::int32 value = argument.AsInt32Unchecked();
  if (value < 0 || value > 127) return "value outside 0..127";
  byte = static_cast<unsigned char>(value);
  return nullptr;
}

// A float32 -1..1 as the typed form writes a bend ((raw - 8192) / 8192),
// with +1 kept inside 14 bits; or an int32 0..16383, the raw value itself.
const char* readBend(const osc::ReceivedMessageArgument& argument, int& raw) {
  if (argument.IsFloat()) {
    const float value = argument.AsFloatUnchecked();
    if (!(value >= -1.0f && value <= 1.0f)) return "bend outside -1..1";
    raw = Kinds::rawOf(value);
    return nullptr;
  }
  const osc::int32 value = argument.AsInt32Unchecked();
  if (value < 0 || value > 16383) return "bend outside 0..16383";
  raw = static_cast<int>(value);
  return nullptr;
}

const char* readSysEx(const osc::ReceivedMessageArgument& argument, std::vector<unsigned char>& midi) {
  const void* data = nullptr;
  osc::osc_bundle_element_size_t size = 0;
  argument.AsBlobUnchecked(data, size);  // throws on a negative size
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < 2 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7) return "sysex must start with F0 and end with F7";
  if (std::any_of(bytes + 1, bytes + size - 1, [](unsigned char byte) { return byte >= 0x80; })) {
    return "sysex data byte of 80 or more";
  }
  midi.assign(bytes, bytes + size);
  return nullptr;
}

const char* decodeChecked(const osc::ReceivedMessage& message, std::vector<unsigned char>& midi,
                          std::string* device) {
  if (device != nullptr) device->clear();
  // A kind's own name standing last is that kind, never a device: the
  // typed form's "/midi/system" is not played back.
  const Kind* kind = kindOf(message.AddressPattern());
  if (kind == nullptr) kind = findAddressedKind(message.AddressPattern(), device);
  if (kind == nullptr || !kind->playedBack) return "unknown address";
  // oscpack gives no type tags at all to a message without arguments.
  const char* tags = message.TypeTags() != nullptr ? message.TypeTags() : "";
  if (const char* error = checkTypeTags(*kind, tags)) return error;

  // The tags are now known to be only i, f and b, over which oscpack's
  // iterator steps safely.
  osc::ReceivedMessageArgumentIterator argument = message.ArgumentsBegin();
  if (kind->data == Data::kNone) {
    midi.push_back(kind->status);
    return nullptr;
  }
  if (kind->data == Data::kBlob) return readSysEx(*argument, midi);

  unsigned char channel = 0;
  if (const char* error = readChannel(*argument++, channel)) return error;
  const auto status = static_cast<unsigned char>(kind->status | channel);
  unsigned char data = 0;
  unsigned char value = 0;
  int bend = 0;
  switch (kind->data) {
    case Data::kDataAndValue:
      if (const char* error = readDataByte(*argument++, kind->dataOutside, data)) return error;
      if (const char* error = readValue(*argument, value)) return error;
      midi.insert(midi.end(), {status, data, value});
      break;
    case Data::kData:
      if (const char* error = readDataByte(*argument, kind->dataOutside, data)) return error;
      midi.insert(midi.end(), {status, data});
      break;
    case Data::kValue:
      if (const char* error = readValue(*argument, value)) return error;
      midi.insert(midi.end(), {status, value});
      break;
    case Data::kBend:
      if (const char* error = readBend(*argument, bend)) return error;
      midi.insert(midi.end(), {status, static_cast<unsigned char>(bend & 0x7F), static_cast<unsigned char>(bend >> 7)});
      break;
    case Data::kNone:
    case Data::kBlob:
      break;
  }
  return nullptr;
}

// Writes into a caller's buffer of `room` characters (its zero not counted),
// dropping whatever does not fit.
class TextWriter {
 public:
  TextWriter(char* out, std::size_t room) : out_(out), room_(room) {}

  bool full() const { return length_ == room_; }
  std::size_t length() const { return length_; }

  void put(const char* text, std::size_t size) {
    const std::size_t count = std::min(size, room_ - length_);
    std::memcpy(out_ + length_, text, count);
    length_ += count;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put(char c) { put(&c, 1); }

  [[gnu::format(printf, 2, 3)]] void putFormatted(const char* format, ...) {
    // Enough for "%f" of any float32 (at most 47 characters).
    char piece[64];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    if (length > 0) put(piece, std::min(static_cast<std::size_t>(length), sizeof piece - 1));
  }

  // Outside text with its control characters escaped. Every byte becomes at
  // least one character, so only as many bytes as there is room for are
  // escaped.
  void putEscaped(const char* text) {
    const std::size_t size = strnlen(text, room_ - length_);
    const std::string escaped = ofEscapeControls(text, size);
    put(escaped.data(), escaped.size());
  }

  // Two-digit hexadecimal bytes separated by blanks.
  void putHex(const unsigned char* bytes, std::size_t size, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < size && !full(); ++i) {
      if (i > 0) put(' ');
      put(digits[bytes[i] >> 4]);
      put(digits[bytes[i] & 0x0F]);
    }
  }

 private:
  char* out_;
  std::size_t room_;
  std::size_t length_ = 0;
};

// The message as text: its address, then each argument after one blank.
void putMessage(TextWriter& writer, const osc::ReceivedMessage& message) {
  writer.putEscaped(message.AddressPattern());
  // Counted rather than walked to ArgumentsEnd(): oscpack's iterator does
  // not step over a tag it does not know.
  osc::ReceivedMessageArgumentIterator argument = message.ArgumentsBegin();
  for (osc::uint32 i = 0; i < message.ArgumentCount() && !writer.full(); ++i, ++argument) {
    writer.put(' ');
    switch (argument->TypeTag()) {
      case osc::INT32_TYPE_TAG:
        writer.putFormatted("%d", static_cast<int>(argument->AsInt32Unchecked()));
        break;
      case osc::FLOAT_TYPE_TAG:
        writer.putFormatted("%f", static_cast<double>(argument->AsFloatUnchecked()));
        break;
      case osc::STRING_TYPE_TAG:
        writer.putEscaped(argument->AsStringUnchecked());
        break;
      case osc::BLOB_TYPE_TAG: {
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        argument->AsBlobUnchecked(data, size);
        writer.putHex(static_cast<const unsigned char*>(data), static_cast<std::size_t>(size), false);
        break;
      }
      default:
        writer.put('<');
        writer.put(argument->TypeTag());
        writer.put('>');
        break;
    }
  }
}

}  // namespace

const char* TramontelMidiFromOsc::decode(const osc::ReceivedMessage& message,
                                         std::vector<unsigned char>& midi) noexcept {
  return decode(message, midi, nullptr);
}

const char* TramontelMidiFromOsc::decode(const osc::ReceivedMessage& message, std::vector<unsigned char>& midi,
                                         std::string* device) noexcept {
  midi.clear();
  const char* error = nullptr;
  try {
    error = decodeChecked(message, midi, device);
  } catch (const osc::Exception&) {
    error = "malformed message";
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception&) {
    error = "malformed message";
  }
  if (error != nullptr) midi.clear();
  return error;
}

int TramontelMidiFromOsc::formatLine(char* line, std::size_t size, const osc::ReceivedMessage& message,
                                     const unsigned char* midi, std::size_t midiSize) noexcept {
  if (size == 0) return 0;
  // One byte for the zero, one kept for the newline when there is room.
  TextWriter writer(line, size >= 2 ? size - 2 : 0);
  try {
    writer.put("OSC IN [");
    putMessage(writer, message);
    writer.put("] >> MIDI [");
    writer.putHex(midi, midiSize, true);
    writer.put(']');
  } catch (const std::exception&) {
    // Escaping could not allocate, or oscpack refused a blob: the line ends
    // where it got to.
  }
  std::size_t length = writer.length();
  if (size >= 2) line[length++] = '\n';
  line[length] = '\0';
  return static_cast<int>(length);
}

int TramontelMidiFromOsc::formatText(char* text, std::size_t size, const osc::ReceivedMessage& message,
                                     const unsigned char* midi, std::size_t midiSize) noexcept {
  if (size == 0) return 0;
  TextWriter writer(text, size - 1);
  try {
    putMessage(writer, message);
    writer.put(" >> ");
    writer.putHex(midi, midiSize, true);
  } catch (const std::exception&) {
    // As in formatLine.
  }
  text[writer.length()] = '\0';
  return static_cast<int>(writer.length());
}
