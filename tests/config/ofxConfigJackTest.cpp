// The registry reading a MIDI device on a real MIDI system: a private JACK
// server with virtual sources.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ConfigTestSupport.h"
#include "JackTestServer.h"
#include "TramontelConfig.h"
#include "VirtualMidiSource.h"
#include "ofxMidiDevice.h"

namespace {

using configtest::ConsoleCapture;

TEST(ConfigJack, RealMessagesAreLoggedAndDriveAssignedChannels) {
  JackTestServer server;
  VirtualMidiSource kontrol("nanoKONTROL2");
  ConsoleCapture console;
  TramontelConfig config;
  // Declared after the registry and so destroyed before it: the device never outlives the listener
  // it was given.
  ofxMidiDevice device(config.midiListener(), false);
  device.open("");
  ASSERT_EQ(device.status().state, ofxMidiDevice::State::inUse);
  // A message sent before the connection exists would be lost, and the waits below would run out.
  kontrol.waitUntilConnected(1);

  // 0xB0 is a control change on channel 1, and 100 of 127 is logged as 0.79. The single byte 0xF8
  // is a timing clock, logged as channel 9 (low half 8, plus 1) with note and value 0.
  kontrol.send({{0xB0, 7, 100}, {0xF8}});
  // Waits for the line of the second message, so that both are handled before note 7 is assigned.
  ASSERT_TRUE(console.waitFor("MIDI IN ch[9] note[0] = [0.00] >> unassigned\n")) << console.stop();
  config.setMidiNote(TramontelConfig::kOscPort, 0, 7);
  // The same note on channel 5 this time: the assignment goes by the note, whatever the channel.
  // The expected 4149.606 is 1000 + 4000 * 100 / 127.
  kontrol.send({{0xB4, 7, 100}});
  ASSERT_TRUE(console.waitFor(" >> CFG id[2/0] = [4149.606] (OSC_PORT)\n")) << console.stop();
  const std::string text = console.stop();

  EXPECT_NE(std::string::npos, text.find("ofxMidiIn: Best device : [" + kontrol.portName() + "] port 0\n"));
  EXPECT_NE(std::string::npos, text.find("MIDI IN ch[1] note[7] = [0.79] >> unassigned\n"
                                         "MIDI IN ch[9] note[0] = [0.00] >> unassigned\n"));
  EXPECT_NE(std::string::npos, text.find("MIDI IN ch[5] note[7] = [0.79] >> CFG id[2/0] = [4149.606] (OSC_PORT)\n"));
  // The fraction is cut off, not rounded: 4149.606 reads as 4149.
  EXPECT_EQ(4149, config.getInt(TramontelConfig::kOscPort));
}

// Messages keep arriving while registries are built, read a device and are
// torn down with it.
TEST(ConfigJack, MessagesDuringConstructionAndDestruction) {
  JackTestServer server;
  VirtualMidiSource kontrol("nanoKONTROL2");
  // Written by the sender thread and read by the loop below, hence atomic.
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    std::vector<std::vector<unsigned char>> burst;
    // One hundred messages a burst, sent three times, make 300 in all.
    for (unsigned char value = 0; value < 100; ++value) burst.push_back({0xB0, 7, value});
    for (int round = 0; round < 3; ++round) kontrol.send(burst);
    sending = false;
  });
  ConsoleCapture console;
  int cycles = 0;
  // At least three cycles run even when the sender finishes early.
  while (sending || cycles < 3) {
    TramontelConfig config;
    ofxMidiDevice device(config.midiListener(), false);
    device.open("");
    // Assigning and reading while messages may be arriving is the point here. No value is checked,
    // as it depends on timing.
    config.setMidiNote(TramontelConfig::kOscPort, 0, 7);
    config.getInt(TramontelConfig::kOscPort);
    ++cycles;
  }
  sender.join();
  console.stop();
  EXPECT_GE(cycles, 3);
}

// A JACK server with room for only a few ports: the registry's input port
// cannot be created, and the MIDI library throws while the registry opens it.
class CrampedJackServer {
 public:
  // The members are set up in declaration order: the name, then the private files, then the server
  // that needs both. The process id in the name keeps test runs side by side apart.
  CrampedJackServer()
      : name_("tramontel-cramped-" + std::to_string(::getpid())),
        isolated_(JackTestServer::isolateJackFiles()),
        jackd_({JACKD_PROGRAM, "-n", name_, "-r", "-p", "6", "-d", "dummy"}, ChildProcess::Output::Discard,
               "/dev/null") {
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // Up to 500 tries with 20 ms between them, about 10 s. The port listing exits with 0 only once
    // it reaches the server.
    for (int attempt = 0; attempt < 500; ++attempt) {
      ChildProcess listing({JACK_LSP_PROGRAM, "-s", name_}, ChildProcess::Output::Discard, "/dev/null");
      if (listing.wait() == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("JACK server " + name_ + " did not start");
  }
  ~CrampedJackServer() {
    jackd_.stop();
    ::unsetenv("JACK_DEFAULT_SERVER");
  }

 private:
  std::string name_;
  bool isolated_;  // JACK's files private before jackd starts
  ChildProcess jackd_;
};

TEST(ConfigJack, MidiLibraryErrorWhileOpeningLeavesTheRegistryRunningWithoutMidi) {
  CrampedJackServer server;
  VirtualMidiSource kontrol("nanoKONTROL2");
  ConsoleCapture console;
  {
    TramontelConfig config;
    ofxMidiDevice device(config.midiListener(), false);
    device.open("");
    EXPECT_NE(device.status().state, ofxMidiDevice::State::inUse);
    // Still the value the registry started with, as no message has driven it.
    EXPECT_EQ(1122, config.getInt(TramontelConfig::kOscPort));
    // Handed straight to the registry, without a device, to show that it still handles and logs
    // messages.
    config.parseMidiMessage(1, 7, 0.5f);
  }
  const std::string text = console.stop();
  // One line names the device and the library's error.
  const std::size_t line = text.find("ofxMidiIn: MIDI device [" + kontrol.portName() + "] could not be opened: ");
  ASSERT_NE(std::string::npos, line) << text;
  EXPECT_NE(std::string::npos, text.find("MIDI IN ch[1] note[7] = [0.50] >> unassigned\n"));
}

}  // namespace
