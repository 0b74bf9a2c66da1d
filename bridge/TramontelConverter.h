#pragma once

#include "TramontelMidiFormat.h"
#include "TramontelOscFormat.h"
#include "TramontelTypedFormat.h"
#include "ofxMidiDevice.h"
#include "ofxMidiListener.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

// The bridge itself: turns every MIDI event of its input that passes the
// channel filter into one OSC message of the chosen format ("/midi" with
// channel, first data byte and second data byte / 127 by default, see
// TramontelMidiFormat; or an address per kind of MIDI message, see
// TramontelTypedFormat) and sends it at once, then records the message's text
// for the status window and logs one console line.
//
// Owns its MIDI device (an input and an output, the output opened and never
// written to; ofxMidiDevice follows the device as it is unplugged and
// plugged in again), the OSC sender and one object of each format. Threads:
// - main thread: construction, setMidi(), setChannel(), setMidiDevice(),
//   setOsc(), setFormat(), getLastMessage(), destruction;
// - the MIDI library's thread: newMidiMessage(), from the moment setMidi()
//   opens the input until the destructor has closed it;
// - any thread: midiStatus(), midiStatusChanges(), hostResolves().
//
// Calling order: construct, setMidi() once, setOsc() and setFormat(), then
// getLastMessage() once per frame; the destructor at the end. setOsc() and
// setFormat() may be called again at any time, for settings read anew.
class TramontelConverter : public ofxMidiListener {
 public:
  // No MIDI device open yet (this converter will be the listener of every
  // input its device opens), no destination.
  TramontelConverter();
  // Closes the MIDI input first (no event arrives afterwards), then the
  // output, then the OSC socket.
  ~TramontelConverter() override;
  TramontelConverter(const TramontelConverter&) = delete;
  TramontelConverter& operator=(const TramontelConverter&) = delete;

  // Stores the channel filter (0 passes every channel, 1 to 16 only that
  // one), chooses the MIDI device (the first input whose name contains
  // `wantedName` in any case, else a preferred model, else the first real
  // source), opens its input and output and from then on follows it as it
  // comes and goes. MIDI library errors are reported on the console; the
  // bridge runs on and opens the device once it can. Main thread, once.
  void setMidi(int channel, const std::string& wantedName = std::string());

  // Changes the channel filter; the next event meets it. Main thread.
  void setChannel(int channel);

  // Chooses the MIDI device again for `wantedName` (empty: the usual
  // choice), switching when the choice changes. Main thread, after setMidi().
  void setMidiDevice(const std::string& wantedName);

  // The MIDI device in use, or why there is none; and a count that grows at
  // every change of it (one atomic load). Any thread.
  ofxMidiDevice::Status midiStatus() const;
  unsigned int midiStatusChanges() const;

  // False while the host of the last setOsc() does not resolve (messages go
  // to 0.0.0.0). Any thread.
  bool hostResolves() const;

  // Points the sender at `host`:`port`. The name is looked up and the socket
  // made without holding up events, which may take seconds with a slow name
  // server: meanwhile every event goes to the previous destination (or, the
  // first time, is not sent). Then the new destination takes over between
  // two events; no event is lost or sent twice by the switch. A socket error
  // is reported in one console line, and the bridge runs on without sending
  // until the next setOsc(). Main thread; calls do not overlap.
  void setOsc(const char* host, int port);

  // Chooses the format of the messages from now on by its name, as the
  // OSC_FORMAT setting gives it: "midi" (the default until the first call)
  // or "typed".
  // Case and blanks around the name do not matter. Any other name is
  // reported in one console line and gives "midi"; the result is then false.
  // Main thread, at any time: each event is made wholly in the format that
  // was chosen when it arrived. `formatName` must not be null.
  bool setFormat(const char* formatName);

  // Copies the last message text (at most 127 characters and the terminating
  // zero) into `text`, which must have room for 128 bytes, and returns whether
  // a message has been sent since the previous call, clearing that condition.
  // The copy and the condition are taken as one unit; the call never waits on
  // a send. Main thread.
  bool getLastMessage(char* text);

  // Converts, sends, records and logs one MIDI event. MIDI library thread.
  void newMidiMessage(ofxMidiEventArgs& args) override;

  static constexpr int kTextSize = TramontelOscFormat::kTextSize;

  // The "/midi" message text: TramontelMidiFormat::formatText().
  static int formatText(char* text, int channel, int byteOne, int byteTwo);

  // The console line of every format: TramontelOscFormat::formatLine().
  static int formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                        const char* text);

 protected:
  // Gives `fresh`, a sender no other thread knows, the destination
  // `host`:`port` (ofxOscSender::setup(), which looks the name up and may
  // throw). setOsc() calls it without holding any lock; tests override it to
  // stand for a slow name server.
  virtual void setUpSender(ofxOscSender& fresh, const std::string& host, int port);
  // The format chosen by the last setFormat(); an event takes it once and
  // uses it for all its steps. Any thread.
  const TramontelOscFormat& currentFormat() const;
  // Step 1 of an event: whether the channel filter lets it through.
  bool accepts(const TramontelOscFormat& format, const ofxMidiEventArgs& args) const;
  // Steps 2 to 4 of an accepted event: its message built and sent.
  void send(const TramontelOscFormat& format, const ofxMidiEventArgs& args);

 private:
  // Channel filter; written by setMidi() before the input opens and by
  // setChannel(), read by every event.
  std::atomic<int> midiChannel;
  // Whether the destination's host resolves; written by setOsc().
  std::atomic<bool> destinationResolves{true};
  // Guarded by senderMutex: every send holds it, and setOsc() swaps a sender
  // set up beforehand into place under it, so no send ever meets a socket
  // being replaced and none waits for a name lookup.
  ofxOscSender sender;
  // The message being sent, guarded by senderMutex like the sender; kept
  // from event to event so that an address longer than a string holds
  // without the heap keeps its storage.
  ofxOscMessage outgoing;
  std::mutex senderMutex;
  // The formats, alive as long as the converter; `chosenFormat` points at the
  // one chosen. Written by setFormat() on the main thread, read by every event.
  const TramontelMidiFormat midiFormat;
  const TramontelTypedFormat typedFormat;
  std::atomic<const TramontelOscFormat*> chosenFormat;
  // Guarded by textMutex, which is held only to copy 128 bytes in or out.
  bool hasNewMessage;
  char lastMessage[kTextSize];
  std::mutex textMutex;
  // Declared last, so it is destroyed first: its input delivers to
  // newMidiMessage(), which uses every member above.
  ofxMidiDevice midiDevice;
};
