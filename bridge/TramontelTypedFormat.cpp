#include "TramontelTypedFormat.h"

#include "TramontelMessageKinds.h"
#include "TramontelNumberTexts.h"
#include "ofxMidiEventArgs.h"
#include "ofxOscMessage.h"

#include <algorithm>
#include <cstddef>

namespace {

using Texts = TramontelNumberTexts;

using Kinds = TramontelMessageKinds;
using Kind = TramontelMessageKinds::Kind;
using Data = TramontelMessageKinds::Data;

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
    kind_ = &Kinds::ofStatus(first);
    // A note on without velocity is a note off.
    if (kind_->status == 0x90 && data(2) == 0) kind_ = &Kinds::ofStatus(0x80);
  }
  RawMessage(const RawMessage&) = delete;
  RawMessage& operator=(const RawMessage&) = delete;

  const Kind& kind() const { return *kind_; }
  bool isChannelMessage() const { return isChannelMessage_; }
  // 1 to 16, for a channel message.
  int channel() const { return (bytes_[0] & 0x0F) + 1; }
  // Data byte 1 or 2; 0 when the message is too short to hold it.
  int data(std::size_t index) const { return index < size_ ? bytes_[index] : 0; }
  // The pitch bend's 14 bits: lsb + 128 * msb.
  int rawBend() const { return data(1) + 128 * data(2); }
  const unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  unsigned char rebuilt_[3];
  bool isChannelMessage_;
  const Kind* kind_;
};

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
  const Kind& kind = raw.kind();
  message.address.assign(kind.address, kind.addressLength);
  if (raw.isChannelMessage()) message.addIntArg(raw.channel());
  switch (kind.data) {
    case Data::kNone:
      break;
    case Data::kDataAndValue:
      message.addIntArg(raw.data(1));
      message.addFloatArg(Kinds::valueOf(raw.data(2)));
      break;
    case Data::kData:
      message.addIntArg(raw.data(1));
      break;
    case Data::kValue:
      message.addFloatArg(Kinds::valueOf(raw.data(1)));
      break;
    case Data::kBend:
      message.addFloatArg(Kinds::bendOf(raw.rawBend()));
      break;
    case Data::kBlob:
      message.addBlobArg(raw.bytes(), raw.size());
      break;
  }
}

int TramontelTypedFormat::writeText(const ofxMidiEventArgs& args, char* text) const noexcept {
  const RawMessage raw(args);
  const Kind& kind = raw.kind();
  const Texts& texts = Texts::get();
  // Every kind but a blob is at most 19 + 3 + 4 + 10 characters long.
  char* out = Texts::put(text, kind.address, kind.addressLength);
  if (raw.isChannelMessage()) {
    *out++ = ' ';
    out = Texts::put(out, texts.decimal[raw.channel()]);
  }
  switch (kind.data) {
    case Data::kNone:
      break;
    case Data::kDataAndValue:
      *out++ = ' ';
      out = Texts::put(out, texts.decimal[raw.data(1)]);
      *out++ = ' ';
      out = Texts::put(out, texts.sixPlaces[raw.data(2)]);
      break;
    case Data::kData:
      *out++ = ' ';
      out = Texts::put(out, texts.decimal[raw.data(1)]);
      break;
    case Data::kValue:
      *out++ = ' ';
      out = Texts::put(out, texts.sixPlaces[raw.data(1)]);
      break;
    case Data::kBend:
      *out++ = ' ';
      out = putBend(out, raw.rawBend() - 8192);
      break;
    case Data::kBlob:
      out = putHexBytes(out, text + kTextSize - 1, raw.bytes(), raw.size());
      break;
  }
  *out = '\0';
  return static_cast<int>(out - text);
}
