#include "TramontelTypedFormat.h"

#include "TramontelNumberTexts.h"
#include "ofxMidiEventArgs.h"
#include "ofxOscMessage.h"

#include <algorithm>
#include <cstddef>

namespace {

using Texts = TramontelNumberTexts;

// The typed message of each kind of MIDI message: its address and what
// follows the channel (channel messages) as arguments.
struct Form {
  enum Arguments {
    kNothing,       // no arguments (real-time messages)
    kDataAndValue,  // int32 data byte 1, float32 data byte 2 / 127
    kData,          // int32 data byte 1
    kValue,         // float32 data byte 1 / 127
    kBend,          // float32 (data byte 1 + 128 * data byte 2 - 8192) / 8192
    kBlob,          // blob of the whole message
  };
  const char* address;
  std::size_t addressLength;
  Arguments arguments;
};

template <std::size_t N>
constexpr Form form(const char (&address)[N], Form::Arguments arguments) {
  return {address, N - 1, arguments};
}

constexpr Form kNoteOn = form("/midi/note_on", Form::kDataAndValue);
constexpr Form kNoteOff = form("/midi/note_off", Form::kDataAndValue);
constexpr Form kPolyPressure = form("/midi/poly_pressure", Form::kDataAndValue);
constexpr Form kControlChange = form("/midi/cc", Form::kDataAndValue);
constexpr Form kProgram = form("/midi/program", Form::kData);
constexpr Form kChannelPressure = form("/midi/pressure", Form::kValue);
constexpr Form kPitchBend = form("/midi/pitch_bend", Form::kBend);
constexpr Form kClock = form("/midi/clock", Form::kNothing);
constexpr Form kStart = form("/midi/start", Form::kNothing);
constexpr Form kContinue = form("/midi/continue", Form::kNothing);
constexpr Form kStop = form("/midi/stop", Form::kNothing);
constexpr Form kSysEx = form("/midi/sysex", Form::kBlob);
constexpr Form kSystem = form("/midi/system", Form::kBlob);

// One event's raw MIDI message as the typed form reads it.
class RawMessage {
 public:
  explicit RawMessage(const ofxMidiEventArgs& args) {
    if (args.bytes != nullptr && args.size > 0) {
      bytes_ = args.bytes;
      size_ = args.size;
    } else {
      rebuilt_[0] = static_cast<unsigned char>((args.status & 0xF0) | ((args.channel - 1) & 0x0F));
      rebuilt_[1] = static_cast<unsigned char>(args.byteOne);
      rebuilt_[2] = static_cast<unsigned char>(args.byteTwo);
      bytes_ = rebuilt_;
      size_ = sizeof rebuilt_;
    }
    const unsigned char first = bytes_[0];
    isChannelMessage_ = first >= 0x80 && first < 0xF0;
    form_ = &formOf(first);
  }
  RawMessage(const RawMessage&) = delete;
  RawMessage& operator=(const RawMessage&) = delete;

  const Form& form() const { return *form_; }
  bool isChannelMessage() const { return isChannelMessage_; }
  // 1 to 16, for a channel message.
  int channel() const { return (bytes_[0] & 0x0F) + 1; }
  // Data byte 1 or 2; 0 when the message is too short to hold it.
  int data(std::size_t index) const { return index < size_ ? bytes_[index] : 0; }
  // The pitch bend's value in 1/8192: lsb + 128 * msb - 8192.
  int bend() const { return data(1) + 128 * data(2) - 8192; }
  const unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  const Form& formOf(unsigned char first) const {
    switch (first & 0xF0) {
      case 0x80: return kNoteOff;
      case 0x90: return data(2) == 0 ? kNoteOff : kNoteOn;
      case 0xA0: return kPolyPressure;
      case 0xB0: return kControlChange;
      case 0xC0: return kProgram;
      case 0xD0: return kChannelPressure;
      case 0xE0: return kPitchBend;
      default: break;
    }
    switch (first) {
      case 0xF0: return kSysEx;
      case 0xF8: return kClock;
      case 0xFA: return kStart;
      case 0xFB: return kContinue;
      case 0xFC: return kStop;
      default: return kSystem;  // other system messages, and no status byte at all
    }
  }

  const unsigned char* bytes_;
  std::size_t size_;
  unsigned char rebuilt_[3];
  bool isChannelMessage_;
  const Form* form_;
};

// The pitch bend's float32 value.
float bendValue(int bend) { return bend / 8192.0f; }

// Writes "%f" of bend / 8192 exactly as snprintf writes it. The value has at
// most 13 binary places, so in millionths it is bend * 15625 / 128 exactly;
// that is rounded to the nearest, ties to even, as printf rounds.
char* putBend(char* out, int bend) {
  if (bend < 0) *out++ = '-';
  const unsigned long scaled = static_cast<unsigned long>(bend < 0 ? -bend : bend) * 15625ul;
  unsigned long millionths = scaled >> 7;
  const unsigned long rest = scaled & 127ul;
  if (rest > 64 || (rest == 64 && (millionths & 1) != 0)) ++millionths;
  // The whole part of a bend from two bytes is at most 3.
  out = Texts::put(out, Texts::get().decimal[millionths / 1000000]);
  *out++ = '.';
  unsigned long fraction = millionths % 1000000;
  for (int digit = 5; digit >= 0; --digit) {
    out[digit] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + 6;
}

// Writes " xx" for each byte, stopping at `end`.
char* putHexBytes(char* out, char* end, const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size && out < end; ++i) {
    const char piece[3] = {' ', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
    const std::size_t room = std::min<std::size_t>(sizeof piece, static_cast<std::size_t>(end - out));
    out = Texts::put(out, piece, room);
  }
  return out;
}

}  // namespace

const char* TramontelTypedFormat::name() const noexcept { return "typed"; }

bool TramontelTypedFormat::accepts(const ofxMidiEventArgs& args, int channelFilter) const noexcept {
  const RawMessage raw(args);
  if (channelFilter == 0) return true;
  return raw.isChannelMessage() && raw.channel() == channelFilter;
}

void TramontelTypedFormat::build(const ofxMidiEventArgs& args, ofxOscMessage& message) const {
  const RawMessage raw(args);
  const Form& form = raw.form();
  message.address.assign(form.address, form.addressLength);
  if (raw.isChannelMessage()) message.addIntArg(raw.channel());
  switch (form.arguments) {
    case Form::kNothing:
      break;
    case Form::kDataAndValue:
      message.addIntArg(raw.data(1));
      message.addFloatArg(raw.data(2) / 127.0f);
      break;
    case Form::kData:
      message.addIntArg(raw.data(1));
      break;
    case Form::kValue:
      message.addFloatArg(raw.data(1) / 127.0f);
      break;
    case Form::kBend:
      message.addFloatArg(bendValue(raw.bend()));
      break;
    case Form::kBlob:
      message.addBlobArg(raw.bytes(), raw.size());
      break;
  }
}

int TramontelTypedFormat::writeText(const ofxMidiEventArgs& args, char* text) const noexcept {
  const RawMessage raw(args);
  const Form& form = raw.form();
  const Texts& texts = Texts::get();
  // Every form but a blob is at most 19 + 3 + 4 + 10 characters long.
  char* out = Texts::put(text, form.address, form.addressLength);
  if (raw.isChannelMessage()) {
    *out++ = ' ';
    out = Texts::put(out, texts.decimal[raw.channel()]);
  }
  switch (form.arguments) {
    case Form::kNothing:
      break;
    case Form::kDataAndValue:
      *out++ = ' ';
      out = Texts::put(out, texts.decimal[raw.data(1)]);
      *out++ = ' ';
      out = Texts::put(out, texts.sixPlaces[raw.data(2)]);
      break;
    case Form::kData:
      *out++ = ' ';
      out = Texts::put(out, texts.decimal[raw.data(1)]);
      break;
    case Form::kValue:
      *out++ = ' ';
      out = Texts::put(out, texts.sixPlaces[raw.data(1)]);
      break;
    case Form::kBend:
      *out++ = ' ';
      out = putBend(out, raw.bend());
      break;
    case Form::kBlob:
      out = putHexBytes(out, text + kTextSize - 1, raw.bytes(), raw.size());
      break;
  }
  *out = '\0';
  return static_cast<int>(out - text);
}
