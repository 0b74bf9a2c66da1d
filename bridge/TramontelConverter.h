#pragma once

#include "ofxMidiListener.h"
#include "ofxOscSender.h"

#include <atomic>
#include <cstddef>
#include <mutex>

class ofxMidiIn;
class ofxMidiOut;

// The bridge itself: turns every MIDI event of its input that passes the
// channel filter into one "/midi" OSC message (channel, first data byte,
// second data byte / 127) and sends it at once, then records the message's
// text for the status window and logs one console line.
//
// Owns one MIDI input and one MIDI output (the output is opened and never
// written to) and the OSC sender. Threads:
// - main thread: construction, setMidi(), setOsc(), getLastMessage(),
//   destruction;
// - the MIDI library's thread: newMidiMessage(), from the moment setMidi()
//   opens the input until the destructor has deleted it.
//
// Calling order: construct, setMidi() once, setOsc() once, then
// getLastMessage() once per frame; the destructor at the end.
class TramontelConverter : public ofxMidiListener {
 public:
  // Creates the MIDI port objects, closed, with this converter registered as
  // the input's listener. No destination yet.
  TramontelConverter();
  // Deletes the input first (no event arrives afterwards), then the output,
  // then closes the OSC socket.
  ~TramontelConverter() override;
  TramontelConverter(const TramontelConverter&) = delete;
  TramontelConverter& operator=(const TramontelConverter&) = delete;

  // Stores the channel filter (0 passes every channel, 1 to 16 only that
  // one), picks the preferred MIDI device and opens the input and output on
  // its port number. A MIDI library error is reported in one console line and
  // the bridge runs on without MIDI input. Main thread.
  void setMidi(int channel);

  // Points the sender at `host`:`port`. Events arriving meanwhile wait for the
  // new socket. A socket error is reported in one console line and the bridge
  // runs on without sending. Main thread.
  void setOsc(const char* host, int port);

  // Copies the last message text (at most 127 characters and the terminating
  // zero) into `text`, which must have room for 128 bytes, and returns whether
  // a message has been sent since the previous call, clearing that condition.
  // The copy and the condition are taken as one unit; the call never waits on
  // a send. Main thread.
  bool getLastMessage(char* text);

  // Converts, sends, records and logs one MIDI event. MIDI library thread.
  void newMidiMessage(ofxMidiEventArgs& args) override;

  static constexpr int kTextSize = 128;

  // The message text "/midi %d %d %f" of channel, byteOne and byteTwo / 127
  // (in single precision), written into `text` (room for kTextSize bytes),
  // cut to 127 characters; returns its length. Byte for byte what snprintf
  // writes, for every input; channels 1 to 16 and data bytes 0 to 255 (all
  // a MIDI input delivers) take a fast way over tables.
  static int formatText(char* text, int channel, int byteOne, int byteTwo);

  // The console line "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n"
  // of channel, byteOne, byteTwo, byteTwo / 127 and `text`, written into
  // `line` of `size` bytes; returns the length snprintf would return (the
  // line is complete only when that is below `size`). Byte for byte what
  // snprintf writes, for every input; fast like formatText().
  static int formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                        const char* text);

 protected:
  // Step 1 of an event: whether the channel filter lets it through.
  bool accepts(const ofxMidiEventArgs& args) const;
  // Steps 2 to 4 of an accepted event: the "/midi" message built and sent.
  void send(const ofxMidiEventArgs& args);

 private:
  ofxMidiOut* midiOut;
  ofxMidiIn* midiIn;
  // Channel filter; written before the input opens, read by every event.
  std::atomic<int> midiChannel;
  int midiPort;
  // Guarded by senderMutex: setOsc() replaces the socket under it and every
  // send holds it, so no send ever meets a socket being replaced.
  ofxOscSender sender;
  std::mutex senderMutex;
  // Guarded by textMutex, which is held only to copy 128 bytes in or out.
  bool hasNewMessage;
  char lastMessage[kTextSize];
  std::mutex textMutex;
};
