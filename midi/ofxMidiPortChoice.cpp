#include "ofxMidiPortChoice.h"

#include <algorithm>
#include <cctype>

const char* const ofxMidiPortChoice::kPreferredModels[4] = {"nanoKONTROL", "nanoPAD", "nanoKEY",
                                                             "KONTROL"};

ofxMidiPortChoice::Choice ofxMidiPortChoice::choose(const std::vector<std::string>& portNames,
                                                    const std::string& wantedName) {
  Choice best;
  for (std::size_t port = 0; port < portNames.size(); ++port) {
    const int rank = rankOf(portNames[port], wantedName);
    if (rank < best.rank) {
      best.port = static_cast<int>(port);
      best.rank = rank;
    }
  }
  return best;
}

int ofxMidiPortChoice::rankOf(const std::string& portName, const std::string& wantedName) {
  if (isOwnPort(portName)) return kNeverChosen;
  if (!wantedName.empty() && containsIgnoringCase(portName, wantedName)) return kWantedName;
  for (int model = 0; model < 4; ++model) {
    if (portName.find(kPreferredModels[model]) != std::string::npos) return kPreferredModel + model;
  }
  return isMidiThrough(portName) ? kNeverChosen : kRealSource;
}

bool ofxMidiPortChoice::isOwnPort(const std::string& portName) {
  // JACK lists "client:port"; ALSA "client:port client-number:port-number".
  const std::string client = portName.substr(0, portName.find(':'));
  for (const std::string own : {"RtMidi Input Client", "RtMidi Output Client"}) {
    if (client.compare(0, own.size(), own) != 0) continue;
    if (client.size() == own.size()) return true;
    // JACK's "-01", "-02"... for a further client of the same name.
    const std::string suffix = client.substr(own.size());
    if (suffix.size() >= 2 && suffix[0] == '-' &&
        std::all_of(suffix.begin() + 1, suffix.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return true;
    }
  }
  return false;
}

bool ofxMidiPortChoice::isMidiThrough(const std::string& portName) {
  return containsIgnoringCase(portName, "Midi Through");
}

bool ofxMidiPortChoice::containsIgnoringCase(const std::string& text, const std::string& part) {
  const auto sameLetter = [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  };
  // An empty text holds the empty part, though searching it finds nothing.
  return part.empty() ||
         std::search(text.begin(), text.end(), part.begin(), part.end(), sameLetter) != text.end();
}
