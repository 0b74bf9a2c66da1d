/*
 * Finds the destination by comparing names in passes over the list, from strict to loose, and
 * returns the first match of the earliest pass. A wanted name decides alone. Without one, the
 * input's name is compared without its list number under WinMM, and elsewhere first whole, then
 * with "playback", then by device.
 */
#include "ofxMidiReturnChoice.h"

#include "ofxMidiOwnPorts.h"
#include "ofxMidiPortChoice.h"

#include <cctype>

namespace {

std::string capturedToPlayback(std::string name) {
  // "playback" has 8 characters, one more than the word it replaces, so the search resumes just
  // past it.
  for (std::size_t at = name.find("capture"); at != std::string::npos; at = name.find("capture", at + 8)) {
    name.replace(at, 7, "playback");
  }
  return name;
}

}  // namespace

std::string ofxMidiReturnChoice::deviceOf(const std::string& portName) {
  const int alsaClient = ofxMidiOwnPorts::alsaClientOf(portName);
  if (alsaClient >= 0) return std::to_string(alsaClient);
  std::string client = portName.substr(0, portName.find(':'));
  // "pad-01": JACK's name for a second client called "pad".
  const std::size_t dash = client.rfind('-');
  // Something must stand on both sides of the dash: "pad-" and "-01" stay whole.
  if (dash != std::string::npos && dash + 1 < client.size() && dash > 0) {
    bool digits = true;
    for (std::size_t i = dash + 1; i < client.size(); ++i) {
      digits = digits && std::isdigit(static_cast<unsigned char>(client[i]));
    }
    if (digits) client.erase(dash);
  }
  return client;
}

std::string ofxMidiReturnChoice::withoutListNumber(const std::string& portName) {
  std::size_t digits = portName.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(portName[digits - 1]))) --digits;
  // "nanoKONTROL2 1" stops at digits 13, after the space, and gives "nanoKONTROL2"; that name
  // itself has no space before its digit and stays. Below 2, no name would be left.
  if (digits == portName.size() || digits < 2 || portName[digits - 1] != ' ') return portName;
  return portName.substr(0, digits - 1);
}

int ofxMidiReturnChoice::choose(RtMidi::Api api, const std::vector<std::string>& destinations,
                                const std::vector<bool>& own, const std::string& inputInUse,
                                const std::string& wantedName) {
  // Applies to a wanted name too, unlike in rankOf, where a wanted name can pick "Midi Through".
  const auto eligible = [&](std::size_t i) {
    return !(i < own.size() && own[i]) && !ofxMidiPortChoice::isMidiThrough(destinations[i]);
  };
  if (!wantedName.empty()) {
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      if (eligible(i) && ofxMidiPortChoice::containsIgnoringCase(destinations[i], wantedName)) {
        return static_cast<int>(i);
      }
    }
    // A wanted name that matches nothing does not fall back to the controller.
    return -1;
  }
  if (inputInUse.empty()) return -1;
  if (api == RtMidi::WINDOWS_MM) {
    // Equal numbers mean nothing here: the device's name alone.
    const std::string device = withoutListNumber(inputInUse);
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      if (eligible(i) && withoutListNumber(destinations[i]) == device) return static_cast<int>(i);
    }
    return -1;
  }
  const std::string playback = capturedToPlayback(inputInUse);
  // Names form the outer loop, so an identical name late in the list beats a "playback" match
  // before it.
  for (const std::string& wanted : {inputInUse, playback}) {
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      if (eligible(i) && destinations[i] == wanted) return static_cast<int>(i);
    }
  }
  const std::string device = deviceOf(inputInUse);
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (eligible(i) && deviceOf(destinations[i]) == device) return static_cast<int>(i);
  }
  return -1;
}
