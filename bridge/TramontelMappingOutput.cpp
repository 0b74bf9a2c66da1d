/*
 * Builds outgoing OSC messages in reusable slots and renders them, either into an ofxOscMessage or
 * as display text. add() opens a message, then its address and arguments are appended piece by
 * piece. Both renderers stop at argumentCount_, because entries past it are leftovers from earlier
 * messages.
 */
#include "TramontelMappingOutput.h"

#include "ofEscapeControls.h"
#include "ofxOscMessage.h"

#include <cstdio>
#include <cstring>

TramontelMappingOutput::Message& TramontelMappingOutput::add() {
  // A slot is created only when all existing ones are in use. Growing the vector may move the
  // messages, so a reference from an earlier add() must not be used after the next one.
  if (count_ == messages_.size()) messages_.emplace_back();
  Message& message = messages_[count_++];
  message.address_.clear();
  message.argumentCount_ = 0;
  message.toHost_.clear();
  message.toPort_ = 0;
  return message;
}

void TramontelMappingOutput::appendText(Message& message, const char* text, std::size_t length) {
  message.address_.append(text, length);
}

void TramontelMappingOutput::appendNumber(Message& message, long long number) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* out = end;
  const bool negative = number < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest long long,
  // whose signed negation would overflow. Its 19 digits and sign fit the 24 bytes.
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number);
  // Digits are written backwards from the end of the buffer: 120 stores 0, then 2, then 1. Testing
  // after the first digit makes zero come out as "0".
  do {
    *--out = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) *--out = '-';
  message.address_.append(out, static_cast<std::size_t>(end - out));
}

// A reused argument keeps its old fields, and the callers set only the type and the field that
// goes with it. Readers must therefore go by the type.
TramontelMappingOutput::Argument& TramontelMappingOutput::nextArgument(Message& message) {
  if (message.argumentCount_ == message.arguments_.size()) message.arguments_.emplace_back();
  return message.arguments_[message.argumentCount_++];
}

void TramontelMappingOutput::addInt(Message& message, std::int32_t value) {
  Argument& argument = nextArgument(message);
  argument.type = Argument::Type::int32;
  argument.int32 = value;
}

void TramontelMappingOutput::addFloat(Message& message, float value) {
  Argument& argument = nextArgument(message);
  argument.type = Argument::Type::float32;
  argument.float32 = value;
}

void TramontelMappingOutput::addString(Message& message, const std::string& value) {
  Argument& argument = nextArgument(message);
  argument.type = Argument::Type::string;
  argument.string.assign(value);
}

void TramontelMappingOutput::setDestination(Message& message, const std::string& host, int port) {
  message.toHost_.assign(host);
  message.toPort_ = port;
}

void TramontelMappingOutput::Message::writeTo(ofxOscMessage& message) const {
  message.clear();
  message.address.assign(address_);
  for (std::size_t i = 0; i < argumentCount_; ++i) {
    const Argument& argument = arguments_[i];
    switch (argument.type) {
      case Argument::Type::int32: message.addIntArg(argument.int32); break;
      case Argument::Type::float32: message.addFloatArg(argument.float32); break;
      case Argument::Type::string: message.addStringArg(argument.string); break;
    }
  }
}

int TramontelMappingOutput::Message::writeText(char* text, std::size_t size) const {
  if (size == 0) return 0;
  std::size_t length = 0;
  const auto put = [text, size, &length](const char* piece, std::size_t pieceLength) {
    // One byte stays reserved for the terminator, so length never passes size - 1 and the
    // subtraction cannot wrap. With size 8, "/note/60" is cut to "/note/6" and later pieces copy
    // nothing.
    const std::size_t room = size - 1 - length;
    const std::size_t taken = pieceLength < room ? pieceLength : room;
    std::memcpy(text + length, piece, taken);
    length += taken;
  };
  // An address holds printable characters only (it is valid OSC).
  put(address_.data(), address_.size());
  for (std::size_t i = 0; i < argumentCount_; ++i) {
    const Argument& argument = arguments_[i];
    char number[32];
    int numberLength = 0;
    switch (argument.type) {
      case Argument::Type::int32:
        numberLength = std::snprintf(number, sizeof number, " %d", static_cast<int>(argument.int32));
        put(number, static_cast<std::size_t>(numberLength));
        break;
      case Argument::Type::float32:
        numberLength = std::snprintf(number, sizeof number, " %g", static_cast<double>(argument.float32));
        put(number, static_cast<std::size_t>(numberLength));
        break;
      case Argument::Type::string: {
        const std::string shown = " \"" + ofEscapeControls(argument.string) + "\"";
        put(shown.data(), shown.size());
        break;
      }
    }
  }
  text[length] = '\0';
  return static_cast<int>(length);
}
