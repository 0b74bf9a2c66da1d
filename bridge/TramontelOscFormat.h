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

  // Room for any console line of formatLine(): the fixed characters, three
  // numbers of at most 11 characters, a value of at most 13, a text of 127
  // and a reason of 95.
  static constexpr std::size_t kLineSize = 512;

  // The console line of an event, the one place that writes it: when it was
  // sent (`whyNot` null)
  //   "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n"
  // and when it was not
  //   "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC not sent [%s]: %s\n"
  // of channel, byteOne, byteTwo, byteTwo / 127 (single precision), `text`
  // and `whyNot`, written into `line` of `size` bytes; returns the length
  // snprintf would return (the line is complete only when that is below
  // `size`, as it always is in kLineSize bytes with a text of kTextSize and
  // a reason of at most 95 characters). Byte for byte what snprintf writes,
  // for every input; a sent event's channel and data bytes of 0 to 255 (all
  // a MIDI input delivers) take a fast way over tables.
  static int formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo, const char* text,
                        const char* whyNot = nullptr) noexcept;

 protected:
  // Builds the number tables (see TramontelNumberTexts), so that the first
  // event does not. Main thread, like the converter that owns the format.
  TramontelOscFormat();
  TramontelOscFormat(const TramontelOscFormat&) = delete;
  TramontelOscFormat& operator=(const TramontelOscFormat&) = delete;
};
