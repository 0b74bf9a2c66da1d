/*
 * Builds, reads, copies and releases the argument objects of one message. The add methods all go
 * through append(), which builds the object in an inline slot or on the heap and notes the choice
 * in inSlot; clear() reads those notes to pick the matching way to destroy it. Each getter
 * compares getArgType() with the type it wants before its static_cast, because arg() itself checks
 * neither range nor type. copy() appends through the same add methods, so a duplicate gets its own
 * objects.
 */
#include "ofxOscMessage.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "ofxOscArgBlob.h"
#include "ofxOscArgString.h"

namespace {

// Truncation toward zero with a defined result for every float: a plain cast
// of NaN or of a value outside the int32 range is undefined behaviour.
std::int32_t truncateToInt32(float value) {
  // NaN compares false with everything, so it would pass both range tests below and reach the
  // cast.
  if (std::isnan(value)) {
    return 0;
  }
  // -2^31 is exact in float; 2^31 is the first float above INT32_MAX.
  if (value < -2147483648.0f) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= 2147483648.0f) {
    return std::numeric_limits<std::int32_t>::max();
  }
  // Only values from -2^31 up to just below 2^31 get here, so the cast is defined: 2.9 gives 2 and
  // -2.9 gives -2.
  return static_cast<std::int32_t>(value);
}

}  // namespace

ofxOscMessage::~ofxOscMessage() { clear(); }

void ofxOscMessage::clear() {
  // Runs before the count, pointers and bits are reset, since it needs all three to find and
  // release the arguments.
  for (int i = 0; i < numArgs; ++i) {
    ofxOscArg* argument = &arg(i);
    // For an int, a string and a float, inSlot is binary 101: arguments 0 and 2 are destroyed in
    // place, argument 1 is deleted. Later positions have no bit, hence the index test first.
    if (i < kInlineArgs && (inSlot & (1u << i)) != 0) {
      // The slot's memory is part of the message, so only the destructor runs; delete would free
      // memory that new never allocated.
      argument->~ofxOscArg();
    } else {
      delete argument;
    }
  }
  for (ofxOscArg*& argument : firstArgs) argument = nullptr;
  moreArgs.clear();
  numArgs = 0;
  // append() only ever sets bits. A stale one would make a later heap argument in that position be
  // destroyed in place and its memory leak.
  inSlot = 0;
  address.clear();
}

int ofxOscMessage::getNumArgs() const { return numArgs; }

ofxOscArgType ofxOscMessage::getArgType(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    std::fprintf(stderr, "ofxOscMessage::getArgType: index %d out of bounds\n", index);
    return OFXOSC_TYPE_INDEXOUTOFBOUNDS;
  }
  return arg(index).getType();
}

void ofxOscMessage::addIntArg(int value) { append<ofxOscArgInt32>(value); }

void ofxOscMessage::addFloatArg(float value) { append<ofxOscArgFloat>(value); }

void ofxOscMessage::addStringArg(std::string value) { append<ofxOscArgString>(std::move(value)); }

void ofxOscMessage::addBlobArg(const void* data, std::size_t size) { append<ofxOscArgBlob>(data, size); }

// The count goes up last, so when an allocation or constructor throws, the message still holds
// exactly its earlier arguments.
template <class Arg, class... Values>
void ofxOscMessage::append(Values&&... values) {
  static_assert(std::is_base_of<ofxOscArg, Arg>::value, "arguments derive from ofxOscArg");
  constexpr bool fitsSlot = sizeof(Arg) <= kSlotSize && alignof(Arg) <= alignof(Slot);
  if (numArgs < kInlineArgs) {
    // Decided at compile time for each Arg, so placement new is not even compiled for a type too
    // large or too strictly aligned for a slot.
    if constexpr (fitsSlot) {
      firstArgs[numArgs] = new (slots[numArgs].bytes) Arg(std::forward<Values>(values)...);
      inSlot |= 1u << numArgs;
    } else {
      firstArgs[numArgs] = new Arg(std::forward<Values>(values)...);
    }
  } else {
    // The unique_ptr keeps ownership until push_back() has succeeded; if growing the vector
    // throws, the new argument is freed rather than leaked.
    auto argument = std::make_unique<Arg>(std::forward<Values>(values)...);
    moreArgs.push_back(argument.get());
    argument.release();
  }
  ++numArgs;
}

std::int32_t ofxOscMessage::getArgAsInt32(int index) const {
  if (getArgType(index) == OFXOSC_TYPE_INT32) {
    return static_cast<const ofxOscArgInt32&>(arg(index)).value;
  }
  if (getArgType(index) == OFXOSC_TYPE_FLOAT) {
    std::fprintf(stderr, "ofxOscMessage:getArgAsInt32: warning: converting float to int32 for argument %i\n",
                 index);
    // For example, 3.9 yields 3 and 3e9 yields INT32_MAX.
    return truncateToInt32(static_cast<const ofxOscArgFloat&>(arg(index)).value);
  }
  std::fprintf(stderr, "ofxOscMessage:getArgAsInt32: error: argument %i is not a number\n", index);
  return 0;
}

float ofxOscMessage::getArgAsFloat(int index) const {
  if (getArgType(index) == OFXOSC_TYPE_FLOAT) {
    return static_cast<const ofxOscArgFloat&>(arg(index)).value;
  }
  if (getArgType(index) == OFXOSC_TYPE_INT32) {
    std::fprintf(stderr, "ofxOscMessage:getArgAsFloat: warning: converting int32 to float for argument %i\n",
                 index);
    // A float holds every integer only up to 2^24; beyond that the value may be rounded, as
    // 16777217 becomes 16777216.
    return static_cast<float>(static_cast<const ofxOscArgInt32&>(arg(index)).value);
  }
  std::fprintf(stderr, "ofxOscMessage:getArgAsFloat: error: argument %i is not a number\n", index);
  return 0.0f;
}

std::string ofxOscMessage::getArgAsString(int index) const {
  if (getArgType(index) == OFXOSC_TYPE_STRING) {
    return static_cast<const ofxOscArgString&>(arg(index)).value;
  }
  // Large enough for any float in "%f" (FLT_MAX takes 47 characters).
  char text[64];
  if (getArgType(index) == OFXOSC_TYPE_FLOAT) {
    std::fprintf(stderr, "ofxOscMessage:getArgAsString: warning: converting float to string for argument %i\n",
                 index);
    // "%f" writes six decimals, so 0.5 becomes "0.500000".
    std::snprintf(text, sizeof text, "%f", static_cast<const ofxOscArgFloat&>(arg(index)).value);
    return text;
  }
  if (getArgType(index) == OFXOSC_TYPE_INT32) {
    std::fprintf(stderr, "ofxOscMessage:getArgAsString: warning: converting int32 to string for argument %i\n",
                 index);
    std::snprintf(text, sizeof text, "%i", static_cast<const ofxOscArgInt32&>(arg(index)).value);
    return text;
  }
  std::fprintf(stderr, "ofxOscMessage:getArgAsString: error: argument %i is not a string\n", index);
  return std::string();
}

std::vector<unsigned char> ofxOscMessage::getArgAsBlob(int index) const {
  if (getArgType(index) == OFXOSC_TYPE_BLOB) {
    return static_cast<const ofxOscArgBlob&>(arg(index)).value;
  }
  std::fprintf(stderr, "ofxOscMessage:getArgAsBlob: error: argument %i is not a blob\n", index);
  return std::vector<unsigned char>();
}

ofxOscMessage& ofxOscMessage::copy(const ofxOscMessage& other) {
  address = other.address;
  remoteHost = other.remoteHost;
  remotePort = other.remotePort;
  // Counted before appending, so copying a message into itself ends.
  const int count = other.getNumArgs();
  // Looks up other.arg(i) afresh on each pass, because in a self-copy the appends may reallocate
  // moreArgs.
  for (int i = 0; i < count; ++i) {
    // Choosing by the stored type means the getters below always match, so they neither convert
    // nor print warnings.
    switch (other.arg(i).getType()) {
      case OFXOSC_TYPE_INT32:
        addIntArg(other.getArgAsInt32(i));
        break;
      case OFXOSC_TYPE_FLOAT:
        addFloatArg(other.getArgAsFloat(i));
        break;
      case OFXOSC_TYPE_STRING:
        addStringArg(other.getArgAsString(i));
        break;
      case OFXOSC_TYPE_BLOB: {
        // The bytes stay where they are while the copy is appended, also
        // when copying a message into itself.
        const std::vector<unsigned char>& bytes = static_cast<const ofxOscArgBlob&>(other.arg(i)).value;
        addBlobArg(bytes.data(), bytes.size());
        break;
      }
      default:
        assert(false && "bad argument type");
        break;
    }
  }
  return *this;
}
