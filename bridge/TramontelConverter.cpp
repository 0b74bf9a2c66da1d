#include "TramontelConverter.h"

#include "ofxMidiIn.h"
#include "ofxMidiOut.h"
#include "ofxOscMessage.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {
struct TextTables;
const TextTables& textTables();
}  // namespace

TramontelConverter::TramontelConverter()
    : midiOut(nullptr), midiIn(nullptr), midiChannel(0), midiPort(0), hasNewMessage(false) {
  midiOut = new ofxMidiOut();
  midiOut->setVerbose(false);
  midiIn = new ofxMidiIn();
  midiIn->addListener(this);
  midiIn->setVerbose(false);
  memset(lastMessage, 0, sizeof(lastMessage));
  snprintf(lastMessage, sizeof(lastMessage), "%s", "/no messages yet");
  // Fill the formatting tables now, on the main thread, rather than in the
  // first MIDI event's callback.
  textTables();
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

namespace {

// Decimal and fixed-point texts of every value a MIDI input can deliver,
// made once by snprintf itself, so the fast formatting writes exactly what
// snprintf writes.
struct TextTables {
  struct Piece {
    unsigned char length;
    char text[15];
  };
  Piece decimal[256];   // "%d" of 0..255
  Piece sixPlaces[256]; // "%f" of b / 127.0f, b = 0..255
  Piece twoPlaces[256]; // "%.2f" of b / 127.0f

  TextTables() {
    for (int b = 0; b < 256; ++b) {
      const float value = b / 127.0f;
      fill(decimal[b], snprintf(decimal[b].text, sizeof decimal[b].text, "%d", b));
      fill(sixPlaces[b], snprintf(sixPlaces[b].text, sizeof sixPlaces[b].text, "%f", value));
      fill(twoPlaces[b], snprintf(twoPlaces[b].text, sizeof twoPlaces[b].text, "%.2f", value));
    }
  }

  static void fill(Piece& piece, int length) {
    assert(length > 0 && length < static_cast<int>(sizeof piece.text));
    piece.length = static_cast<unsigned char>(length);
  }
};

const TextTables& textTables() {
  static const TextTables tables;
  return tables;
}

bool inTables(int channel, int byteOne, int byteTwo) {
  return channel >= 0 && channel < 256 && byteOne >= 0 && byteOne < 256 && byteTwo >= 0 && byteTwo < 256;
}

char* put(char* out, const char* text, std::size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

template <std::size_t N>
char* put(char* out, const char (&literal)[N]) {
  return put(out, literal, N - 1);
}

char* put(char* out, const TextTables::Piece& piece) { return put(out, piece.text, piece.length); }

}  // namespace

int TramontelConverter::formatText(char* text, int channel, int byteOne, int byteTwo) {
  if (!inTables(channel, byteOne, byteTwo)) {
    int length = snprintf(text, kTextSize, "/midi %d %d %f", channel, byteOne, byteTwo / 127.0f);
    if (length < 0) length = 0;
    if (length >= kTextSize) length = kTextSize - 1;
    text[length] = '\0';
    return length;
  }
  // At most 6 + 3 + 1 + 3 + 1 + 8 characters: always fits.
  const TextTables& tables = textTables();
  char* out = put(text, "/midi ");
  out = put(out, tables.decimal[channel]);
  *out++ = ' ';
  out = put(out, tables.decimal[byteOne]);
  *out++ = ' ';
  out = put(out, tables.sixPlaces[byteTwo]);
  *out = '\0';
  return static_cast<int>(out - text);
}

int TramontelConverter::formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                                   const char* text) {
  const std::size_t textLength = std::strlen(text);
  // The longest fast line: the fixed characters, three numbers of 3 digits,
  // the value's 4 characters and the text.
  constexpr std::size_t kFixed = sizeof("MIDI IN ch[] note[] = [] prog[] >> OSC []\n") - 1 + 3 * 3 + 4;
  if (!inTables(channel, byteOne, byteTwo) || kFixed + textLength >= size) {
    return snprintf(line, size, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", channel, byteOne,
                    byteTwo, byteTwo / 127.0f, text);
  }
  const TextTables& tables = textTables();
  char* out = put(line, "MIDI IN ch[");
  out = put(out, tables.decimal[channel]);
  out = put(out, "] note[");
  out = put(out, tables.decimal[byteOne]);
  out = put(out, "] = [");
  out = put(out, tables.decimal[byteTwo]);
  out = put(out, "] prog[");
  out = put(out, tables.twoPlaces[byteTwo]);
  out = put(out, "] >> OSC [");
  out = put(out, text, textLength);
  out = put(out, "]\n");
  *out = '\0';
  return static_cast<int>(out - line);
}

bool TramontelConverter::accepts(const ofxMidiEventArgs& args) const {
  const int channel = midiChannel.load(std::memory_order_relaxed);
  return channel == 0 || channel == args.channel;
}

void TramontelConverter::send(const ofxMidiEventArgs& args) {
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
}

void TramontelConverter::newMidiMessage(ofxMidiEventArgs& args) {
  if (!accepts(args)) return;
  send(args);

  char text[kTextSize];
  const int length = formatText(text, args.channel, args.byteOne, args.byteTwo);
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
