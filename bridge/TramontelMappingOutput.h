#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ofxOscMessage;

// The OSC messages that the mapping rules made of one MIDI message, in the
// order they go out: each an address, its arguments and, for a rule with
// `to=`, the one destination it goes to.
//
// Reusable storage: clear() forgets the messages but keeps every string and
// list it grew, so that once it has held as many messages, arguments and
// characters as an event needs, filling it allocates nothing.
//
// Owns its texts; one thread at a time (the MIDI thread that fills it and
// sends its messages).
class TramontelMappingOutput {
 public:
  struct Argument {
    enum class Type : std::uint8_t { int32, float32, string };
    Type type = Type::int32;
    std::int32_t int32 = 0;
    float float32 = 0.0f;
    std::string string;
  };

  class Message {
   public:
    // A valid OSC 1.0 address.
    const std::string& address() const { return address_; }
    std::size_t argumentCount() const { return argumentCount_; }
    const Argument& argument(std::size_t index) const { return arguments_[index]; }
    // Empty when the message goes to every destination.
    const std::string& toHost() const { return toHost_; }
    int toPort() const { return toPort_; }

    // Makes `message` this one: its address and arguments (ofxOscMessage
    // allocates for string arguments only).
    void writeTo(ofxOscMessage& message) const;
    // The message's text for the window and the console line: its address
    // and arguments, blank-separated (an int32 in decimal, a float32 in
    // its shortest %g form, a string in double quotes, control characters
    // escaped), in `text` of `size` bytes, cut to fit and zero-terminated.
    // Returns its length.
    int writeText(char* text, std::size_t size) const;

   private:
    friend class TramontelMappingOutput;
    std::string address_;
    std::vector<Argument> arguments_;
    std::size_t argumentCount_ = 0;
    std::string toHost_;
    int toPort_ = 0;
  };

  std::size_t size() const { return count_; }
  const Message& operator[](std::size_t index) const { return messages_[index]; }

  // Forgets the messages, keeps the storage.
  void clear() { count_ = 0; }
  // A new message at the end, with no address, argument or destination.
  Message& add();
  // Appends to the address of `message`.
  static void appendText(Message& message, const char* text, std::size_t length);
  static void appendNumber(Message& message, long long number);
  // Appends an argument to `message`.
  static void addInt(Message& message, std::int32_t value);
  static void addFloat(Message& message, float value);
  static void addString(Message& message, const std::string& value);
  static void setDestination(Message& message, const std::string& host, int port);

 private:
  static Argument& nextArgument(Message& message);

  std::vector<Message> messages_;
  std::size_t count_ = 0;
};
