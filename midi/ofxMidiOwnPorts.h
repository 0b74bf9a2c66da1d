#pragma once

#include <rtmidi/RtMidi.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

// Tells this program's own MIDI ports from every other program's, by what
// the MIDI system says belongs to this process: on JACK the client names
// that this process's clients actually got (recorded as they connect), on
// ALSA the sequencer clients whose process is this one. A port name alone
// cannot tell: every program on the MIDI library that keeps its default
// client names ("RtMidi Input Client", "RtMidi Output Client") has the same
// ones as this program.
//
// Process-wide (the JACK clients of several port objects); the set of JACK
// client names is guarded by a mutex. Any thread.
//
// The ALSA queries go through one sequencer client of this process ("Tramontel
// queries", without ports), opened at the first query and kept: a client
// opened for each query would be announced as it comes and goes, and every
// device that follows the announcements would list the ports again for it,
// round after round, at idle. A mutex of its own guards it (a sequencer
// handle serves one thread at a time).
class ofxMidiOwnPorts {
 public:
  // Records that this process has (or no longer has) a JACK client called
  // `clientName`.
  static void addJackClient(const std::string& clientName);
  static void removeJackClient(const std::string& clientName);

  // For each of `portNames` (as the MIDI library names the ports of `api`),
  // whether it belongs to this process.
  static std::vector<bool> mark(RtMidi::Api api, const std::vector<std::string>& portNames);

  // Whether `portName` (as the MIDI library names the ports of `api`)
  // belongs to this process.
  static bool isOwn(RtMidi::Api api, const std::string& portName);

  // Whether an input of this process is subscribed to the ALSA source
  // `portName` (as the MIDI library names it) now. A source that left and
  // came back under the same client number has lost its subscriptions.
  static bool isAlsaSourceReadHere(const std::string& portName);

  // Whether an output of this process is subscribed to the ALSA destination
  // `portName` (as the MIDI library names it) now.
  static bool isAlsaDestinationWrittenHere(const std::string& portName);

  // The ALSA sequencer client number at the end of an ALSA port name
  // ("client:port 130:0" gives 130), or -1 when there is none.
  static int alsaClientOf(const std::string& portName);

  // The "<client>:<port>" numbers at the end of an ALSA port name; false
  // when there are none.
  static bool alsaAddressOf(const std::string& portName, int& client, int& port);

  // For each of `portNames` (ALSA ports as the MIDI library names them),
  // the long name of the sound card its client belongs to (for a USB device
  // it holds the USB socket: "KORG INC. nanoKEY2 at usb-0000:00:14.0-2,
  // full speed"), "card <number>" when the card cannot be asked, empty for
  // a program's port or a client that left.
  static std::vector<std::string> alsaCardsOf(const std::vector<std::string>& portNames);

 private:
  static bool isOwnJackPort(const std::string& portName);
  static std::set<int> ownAlsaClients();
  // Whether a port of this process is subscribed to `portName` in the
  // direction `type` (SND_SEQ_QUERY_SUBS_READ: reads from it; _WRITE:
  // writes to it).
  static bool isAlsaPortSubscribedHere(const std::string& portName, int type);

  static std::mutex mutex_;
  static std::multiset<std::string> jackClients_;  // guarded by mutex_
};
