#pragma once

#include <rtmidi/RtMidi.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

// The floor of the JACK and ALSA benchmarks: the least a MIDI-to-OSC bridge
// can do. A MIDI input (JACK, or the ALSA sequencer) whose callback only sends one 48-byte "/midi" datagram on
// a connected UDP socket: a prebuilt datagram with the message's channel,
// first data byte and second data byte / 127 patched in (the value from a
// table made beforehand), so that a benchmark can tell every message apart.
//
// Owns the MIDI library's input object and the socket. Threads: the owning
// thread constructs, opens and destroys it; the callback runs on the MIDI
// library's thread and only reads the socket and the tables, which do not
// change while the port is open.
class ReferenceBridge {
 public:
  static constexpr std::size_t kDatagramSize = 48;

  // Connects the UDP socket to `host`:`port` (a dotted IPv4 address) and
  // makes the input on `api` (RtMidi::UNIX_JACK or RtMidi::LINUX_ALSA).
  // Throws std::runtime_error when the socket cannot be connected.
  ReferenceBridge(const std::string& host, int port, RtMidi::Api api = RtMidi::UNIX_JACK);
  // Closes the port, then the socket.
  ~ReferenceBridge();
  ReferenceBridge(const ReferenceBridge&) = delete;
  ReferenceBridge& operator=(const ReferenceBridge&) = delete;

  // Opens the first MIDI source whose name contains `name`, nothing
  // filtered out. False when there is none; RtMidiError when it cannot be
  // opened.
  bool open(const std::string& name);

 private:
  static void onMessage(double deltatime, std::vector<unsigned char>* message, void* userData);

  int socket_ = -1;
  // Big-endian float32 of byte / 127 for every byte value.
  std::array<std::array<unsigned char, 4>, 256> valueBytes_{};
  std::unique_ptr<RtMidiIn> input_;
};
