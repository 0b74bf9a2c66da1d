#include "TramontelPortList.h"

#include "TramontelSettingsLocation.h"
#include "ofUtils.h"
#include "ofxMidiIn.h"

#include <cstdio>
#include <fstream>

std::string TramontelPortList::wantedDevice(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string wanted;
  std::string line;
  const std::string key = "MIDI_DEVICE:";
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, key.size(), key) == 0) wanted = line.substr(key.size());
  }
  return wanted;
}

int TramontelPortList::print(const std::string& commandLineSettingsFile) {
  const std::string bundleFile = ofExecutableFolder() + "../Resources/Tramontel.cfg";
  const TramontelSettingsLocation location =
      TramontelSettingsLocation::choose(bundleFile, commandLineSettingsFile);
  const std::string wanted = wantedDevice(location.readPath());
  (void)wanted;
  ofxMidiIn input;
  input.listPorts();
  return 0;
}
