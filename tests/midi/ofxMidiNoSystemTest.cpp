// The port layer on a machine with no usable MIDI system: no ALSA sequencer
// and no JACK server. Runs in a process of its own, since which systems have
// failed is remembered process-wide.
#include "RecordingListener.h"
#include "ofxMidiDevice.h"
#include "ofxMidiIn.h"
#include "ofxMidiOut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

TEST(ofxMidiWithoutMidiSystem, WorksWithNoPortsAndReportsTheFailureOnce) {
  if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const std::string absent = "tramontel-no-server-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);

  // The program's four port objects, in the order its two users create them.
  std::unique_ptr<ofxMidiOut> outputs[2];
  std::unique_ptr<ofxMidiIn> inputs[2];
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_THROW(outputs[i] = std::make_unique<ofxMidiOut>());
    ASSERT_NO_THROW(inputs[i] = std::make_unique<ofxMidiIn>());
  }
  std::fflush(stdout);
  const std::string construction = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countLinesStartingWith(construction, "ofxMidi: the ALSA MIDI system cannot be used: "), 1)
      << construction;
  EXPECT_EQ(countLinesStartingWith(construction, "ofxMidi: the Jack MIDI system cannot be used: "), 1)
      << construction;
  EXPECT_EQ(countLinesStartingWith(construction,
                                   "ofxMidi: no MIDI system can be used; carrying on without MIDI ports"),
            1)
      << construction;
  EXPECT_EQ(countLinesStartingWith(construction, ""), 3) << construction;

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(outputs[i]->isAvailable());
    EXPECT_FALSE(inputs[i]->isAvailable());
    testing::internal::CaptureStdout();
    int port = 0;
    ASSERT_NO_THROW({
      inputs[i]->listPorts();
      port = inputs[i]->findMyDevicePort();
      outputs[i]->openPort(0);
      inputs[i]->openPort(0);
    });
    std::fflush(stdout);
    EXPECT_EQ(port, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ofxMidiIn: 0 ports available \n"
              "ofxMidiIn: 0 ports available \n"
              "ofxMidiIn: no MIDI device yet\n"
              "No ports available!\n"
              "No ports available!\n");
  }
  EXPECT_NO_THROW({
    inputs[0].reset();
    outputs[0].reset();
  });

  // A device keeps looking for a MIDI system (a JACK server may start), in
  // silence: no "cannot be used" line per try, nothing from the JACK library.
  RecordingListener listener;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    ofxMidiDevice device(listener, true, std::chrono::milliseconds(20));
    device.open("");
    EXPECT_EQ(device.status().state, ofxMidiDevice::State::noMidiSystem);
    const unsigned int changes = device.statusChanges();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many tries
    EXPECT_EQ(device.status().state, ofxMidiDevice::State::noMidiSystem);
    EXPECT_EQ(device.statusChanges(), changes);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ofxMidiIn: 0 ports available \nofxMidiIn: no MIDI device yet\n");
}

}  // namespace
