#pragma once

#include <string>
#include <vector>

// The rule that picks the MIDI input device among the input port names, in
// the MIDI library's port order, without printing anything:
//
//  1. a wanted name (the MIDI_DEVICE setting), when not empty: the first port
//     whose name contains it, compared without regard to case;
//  2. the preferred models, in this order: the first port whose name contains
//     "nanoKONTROL", else "nanoPAD", else "nanoKEY", else "KONTROL"
//     (case-sensitive);
//  3. the first real source: a port that is neither one of this program's own
//     ports nor a "Midi Through" port.
//
// This program's own ports are never chosen, not even by a wanted name; the
// caller says which they are (see ofxMidiOwnPorts): their names alone cannot
// tell them from another program's on the same MIDI library.
//
// Every port gets a rank from the rule; the best (lowest) rank wins, the lower
// port number between equal ranks. Stateless; any thread.
class ofxMidiPortChoice {
 public:
  // Ranks, best first. A port matching a preferred model ranks
  // kPreferredModel plus the model's place in the list (0 to 3).
  static constexpr int kWantedName = 0;
  static constexpr int kPreferredModel = 1;
  static constexpr int kRealSource = kPreferredModel + 4;
  static constexpr int kNeverChosen = kRealSource + 1;

  // The preferred models, in order of preference.
  static const char* const kPreferredModels[4];

  // The wanted name of one of several devices that takes any real source.
  static constexpr const char* kEverySource = "*";

  struct Choice {
    int port = -1;             // index into the names, -1 when nothing may be chosen
    int rank = kNeverChosen;   // the rank of that port
  };

  // The port the rule takes among `portNames` (in port order) for
  // `wantedName` (empty: no wanted name). `ownPorts[i]` says that port i is
  // this program's own; missing entries mean it is not.
  static Choice choose(const std::vector<std::string>& portNames, const std::string& wantedName,
                       const std::vector<bool>& ownPorts = {});

  // The rule for one of several devices (the MIDI_DEVICE setting names more
  // than one, or "*"): the port that `wantedName` matches, or for
  // kEverySource the port the rule takes among the real sources; nothing
  // else, never a preferred model or the first real source.
  static Choice chooseOneOfSeveral(const std::vector<std::string>& portNames, const std::string& wantedName,
                                   const std::vector<bool>& ownPorts = {});

  // The rank the rule gives a port called `portName`; `isOwn`: the port is
  // this program's own.
  static int rankOf(const std::string& portName, const std::string& wantedName, bool isOwn = false);

  // True for a port whose name contains "Midi Through" in any case.
  static bool isMidiThrough(const std::string& portName);

  // True when `text` contains `part` compared without regard to (ASCII) case;
  // an empty `part` is contained in every text.
  static bool containsIgnoringCase(const std::string& text, const std::string& part);
};
