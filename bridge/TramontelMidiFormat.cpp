/*
 * Writes a MIDI event twice in the same form, as OSC arguments to be sent and as text to be shown.
 * build() and writeText() take the same three values and divide the last by 127, so the text
 * matches what is sent.
 */
#include "TramontelMidiFormat.h"

#include "TramontelNumberTexts.h"
#include "ofxMidiEventArgs.h"
#include "ofxOscMessage.h"

#include <cstdio>

const char* TramontelMidiFormat::name() const noexcept { return "midi"; }

bool TramontelMidiFormat::accepts(const ofxMidiEventArgs& args, int channelFilter) const noexcept {
  return channelFilter == 0 || channelFilter == args.channel;
}

void TramontelMidiFormat::build(const ofxMidiEventArgs& args, ofxOscMessage& message) const {
  message.address.assign("/midi", 5);
  // Arguments are appended, so `message` has to come in without any, and their order here is the
  // order the receiver reads.
  message.addIntArg(args.channel);
  message.addIntArg(args.byteOne);
  message.addFloatArg(args.byteTwo / 127.0f);
}

int TramontelMidiFormat::writeText(const ofxMidiEventArgs& args, char* text) const noexcept {
  return formatText(text, args.channel, args.byteOne, args.byteTwo);
}

int TramontelMidiFormat::formatText(char* text, int channel, int byteOne, int byteTwo) noexcept {
  using Texts = TramontelNumberTexts;
  // The values index the tables below, so one outside them, negative ones included, has to go
  // through snprintf.
  if (!Texts::covers(channel) || !Texts::covers(byteOne) || !Texts::covers(byteTwo)) {
    // snprintf returns the length the whole text would have had, hence the limit before it is used
    // as an index.
    int length = snprintf(text, kTextSize, "/midi %d %d %f", channel, byteOne, byteTwo / 127.0f);
    if (length < 0) length = 0;
    if (length >= kTextSize) length = kTextSize - 1;
    text[length] = '\0';
    return length;
  }
  // At most 6 + 3 + 1 + 3 + 1 + 8 characters: always fits.
  const Texts& texts = Texts::get();
  char* out = Texts::put(text, "/midi ");
  out = Texts::put(out, texts.decimal[channel]);
  *out++ = ' ';
  out = Texts::put(out, texts.decimal[byteOne]);
  *out++ = ' ';
  // Channel 1 with bytes 60 and 64 gives "/midi 1 60 0.503937", length 19.
  out = Texts::put(out, texts.sixPlaces[byteTwo]);
  *out = '\0';
  return static_cast<int>(out - text);
}
