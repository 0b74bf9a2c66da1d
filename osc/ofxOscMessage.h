#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ofxOscArg.h"
#include "ofxOscArgFloat.h"
#include "ofxOscArgInt32.h"

// One OSC message in memory: an address and an ordered list of typed
// arguments (int32, float, string, blob), plus, for a received message, the host
// and port it came from.
//
// Owns its argument objects: the first kInlineArgs int32 and float arguments
// live inside the message itself (a "/midi" message is built without any
// heap allocation), the others on the heap. Not synchronised: one thread at a time uses a
// message (the receiver hands messages across threads only through its
// locked queue). Never copied by value; copy() is the only duplication.
//
// The typed getters never fail: an index without an argument or a type
// mismatch prints a line on standard error and yields a default result.
class ofxOscMessage {
 public:
  // Empty address, no arguments, empty remote host, remote port 0.
  ofxOscMessage() = default;
  ofxOscMessage(const ofxOscMessage&) = delete;
  ofxOscMessage& operator=(const ofxOscMessage&) = delete;
  // Releases every argument.
  ~ofxOscMessage();

  // Deletes every argument and empties the address. The remote host and
  // port stay as they are.
  void clear();

  // Number of arguments.
  int getNumArgs() const;

  // Type code of argument `index`. For an index outside 0..getNumArgs()-1
  // prints "ofxOscMessage::getArgType: index %d out of bounds\n" on standard
  // error and returns OFXOSC_TYPE_INDEXOUTOFBOUNDS.
  ofxOscArgType getArgType(int index) const;

  // Append one argument holding `value`. No limit on the count.
  void addIntArg(int value);
  void addFloatArg(float value);
  void addStringArg(std::string value);
  // Appends a blob argument holding a copy of the `size` bytes at `data`
  // (`data` may be null when `size` is 0). A blob longer than the sender's
  // packet limit can be held but not sent.
  void addBlobArg(const void* data, std::size_t size);

  // Argument `index` as int32: an int32 as it is; a float truncated toward
  // zero with a warning on standard error (NaN gives 0, values outside the
  // int32 range saturate at INT32_MIN / INT32_MAX); anything else 0 with an
  // error line. Each type test calls getArgType() once, so a bad index
  // prints its out-of-bounds line twice before the error line.
  std::int32_t getArgAsInt32(int index) const;

  // Argument `index` as float: a float as it is; an int32 converted with a
  // warning on standard error; anything else 0.0 with an error line. A bad
  // index prints its out-of-bounds line twice before the error line.
  float getArgAsFloat(int index) const;

  // Argument `index` as a new string: a string as it is; a float formatted
  // with "%f" or an int32 with "%i", each with a warning on standard error;
  // anything else (a blob included) the empty string with an error line. A
  // bad index prints its out-of-bounds line three times before the error
  // line.
  std::string getArgAsString(int index) const;

  // Argument `index` as a copy of a blob's bytes; anything else gives an
  // empty vector and "ofxOscMessage:getArgAsBlob: error: argument %i is not
  // a blob\n" on standard error (after one out-of-bounds line for a bad
  // index). No conversion is made from the other types.
  std::vector<unsigned char> getArgAsBlob(int index) const;

  // Takes the address, remote host and remote port of `other` and appends a
  // duplicate of each of its arguments, in order, after those already here
  // (callers normally copy into an empty message). Prints nothing. Copying a
  // message into itself duplicates its arguments once. Returns *this.
  ofxOscMessage& copy(const ofxOscMessage& other);

  // OSC address pattern, for example "/midi". Empty on construction.
  std::string address;

 private:
  static constexpr int kInlineArgs = 4;
  static constexpr std::size_t kSlotSize =
      sizeof(ofxOscArgInt32) > sizeof(ofxOscArgFloat) ? sizeof(ofxOscArgInt32) : sizeof(ofxOscArgFloat);
  // Room for one int32 or float argument object.
  struct Slot {
    alignas(ofxOscArgInt32) alignas(ofxOscArgFloat) unsigned char bytes[kSlotSize];
  };

  // Appends a new Arg made from `values`: in slot getNumArgs() when that is
  // one of the inline slots and Arg fits, else on the heap.
  template <class Arg, class... Values>
  void append(Values&&... values);

  // Argument `index`, which must exist.
  ofxOscArg& arg(int index) const {
    return *(index < kInlineArgs ? firstArgs[index] : moreArgs[static_cast<std::size_t>(index - kInlineArgs)]);
  }

  // The arguments in order: the first kInlineArgs in firstArgs, the rest in
  // moreArgs. Each one owned by this message; bit i of inSlot tells that
  // argument i was built in slots[i] (destroyed in place), else it was
  // allocated with new (deleted).
  int numArgs = 0;
  unsigned inSlot = 0;
  ofxOscArg* firstArgs[kInlineArgs] = {};
  std::vector<ofxOscArg*> moreArgs;
  Slot slots[kInlineArgs];

 public:
  // For a received message: the sender's IPv4 address as dotted decimal.
  std::string remoteHost;
  // For a received message: the sender's UDP port. Meaningless otherwise.
  std::int32_t remotePort = 0;
};
