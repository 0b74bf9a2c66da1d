#pragma once

#include "TramontelControlStates.h"
#include "TramontelDestinations.h"
#include "TramontelMappingOutput.h"
#include "TramontelMidiFormat.h"
#include "TramontelOscFormat.h"
#include "TramontelTypedFormat.h"
#include "ofxMidiListener.h"
#include "ofxOscHostLookup.h"
#include "ofxOscMessage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ofxMidiDevices;
class TramontelMappings;

// The bridge itself: turns every MIDI event of its input that passes the
// channel filter into one OSC message of the chosen format ("/midi" with
// channel, first data byte and second data byte / 127 by default, see
// TramontelMidiFormat; or an address per kind of MIDI message, see
// TramontelTypedFormat) and sends it at once, then records the message's text
// for the status window and logs one console line. A message that could not
// be sent is neither recorded nor logged as sent: one console line says why.
// With mapping rules in force (setMappings()), a message they take is sent
// as their OSC messages instead, each recorded and logged the same way.
//
// It listens to the program's MIDI devices (ofxMidiDevices, which follow
// each device as it is unplugged and plugged in again). Owns the OSC
// destinations (TramontelDestinations: the first one and the further ones,
// each with its sender and its host lookup) and one object of each format.
// Threads (see TramontelThreads.h):
// - main thread: construction, setMidi(), setOsc(), setMoreDestinations(),
//   retryLookup(), setFormat(), setEchoFilter(), setOwnInput(), getLastMessage(),
//   destruction;
// - MIDI delivery threads (each device's own thread, or the MIDI library's
//   for a lone message): newMidiMessage(), on several at once with several
//   devices, while a device it listens to has an input open (the devices
//   must be closed before this object is destroyed);
// - any thread: hostResolves(), destinationCount(), destinationTroubles(),
//   setDeviceInAddress(), setDropsUnmapped().
//
// Calling order: construct, setMidi(), setOsc() and setFormat(), then open
// the device; getLastMessage() once per frame; close the device, then the
// destructor. setMidi(), setOsc() and setFormat() may be called again at any
// time, for settings read anew.
class TramontelConverter : public ofxMidiListener {
 public:
  // No destination yet.
  TramontelConverter();
  // Closes the OSC sockets. The MIDI devices it listens to are closed first.
  ~TramontelConverter() override;
  TramontelConverter(const TramontelConverter&) = delete;
  TramontelConverter& operator=(const TramontelConverter&) = delete;

  // Stores the channel filter (0 passes every channel, 1 to 16 only that
  // one): the next event meets it. Called before the device opens, and again
  // for settings read anew. Main thread.
  void setMidi(int channel);

  // False while the host of the last setOsc() does not resolve (messages go
  // to 0.0.0.0); true again once a later lookup resolves it. Any thread.
  bool hostResolves() const;

  // Points the sender at `host`:`port` and returns at once. A name is looked
  // up on a thread of its own (ofxOscHostLookup), which may take seconds
  // with a slow name server: meanwhile every event goes to the previous
  // destination (or, the first time, is not sent). Then the new destination
  // takes over between two events; no event is lost or sent twice by the
  // switch. A name that does not resolve is sent to as 0.0.0.0 and looked up
  // again in the background, after pauses growing from 2 s to a minute,
  // until it resolves; the destination then switches to it, with one console
  // line. A socket error (or a port outside 1 to 65535) is reported in one
  // console line, and the bridge runs on without sending until the next
  // setOsc(). Main thread; calls do not overlap.
  void setOsc(const char* host, int port);

  // Looks the host of the last setOsc() up again now, when it has not
  // resolved yet (else does nothing): for a moment when the network may
  // have come up, such as the settings file being saved or touched. Never
  // waits. Main thread.
  void retryLookup();

  // The further destinations, from the OSC_MORE_DESTINATIONS setting (see
  // TramontelDestinations::set()): each gets every message too, after the
  // first one (setOsc()). Empty (the default until the first call): the
  // first destination alone. Main thread.
  void setMoreDestinations(const std::string& setting);

  // How many destinations there are: the first one and the further ones.
  // Any thread.
  std::size_t destinationCount() const { return destinations.count(); }
  // The destinations in trouble, the first one ("host:port" as given to
  // setOsc()) first (see TramontelDestination::troubleOf()). Any thread;
  // waits at most for one send.
  std::vector<TramontelDestinations::Trouble> destinationTroubles() const;

  // Chooses the format of the messages from now on by its name, as the
  // OSC_FORMAT setting gives it: "midi" (the default until the first call)
  // or "typed".
  // Case and blanks around the name do not matter. Any other name is
  // reported in one console line and gives "midi"; the result is then false.
  // Main thread, at any time: each event is made wholly in the format that
  // was chosen when it arrived. `formatName` must not be null.
  bool setFormat(const char* formatName);
  // The name of the format chosen ("midi" or "typed"). Any thread.
  const char* formatName() const { return currentFormat().name(); }

  // Copies the last message text (at most 127 characters and the terminating
  // zero) into `text`, which must have room for 128 bytes, and returns whether
  // a message has been sent since the previous call, clearing that condition.
  // The copy and the condition are taken as one unit; the call never waits on
  // a send. Main thread.
  bool getLastMessage(char* text);

  // From now on, a message from the controller that repeats what the return
  // path wrote to it less than `windowMicros` before (the same control with
  // the same value, see TramontelControlState::isEcho) is not sent: motor
  // faders and some buttons echo what they are sent, and the OSC software
  // would hear its own message back. The state is the one in `states` of
  // the delivering device (TramontelControlStates::keyOf() with `devices`;
  // key "" without them). `states` null or `windowMicros` 0: off (the
  // default). `states` and `devices` must outlive the devices' inputs. Main
  // thread.
  void setEchoFilter(const TramontelControlStates* states, std::int64_t windowMicros,
                     const ofxMidiDevices* devices = nullptr);
  // Where the return path receives OSC (port 0: nowhere): a destination
  // that would reach it is skipped (TramontelDestinations::setOwnInput()).
  // Main thread.
  void setOwnInput(const std::string& address, int port) { destinations.setOwnInput(address, port); }
  // Whether the first destination is skipped so. Any thread.
  bool firstIsOwnInput() const { return destinations.firstIsOwnInput(); }

  // From now on, whether the alias of the device that delivered a message
  // (ofxMidiEventArgs::device) goes into its address, after "/midi":
  // "/midi/nanokontrol2" in the "/midi" form, "/midi/nanokontrol2/cc" in
  // the typed one (and so into its text). Off by default. Any thread.
  void setDeviceInAddress(bool on) { deviceInAddress.store(on, std::memory_order_relaxed); }

  // From now on, the mapping rules in force in `mappings` turn the MIDI
  // messages they take into their OSC messages (TramontelMappings::fromMidi(),
  // in file order), each sent to every destination, or with `to=` to that
  // destination alone (never to another host), each recorded and logged as
  // a message of the format is; the format's message of those messages is
  // not sent. Null (the default): no rules. `mappings` must outlive the
  // devices' inputs. Main thread.
  void setMappings(TramontelMappings* mappings) { mappingRules.store(mappings, std::memory_order_release); }
  // From now on, whether a message that no rule takes is not sent at all
  // (OSC_UNMAPPED drop) rather than in the format's form (the default).
  // Any thread.
  void setDropsUnmapped(bool drops) { dropsUnmapped.store(drops, std::memory_order_relaxed); }
  // Whether one of the destinations is at `host`:`port`, as a `to=` names
  // it. Main thread.
  bool isDestination(const std::string& host, int port) const { return destinations.has(host, port); }

  // Converts, sends, records and logs one MIDI event. MIDI delivery
  // threads; with several devices, their threads at once.
  void newMidiMessage(ofxMidiEventArgs& args) override;

  static constexpr int kTextSize = TramontelOscFormat::kTextSize;

 protected:
  // The lookup of the destination's host; tests give it a resolver of
  // their own (ofxOscHostLookup::setResolver()) to stand for a slow or
  // absent name server.
  ofxOscHostLookup& hostLookup() { return destinations.first().hostLookup(); }
  // The format chosen by the last setFormat(); an event takes it once and
  // uses it for all its steps. Any thread.
  const TramontelOscFormat& currentFormat() const;
  // Step 1 of an event: whether the channel filter lets it through.
  bool accepts(const TramontelOscFormat& format, const ofxMidiEventArgs& args) const;
  // Room for the reason why a message was not sent.
  static constexpr std::size_t kReasonSize = TramontelDestination::kReasonSize;
  // Steps 2 to 4 of an accepted event: its message built and sent. True when
  // the datagram went out; otherwise `whyNot` (kReasonSize bytes) says why not.
  bool send(const TramontelOscFormat& format, const ofxMidiEventArgs& args, char* whyNot);

 private:
  // Channel filter; written by setMidi(), read by every event.
  std::atomic<int> midiChannel;
  // The echo filter; written by setEchoFilter(), read by every event.
  std::atomic<const TramontelControlStates*> echoStates{nullptr};
  std::atomic<const ofxMidiDevices*> echoDevices{nullptr};
  std::atomic<std::int64_t> echoWindowMicros{0};
  // Written by setDeviceInAddress(), read by every event.
  std::atomic<bool> deviceInAddress{false};
  // Written by setMappings() and setDropsUnmapped(), read by every event.
  std::atomic<TramontelMappings*> mappingRules{nullptr};
  std::atomic<bool> dropsUnmapped{false};
  // Sends the messages of the rules in `output`, records and logs each.
  void sendMapped(const ofxMidiEventArgs& args, const TramontelMappingOutput& output);
  // Builds a message with `build` and sends it to every destination, or to
  // `toHost`:`toPort` alone when `toHost` is not empty; as send().
  template <class Build>
  bool sendBuilt(Build&& build, const std::string& toHost, int toPort, char* whyNot);
  // Records `text` (of `length` characters) as the last message sent, for
  // the window.
  void record(const char* text, int length);
  // Writes the console line of `args` sent as `text`, or not sent for
  // `whyNot` when that is not null.
  void writeLine(const ofxMidiEventArgs& args, const char* text, const char* whyNot);
  // "/midi", which every address starts with.
  static constexpr int kAddressRoot = 5;
  // The alias that goes into the address of `args`'s message, or null.
  const char* addressDevice(const ofxMidiEventArgs& args) const;
  // Puts "/<device>" into `text` (of `length` characters, room for
  // kTextSize bytes) after "/midi", cutting the end to fit; returns the new
  // length.
  static int insertDevice(char* text, int length, const char* device);

  // The formats, alive as long as the converter; `chosenFormat` points at the
  // one chosen. Written by setFormat() on the main thread, read by every event.
  const TramontelMidiFormat midiFormat;
  const TramontelTypedFormat typedFormat;
  std::atomic<const TramontelOscFormat*> chosenFormat;
  // Guarded by textMutex, which is held only to copy 128 bytes in or out.
  bool hasNewMessage;
  char lastMessage[kTextSize];
  std::mutex textMutex;
  // The first destination and the further ones, and the message being
  // sent; each destination guards its own sender.
  TramontelDestinations destinations;
};
