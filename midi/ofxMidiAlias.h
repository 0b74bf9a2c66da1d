#pragma once

#include <rtmidi/RtMidi.h>

#include <string>

// A device's short name for OSC addresses and the window: made from the
// device's own name as the MIDI system shows it, in lower case, of letters,
// digits and '_' only ("nanoKONTROL2" gives "nanokontrol2").
//
// The device's own name in a port name:
// - ALSA ("client:port client-number:port-number", as the MIDI library
//   names ALSA ports): the client's name, which is the device's.
// - JACK: the port's name without the client part. A port that a2jmidid
//   made for an ALSA device ("a2j:nanoKONTROL2 [20] (capture): nanoKONTROL2
//   MIDI 1") gives the ALSA client's name, without a2jmidid's number and
//   "(capture)" mark, so that a device has the same alias on both systems.
//   A port named "<device> MIDI <n>" (as USB MIDI devices name theirs)
//   gives "<device>".
// - WinMM: the name without the " <number>" the MIDI library ends it with
//   ("VirMIDI 0-0 1" gives "VirMIDI 0-0").
// - Any other system: the whole port name.
// Stateless; any thread. Numbering devices whose names are the same is
// ofxMidiDeviceGroup's.
class ofxMidiAlias {
 public:
  // At most this many characters.
  static constexpr std::size_t kMaxLength = 32;

  // The device's own name in `portName`, a port of the system `api`.
  static std::string deviceNameOf(RtMidi::Api api, const std::string& portName);

  // What identifies the device of `portName`, a port of the system `api`,
  // from one plugging in to the next and across a restart of the system:
  // ALSA: "client:port" without the numbers the sequencer gives them, and
  // the long name of the sound card its client is on, `card`, when it is
  // on one (see ofxMidiOwnPorts::alsaCardsOf): a USB device's holds the USB
  // socket, so two identical keyboards plugged back into the same sockets
  // are each known again, in whatever order they come (the card's number
  // and short id are handed out in the order of plugging); JACK: the port's
  // full name without the "-NN" a server adds to a client name that is
  // taken already. Two identical devices may have the same otherwise.
  static std::string identityOf(RtMidi::Api api, const std::string& portName,
                                const std::string& card = std::string());

  // The alias of a device called `deviceName`: lower case ASCII letters,
  // digits and '_', every run of other characters one '_', none at either
  // end, at most kMaxLength characters; "midi" when nothing is left.
  static std::string fromDeviceName(const std::string& deviceName);

  // `alias` numbered: itself for 1, else "<alias>_<number>".
  static std::string numbered(const std::string& alias, unsigned int number);
};
