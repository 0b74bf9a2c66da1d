/*
 * Gives each port name a rank and keeps the lowest, so one pass over the list settles wanted name,
 * preferred model and real source together. Both choosing functions rely on rankOf; the one for
 * several devices then drops a winner whose rank is not good enough.
 */
#include "ofxMidiPortChoice.h"

#include <algorithm>
#include <cctype>

// "KONTROL" is also part of "nanoKONTROL", so it must come after it. The count of 4 is repeated in
// rankOf's loop and in kRealSource.
const char* const ofxMidiPortChoice::kPreferredModels[4] = {"nanoKONTROL", "nanoPAD", "nanoKEY",
                                                             "KONTROL"};

ofxMidiPortChoice::Choice ofxMidiPortChoice::choose(const std::vector<std::string>& portNames,
                                                    const std::string& wantedName,
                                                    const std::vector<bool>& ownPorts) {
  Choice best;
  for (std::size_t port = 0; port < portNames.size(); ++port) {
    const bool isOwn = port < ownPorts.size() && ownPorts[port];
    const int rank = rankOf(portNames[port], wantedName, isOwn);
    // Strictly lower keeps the earlier port on a tie. As best starts at kNeverChosen, such a port
    // cannot win: ranks 6, 5, 3 give port 2.
    if (rank < best.rank) {
      best.port = static_cast<int>(port);
      best.rank = rank;
    }
  }
  return best;
}

ofxMidiPortChoice::Choice ofxMidiPortChoice::chooseOneOfSeveral(const std::vector<std::string>& portNames,
                                                                const std::string& wantedName,
                                                                const std::vector<bool>& ownPorts) {
  const bool every = wantedName == kEverySource;
  const Choice choice = choose(portNames, every ? std::string() : wantedName, ownPorts);
  // An empty wantedName cannot reach kWantedName, so it takes nothing here.
  const bool taken = every ? choice.rank < kNeverChosen : choice.rank == kWantedName;
  return taken ? choice : Choice();
}

int ofxMidiPortChoice::rankOf(const std::string& portName, const std::string& wantedName,
                              bool isOwn) {
  if (isOwn) return kNeverChosen;
  if (!wantedName.empty() && containsIgnoringCase(portName, wantedName)) return kWantedName;
  for (int model = 0; model < 4; ++model) {
    if (portName.find(kPreferredModels[model]) != std::string::npos) return kPreferredModel + model;
  }
  // Tested last, so a wanted name can still pick a "Midi Through" port.
  return isMidiThrough(portName) ? kNeverChosen : kRealSource;
}

bool ofxMidiPortChoice::isMidiThrough(const std::string& portName) {
  return containsIgnoringCase(portName, "Midi Through");
}

bool ofxMidiPortChoice::containsIgnoringCase(const std::string& text, const std::string& part) {
  // The unsigned parameters matter: std::tolower is undefined for negative char values.
  const auto sameLetter = [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  };
  // An empty text holds the empty part, though searching it finds nothing.
  return part.empty() ||
         std::search(text.begin(), text.end(), part.begin(), part.end(), sameLetter) != text.end();
}
