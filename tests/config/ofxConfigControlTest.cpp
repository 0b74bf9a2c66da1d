// MIDI control and OSC mirroring of parameters, with the OSC switches turned
// on by the tests (the program never turns them on).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "OscTestSupport.h"
#include "TramontelConfig.h"
#include "ofCoreEvents.h"

namespace {

using configtest::ConsoleCapture;
using Config = configtest::Exposed<TramontelConfig>;
using osctest::LoopbackSocket;

// Sets the channel and the two data bytes and leaves the other fields as the type sets them up.
// The second byte is the raw 0 to 127 value, so 100 reaches the registry as 100/127 = 0.787.
ofxMidiEventArgs midiEvent(int channel, int byteOne, int byteTwo) {
  ofxMidiEventArgs args;
  args.channel = channel;
  args.byteOne = byteOne;
  args.byteTwo = byteTwo;
  return args;
}

// The console line of one MIDI message handed to the registry.
std::string lineFor(ofxConfig& config, ofxMidiEventArgs args) {
  ConsoleCapture console;
  config.newMidiMessage(args);
  return console.stop();
}

// Builds a message in the order that expectParamMessage checks: channel as an integer, kind as
// text, number as a float. A kind starting with "P" makes the number a prog, a share of the range
// between the limits; another kind makes it a plain value. The number is a float even for an
// integer parameter such as OSC_PORT.
std::unique_ptr<ofxOscMessage> paramMessage(const std::string& address, int channel, const std::string& kind,
                                            float number) {
  auto message = std::make_unique<ofxOscMessage>();
  message->address = address;
  message->addIntArg(channel);
  message->addStringArg(kind);
  message->addFloatArg(number);
  return message;
}

// The value here is already scaled to 0..1, unlike the data byte of midiEvent. A 0.5 sent to
// MIDI_CHANNEL with limits 1..10 gives 1 + 0.5 * 9 = 5.5.
std::unique_ptr<ofxOscMessage> midiMessage(int channel, int note, float value) {
  auto message = std::make_unique<ofxOscMessage>();
  message->address = "/midi";
  message->addIntArg(channel);
  message->addIntArg(note);
  message->addFloatArg(value);
  return message;
}

// One datagram: a bundle holding `messages` in order.
std::string bundleOf(const std::vector<std::unique_ptr<ofxOscMessage>>& messages) {
  // The stream writes into this local buffer and does not own it, so the bytes have to be copied
  // out before the function returns. The size also bounds what one bundle can hold.
  char buffer[4096];
  osc::OutboundPacketStream stream(buffer, sizeof buffer);
  // Used just to encode: it is never set up with a host, so nothing goes out on the network.
  ofxOscSender encoder;
  stream << osc::BeginBundleImmediate;
  for (const auto& message : messages) encoder.appendMessage(*message, stream);
  stream << osc::EndBundle;
  // The size is passed along because OSC data contains zero bytes; building the string from the
  // pointer alone would stop at the first of them.
  return std::string(stream.Data(), stream.Size());
}

// Hands one datagram to the registry's receiver as its listening thread
// would, so that all its messages are queued before the next frame.
void deliver(Config& config, const std::string& datagram) {
  // The endpoint merely fills the parameter for the sender's address. No socket takes part, so the
  // messages are queued by the time the call returns.
  config.receiver.ProcessPacket(datagram.data(), static_cast<int>(datagram.size()),
                                IpEndpointName("127.0.0.1", 9000));
}

// One frame of the framework: the update event runs the registry's handler.
void frame() {
  ofEventArgs args;
  // Listeners run inside this call, on the calling thread, so a test can check the registry as
  // soon as frame() returns.
  ofNotifyEvent(ofEvents().update, args);
}

// The message in a datagram the registry sent.
std::unique_ptr<ofxOscMessage> decode(const std::string& datagram) {
  // This receiver is never set up on a port; it parses the datagram handed to it and queues what
  // it finds.
  ofxOscReceiver decoder;
  decoder.ProcessPacket(datagram.data(), static_cast<int>(datagram.size()), IpEndpointName("127.0.0.1", 9000));
  auto message = std::make_unique<ofxOscMessage>();
  // The move is needed because a conditional expression would otherwise have to copy the
  // unique_ptr, which cannot be copied. Null tells the caller that the datagram held no message.
  return decoder.getNextMessage(message.get()) ? std::move(message) : nullptr;
}

// Expects `datagram` to carry the parameter message (address, channel, kind, number).
void expectParamMessage(const std::string& datagram, const std::string& address, int channel,
                        const std::string& kind, float number) {
  const auto message = decode(datagram);
  // A failing ASSERT leaves just this helper and not the calling test, but it does keep the lines
  // below from using a null message.
  ASSERT_NE(nullptr, message) << "no message arrived";
  EXPECT_EQ(address, message->address);
  // The count is asserted before the arguments are read by index, so a shorter message is reported
  // rather than read past its end.
  ASSERT_EQ(3, message->getNumArgs());
  EXPECT_EQ(OFXOSC_TYPE_INT32, message->getArgType(0));
  EXPECT_EQ(OFXOSC_TYPE_STRING, message->getArgType(1));
  EXPECT_EQ(OFXOSC_TYPE_FLOAT, message->getArgType(2));
  EXPECT_EQ(channel, message->getArgAsInt32(0));
  EXPECT_EQ(kind, message->getArgAsString(1));
  // Compares within a few float steps, which lets callers write a rounded number: 4149.606 stands
  // for 1000 + 100/127 * 4000 = 4149.6063.
  EXPECT_FLOAT_EQ(number, message->getArgAsFloat(2));
}

TEST(ConfigMidiControl, UnassignedMessagesAreLoggedAndChangeNothing) {
  Config config;
  // The arguments are parameter id, channel within the parameter, and note. With one note
  // assigned, the registry has something to compare the incoming note 7 with and still must not
  // match.
  config.setMidiNote(0, 1, 8);  // another note
  EXPECT_EQ("MIDI IN ch[1] note[7] = [0.79] >> unassigned\n", lineFor(config, midiEvent(1, 7, 100)));
  // A timing clock: one byte, data fields left at 0.
  EXPECT_EQ("MIDI IN ch[9] note[0] = [0.00] >> unassigned\n", lineFor(config, midiEvent(9, 0, 0)));
  // Unassigned channels (-1) never match, whatever note comes in.
  EXPECT_EQ("MIDI IN ch[1] note[-1] = [0.50] >> unassigned\n",
            ([&] { ConsoleCapture c; config.parseMidiMessage(1, -1, 0.5f); return c.stop(); })());
  EXPECT_EQ(1, config.getInt(0));
  EXPECT_EQ(1122, config.getInt(2));
}

TEST(ConfigMidiControl, AssignedChannelTakesTheScaledValueOnAnyMidiChannel) {
  // The assignment names a note but no MIDI channel, so messages on channels 1 and 5 both have to
  // match. A new registry per round makes sure the second result is not left over from the first.
  for (int midiChannel : {1, 5}) {
    SCOPED_TRACE(midiChannel);
    Config config;
    config.setMidiNote(2, 0, 7);
    EXPECT_EQ("MIDI IN ch[" + std::to_string(midiChannel) +
                  "] note[7] = [0.79] >> CFG id[2/0] = [4149.606] (OSC_PORT)\n",
              lineFor(config, midiEvent(midiChannel, 7, 100)));
    const ofxConfigChannel port = config.getChannel(2, 0);
    // 100/127 is 0.7874, and 1000 + 0.7874 * 4000 is 4149.606. The channel keeps the fraction,
    // while getInt() below cuts it off to 4149.
    EXPECT_NEAR(0.787, port.prog, 1e-3);
    EXPECT_NEAR(4149.606, port.value, 1e-3);
    // MIDI updates prog and value together but does not switch the channel to prog mode, so it is
    // still mirrored and saved as a value.
    EXPECT_FALSE(port.isProg);
    EXPECT_EQ(4149, config.getInt(2));
  }
}

TEST(ConfigMidiControl, OnlyTheFirstChannelOfANoteIsDriven) {
  Config config;
  config.setMidiNote(2, 0, 7);
  config.setMidiNote(0, 0, 7);  // lower id: found first
  EXPECT_EQ("MIDI IN ch[1] note[7] = [0.79] >> CFG id[0/0] = [8.087] (MIDI_CHANNEL)\n",
            lineFor(config, midiEvent(1, 7, 100)));
  // The search ends at the first match, id 0, which gets 1 + 0.7874 * 9 = 8.087. The port keeps
  // its default although it was assigned the same note earlier.
  EXPECT_EQ(1122, config.getInt(2));
}

TEST(ConfigOscMirroring, ChangesGoOutAsValuesOrProgsAndTextsStayHome) {
  LoopbackSocket peer;
  Config config;
  ConsoleCapture console;
  ASSERT_TRUE(config.startOscSend("127.0.0.1", peer.port()));

  // The sender is already started, so this change has to reach the peer as a datagram without a
  // further call.
  config.set(2, 0, 1500);
  expectParamMessage(peer.receive(), "/OSC_PORT", 0, "V", 1500);

  // Text changes are not mirrored: the next datagram is the port's again.
  config.set(1, 0, 5);
  config.set(1, "elsewhere", false);
  config.setMidiNote(2, 0, 7);
  ofxMidiEventArgs controlChange = midiEvent(1, 7, 100);
  config.newMidiMessage(controlChange);
  // Datagrams are read in the order they came. Had one of the two text changes been sent, it would
  // be read here first and fail the address check.
  expectParamMessage(peer.receive(), "/OSC_PORT", 0, "V", 4149.606f);

  // A channel in prog mode sends its prog.
  configtest::TempFolder folder;
  configtest::writeWholeFile(folder.file("p.cfg"), "OSC_PORT:P0.5\n");
  config.readFile(folder.file("p.cfg").c_str());
  // Reading the file must send one datagram for this line, although the marker applies to the
  // three channels: a second one would be read by the next check in place of MIDI_CHANNEL.
  expectParamMessage(peer.receive(), "/OSC_PORT", 0, "P", 0.5f);

  // Switched off, nothing goes out; switched on again, the next change does.
  config.oscSendEnabled = false;
  // The value 3 must be neither sent nor kept for later; otherwise the last check would read it
  // before the 4.
  config.set(0, 0, 3);
  config.oscSendEnabled = true;
  config.set(0, 0, 4);
  expectParamMessage(peer.receive(), "/MIDI_CHANNEL", 0, "V", 4);
}

TEST(ConfigOscMirroring, SenderThatCannotStartLeavesTheSwitchOff) {
  Config config;
  ConsoleCapture console;
  // Port numbers end at 65535, so 70000 makes the setup fail without depending on the network.
  EXPECT_FALSE(config.startOscSend("127.0.0.1", 70000));
  EXPECT_NE(std::string::npos, console.stop().find("ofxConfig: OSC sender to [127.0.0.1:70000] not set up"));
  EXPECT_FALSE(config.oscSendEnabled);
}

TEST(ConfigOscMirroring, ControlCharactersOfAHostAreEscaped) {
  Config config;
  ConsoleCapture console;
  EXPECT_FALSE(config.startOscSend("local\rhost\n", 70000));
  const std::string text = console.stop();
  // Searching backwards from position 0 can match only there, so this checks that the text starts
  // with the line. What follows the last bracket is left open, as it is the reason of the failure.
  EXPECT_EQ(0u, text.rfind("ofxConfig: OSC sender to [local\\rhost\\n:70000] not set up [", 0)) << text;
  // Only the carriage return is searched for, since a console line may end in a line feed of its
  // own.
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST(ConfigOscControl, ProgAndValueMessagesSetTheChannel) {
  Config config;
  config.oscReceiveEnabled = true;
  std::vector<std::unique_ptr<ofxOscMessage>> messages;
  messages.push_back(paramMessage("/OSC_PORT", 0, "P", 0.5f));
  deliver(config, bundleOf(messages));
  frame();
  // The prog 0.5 gives 1000 + 0.5 * 4000 = 3000. These numbers have exact float forms, so they are
  // compared without a tolerance.
  EXPECT_EQ(3000.0f, config.getChannel(2, 0).value);
  EXPECT_EQ(0.5f, config.getChannel(2, 0).prog);
  EXPECT_EQ("OSC TO OSC_PORT=3000.000", config.getStatusText());

  // Without this the second bundle would start with the prog message again, and that one would use
  // up the frame.
  messages.clear();
  messages.push_back(paramMessage("/OSC_PORT", 0, "Value", 1500));  // not "P...": a value
  deliver(config, bundleOf(messages));
  frame();
  EXPECT_EQ(1500.0f, config.getChannel(2, 0).value);
  // A value message also works out the prog: (1500 - 1000) / 4000 = 0.125.
  EXPECT_EQ(0.125f, config.getChannel(2, 0).prog);
  EXPECT_EQ("OSC TO OSC_PORT=1500.000", config.getStatusText());
}

TEST(ConfigOscControl, OneParameterMessagePerFrame) {
  Config config;
  config.oscReceiveEnabled = true;
  std::vector<std::unique_ptr<ofxOscMessage>> messages;
  messages.push_back(paramMessage("/OSC_PORT", 0, "V", 1500));
  messages.push_back(paramMessage("/MIDI_CHANNEL", 0, "V", 5));
  // Both messages are queued before the first frame, so the wait of the second one comes from the
  // frame's limit and not from a late arrival.
  deliver(config, bundleOf(messages));
  frame();
  EXPECT_EQ(1500, config.getInt(2));
  EXPECT_EQ(1, config.getInt(0)) << "the second waits for the next frame";
  frame();
  EXPECT_EQ(5, config.getInt(0));
  EXPECT_EQ("OSC TO MIDI_CHANNEL=5.000", config.getStatusText());
}

TEST(ConfigOscControl, MidiUnknownNamesAndBadChannelsDoNotCountTowardTheFrame) {
  Config config;
  config.oscReceiveEnabled = true;
  config.setMidiNote(0, 0, 7);
  std::vector<std::unique_ptr<ofxOscMessage>> messages;
  messages.push_back(midiMessage(1, 7, 0.5f));
  messages.push_back(midiMessage(2, 8, 0.25f));
  messages.push_back(paramMessage("/NO_SUCH_PARAMETER", 0, "V", 1));
  messages.push_back(paramMessage("/OSC_PORT", 3, "V", 1500));   // beyond the record
  messages.push_back(paramMessage("/OSC_PORT", -1, "P", 0.5f));  // before it
  // The sixth message in the queue is the first that sets a parameter by name. It is applied in
  // the same frame, which shows that the five before it were taken out without ending the frame.
  messages.push_back(paramMessage("/OSC_PORT", 0, "V", 2000));
  deliver(config, bundleOf(messages));
  ConsoleCapture console;
  frame();
  // The whole text is compared, so the lines must come in queue order and the unknown name must
  // print nothing.
  EXPECT_EQ(
      "MIDI IN ch[1] note[7] = [0.50] >> CFG id[0/0] = [5.500] (MIDI_CHANNEL)\n"
      "MIDI IN ch[2] note[8] = [0.25] >> unassigned\n"
      "ofxConfig: OSC [/OSC_PORT] with channel 3 dropped: channels are 0 to 2\n"
      "ofxConfig: OSC [/OSC_PORT] with channel -1 dropped: channels are 0 to 2\n",
      console.stop());
  EXPECT_EQ(2000, config.getInt(2));
  EXPECT_EQ(0.5f, config.getChannel(0, 0).prog);
  // The messages for channels 3 and -1 must not end up in a neighbouring channel of the port
  // either.
  for (int channel : {1, 2}) EXPECT_EQ(0.0f, config.getChannel(2, channel).value);
}

TEST(ConfigOscControl, NothingIsAppliedWhileTheSwitchIsOff) {
  Config config;
  std::vector<std::unique_ptr<ofxOscMessage>> messages;
  messages.push_back(paramMessage("/OSC_PORT", 0, "V", 1500));
  // The message goes straight into the receiver's queue, which works without a socket and with the
  // switch off. The frame then has to leave the queue alone rather than empty it.
  deliver(config, bundleOf(messages));
  frame();
  EXPECT_EQ(1122, config.getInt(2));
  config.oscReceiveEnabled = true;
  frame();
  EXPECT_EQ(1500, config.getInt(2)) << "the message waited in the queue";
}

TEST(ConfigOscControl, BothSwitchesOnOverRealSockets) {
  LoopbackSocket peer;
  Config config;
  ConsoleCapture console;
  ASSERT_TRUE(config.startOscSend("127.0.0.1", peer.port()));
  int listenPort = 0;
  // The port found by the probe is free again for a moment before the registry takes it, and
  // another process may get it first. Hence up to 20 attempts with a new port.
  for (int attempt = 0; attempt < 20 && listenPort == 0; ++attempt) {
    int candidate = 0;
    {
      // The inner block closes the probe's socket before startOscReceive() tries to bind the same
      // port.
      LoopbackSocket probe;
      candidate = probe.port();
    }
    if (config.startOscReceive(candidate)) listenPort = candidate;
  }
  ASSERT_NE(0, listenPort);
  EXPECT_TRUE(config.oscReceiveEnabled);

  ofxOscSender controller;
  controller.setup("127.0.0.1", listenPort);
  controller.sendMessage(*paramMessage("/OSC_PORT", 0, "P", 0.5f));
  // The datagram is queued by the receiver's own thread. A frame run before it arrives would find
  // an empty queue, and the checks below would fail.
  ASSERT_TRUE(osctest::eventually([&] { return config.receiver.hasWaitingMessages(); }));
  frame();
  EXPECT_EQ(3000, config.getInt(2));
  // Applied from a prog, mirrored back out as the value it gave.
  expectParamMessage(peer.receive(), "/OSC_PORT", 0, "V", 3000);
}

TEST(ConfigOscControl, FrameHandlerIsWithdrawnAtDestruction) {
  auto config = std::make_unique<Config>();
  config->oscReceiveEnabled = true;
  std::vector<std::unique_ptr<ofxOscMessage>> messages;
  messages.push_back(paramMessage("/OSC_PORT", 0, "V", 1500));
  // A message is waiting and the switch is on, so a handler that stayed registered would have work
  // to do on a destroyed object in the frame below.
  deliver(*config, bundleOf(messages));
  config.reset();
  frame();  // must not reach the destroyed registry
}

// The MIDI thread drives a channel and reads the list while the main thread
// declares, re-declares, reads and saves.
TEST(ConfigThreads, MidiThreadAndMainThreadShareTheRegistrySafely) {
  configtest::TempFolder folder;
  LoopbackSocket peer;
  Config config;
  ConsoleCapture console;
  config.setMidiNote(2, 0, 7);
  config.callbacksEnabled = true;
  ASSERT_TRUE(config.startOscSend("127.0.0.1", peer.port()));

  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread midiThread([&] {
    // Runs until the main thread is done and at least 200 messages have been handed over, so the
    // count checked at the end holds even when the main thread finishes first.
    for (int i = 0; !done || i < 200; ++i) {
      // Even rounds send note 7, which drives OSC_PORT; odd rounds send note 9, which the loop
      // below gives to some new parameters. The modulo keeps the data byte within 0 to 127.
      ofxMidiEventArgs args = midiEvent(1, i % 2 == 0 ? 7 : 9, i % 128);
      config.newMidiMessage(args);
      ++delivered;
    }
  });
  // The list grows while the other thread searches it. Ids divisible by 5 take note 9 and so are
  // driven as soon as they are assigned; note 200 is never sent.
  for (int id = 3; id < 300; ++id) {
    config.addInt(static_cast<short>(id), ("P" + std::to_string(id)).c_str(), id);
    config.setLimits(id, 0, 10);
    config.setMidiNote(id, 0, static_cast<short>(id % 5 == 0 ? 9 : 200));
    config.getString(2, false);
    config.getInt(2);
    if (id % 50 == 0) {
      // Happens at ids 50, 100, 150, 200 and 250. The limits and the note are set again after it,
      // and MIDI messages may arrive between these steps.
      config.addInt(2, "OSC_PORT", 1122);  // re-declared while driven
      config.setLimits(2, 1000, 5000);
      config.setMidiNote(2, 0, 7);
      config.saveFile(folder.file("t.cfg").c_str());
      config.readFile(folder.file("t.cfg").c_str());
    }
  }
  done = true;
  // Joined before the capture ends and the port is read, so no message is still being handled at
  // that point.
  midiThread.join();
  console.stop();
  EXPECT_GE(delivered.load(), 200);
  const ofxConfigChannel port = config.getChannel(2, 0);
  // The final value depends on how the threads interleaved, so just its range is checked: the
  // default 1122 and the scaled MIDI values both lie within 1000 to 5000.
  EXPECT_GE(port.value, 1000.0f);
  EXPECT_LE(port.value, 5000.0f);
}

}  // namespace
