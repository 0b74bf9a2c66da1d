#pragma once

#include <rtmidi/RtMidi.h>

#include <string>
#include <vector>

// The rule that picks the MIDI output that messages from elsewhere (the OSC
// input) are written to, among the destination port names in the MIDI
// library's order, without printing anything:
//
//  1. a wanted name (the MIDI_OUT_DEVICE setting), when not empty: the first
//     destination whose name contains it, compared without regard to case;
//  2. otherwise the controller in use itself, found by its input's name,
//     never by a port number:
//     a. a destination of the very same name (an ALSA port that is read and
//        written, named with its client:port address);
//     b. the same name with "capture" turned into "playback" (a2jmidid's
//        "(capture)"/"(playback)" pairs, JACK's system:midi_capture_N and
//        system:midi_playback_N);
//     c. the first destination of the same device: under ALSA the same
//        client number; under JACK the same client name, without the "-NN"
//        that JACK adds to a second client of the same name (a device whose
//        output and input are two clients).
//     Under WinMM instead, where a device's input and output are two
//     devices of the same name in two lists that do not correspond, and the
//     MIDI library ends each name with its number in its own list
//     ("nanoKONTROL2 1" for input 1, "nanoKONTROL2 0" for output 0): the
//     first destination whose name without that number is the input's.
//
// The same rule with no wanted name finds the output that the never-written
// output beside the input opens under WinMM. This program's own ports and
// "Midi Through" are never chosen. Stateless; any thread.
class ofxMidiReturnChoice {
 public:
  // The index into `destinations` (in port order, ports of the MIDI system
  // `api`) of the output for the input port `inputInUse` (empty: none open)
  // and `wantedName`; -1 for none. `own[i]`: destination i is this
  // program's own; missing entries mean it is not.
  static int choose(RtMidi::Api api, const std::vector<std::string>& destinations,
                    const std::vector<bool>& own, const std::string& inputInUse,
                    const std::string& wantedName);

  // The device part of a port name that rule 2c compares: the ALSA client
  // number when the name ends with one ("130"), else the JACK client name
  // without a trailing "-NN".
  static std::string deviceOf(const std::string& portName);

  // A WinMM port name without the " <number>" the MIDI library ends it with
  // ("VirMIDI 0-0 1" gives "VirMIDI 0-0"); a name without one stays.
  static std::string withoutListNumber(const std::string& portName);
};
