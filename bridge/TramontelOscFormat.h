#pragma once

#include <cstddef>

struct ofxMidiEventArgs;
class ofxOscMessage;

// One way of turning a MIDI event into an OSC message: which events the
// channel filter lets through, the message that is sent, and the message's
// text for the status window and the console line. The converter holds one
// object of each format and uses the one the OSC_FORMAT setting names.
//
// Implementations hold no state that changes after construction: one object
// serves every event, on any thread, also on several threads at once.
class TramontelOscFormat {
 public:
  // Room for a message text: at most 127 characters and the zero.
  static constexpr int kTextSize = 128;

  virtual ~TramontelOscFormat();

  // The format's name as the OSC_FORMAT setting gives it, in lower case.
  virtual const char* name() const noexcept = 0;

  // Whether the event passes the channel filter `channelFilter` (0: every
  // channel, else only that channel).
  virtual bool accepts(const ofxMidiEventArgs& args, int channelFilter) const noexcept = 0;

  // Sets the address of `message`, which has no arguments, and appends the
  // event's arguments. Throws std::bad_alloc only when memory runs out.
  virtual void build(const ofxMidiEventArgs& args, ofxOscMessage& message) const = 0;

  // Writes the text of the event's message (address and arguments) into
  // `text`, which has room for kTextSize bytes, cut to 127 characters and
  // zero-terminated; returns its length.
  virtual int writeText(const ofxMidiEventArgs& args, char* text) const noexcept = 0;

  // The console line "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n"
  // of channel, byteOne, byteTwo, byteTwo / 127 (single precision) and
  // `text`, written into `line` of `size` bytes; returns the length snprintf
  // would return (the line is complete only when that is below `size`). Byte
  // for byte what snprintf writes, for every input; channels and data bytes
  // of 0 to 255 (all a MIDI input delivers) take a fast way over tables.
  static int formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                        const char* text) noexcept;

 protected:
  // Builds the number tables (see TramontelNumberTexts), so that the first
  // event does not. Main thread, like the converter that owns the format.
  TramontelOscFormat();
  TramontelOscFormat(const TramontelOscFormat&) = delete;
  TramontelOscFormat& operator=(const TramontelOscFormat&) = delete;
};
