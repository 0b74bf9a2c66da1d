#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

// A named virtual MIDI source on the current JACK server (a JackTestServer):
// a JACK client called `name` with one MIDI output port "<name> MIDI 1",
// made by the system python with python-rtmidi (the `source` helper of
// jack_bench.py in this folder), that sends given byte sequences on command.
//
//   JackTestServer server;
//   VirtualMidiSource kontrol("nanoKONTROL2");    // input port 0
//   VirtualMidiSource pad("nanoPAD");             // input port 1
//   input.openPort(0);
//   kontrol.waitUntilConnected(1);                // the input is connected
//   kontrol.send({{0xB0, 7, 127}, {0x90, 60, 100}});
//
// Sources appear in the MIDI library's port list in the order they were
// created. Messages sent before a reader is connected are lost, hence
// waitUntilConnected. Owns the helper process; used from one thread at a time.
class VirtualMidiSource {
 public:
  // Creates the source and waits until its port is visible. Throws
  // std::runtime_error when it cannot be created (no server running, or the
  // name already taken).
  explicit VirtualMidiSource(const std::string& name);

  // Closes the source.
  ~VirtualMidiSource();

  VirtualMidiSource(const VirtualMidiSource&) = delete;
  VirtualMidiSource& operator=(const VirtualMidiSource&) = delete;

  // The full JACK port name, as the MIDI library lists it:
  // "<name>:<name> MIDI 1".
  const std::string& portName() const { return portName_; }

  // Sends the messages in order, paced so that JACK loses none, and returns
  // when all have left the source (not necessarily reached their readers).
  // Each message is one whole MIDI message (1 to 3 bytes, or a whole
  // system-exclusive message). Throws std::runtime_error on failure.
  void send(const std::vector<std::vector<unsigned char>>& messages);

  // Waits (10 s at most) until at least `count` readers are connected to the
  // source. Throws std::runtime_error when they are not.
  void waitUntilConnected(int count = 1);

  // Closes the source port and returns once it is no longer listed, as when
  // a controller's cable is pulled; plug() opens it again under the same
  // name and returns once it is listed. Throw std::runtime_error on failure.
  void unplug();
  void plug();

 private:
  void ask(const std::string& command);

  ChildProcess helper_;
  std::string portName_;
};
