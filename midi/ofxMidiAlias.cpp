/*
 * Cuts from a port name the parts that a MIDI system adds or may change, each system by its own
 * rule. One path keeps enough of the name to recognise a device again, the other only the device's
 * own name, which is then folded into a short ASCII alias and can be numbered. The helpers pass on
 * unchanged a name that lacks the pattern they look for, so an unusual name still gives a result.
 * Nothing is kept between calls.
 */
#include "ofxMidiAlias.h"

#include "ofxMidiReturnChoice.h"

#include <algorithm>
#include <cctype>

namespace {

// `text` without the first occurrence of ` [<digits>]`.
std::string withoutClientNumber(std::string text) {
  // A bracket without digits only moves the search on: "Pad [A] [20]" gives "Pad [A]".
  for (std::size_t open = text.find(" ["); open != std::string::npos; open = text.find(" [", open + 1)) {
    std::size_t close = open + 2;
    while (close < text.size() && std::isdigit(static_cast<unsigned char>(text[close]))) ++close;
    if (close > open + 2 && close < text.size() && text[close] == ']') return text.erase(open, close + 1 - open);
  }
  return text;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "<device> MIDI <digits>" gives "<device>"; anything else stays.
std::string withoutMidiPortNumber(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits == name.size()) return name;
  const std::string head = name.substr(0, digits);
  // A head of exactly 6 characters is the bare " MIDI ", which would leave an empty device name.
  if (!endsWith(head, " MIDI ") || head.size() == 6) return name;
  return head.substr(0, head.size() - 6);
}

std::string jackDeviceName(const std::string& portName) {
  const std::size_t colon = portName.find(':');
  // Only the first colon ends the client part; the one after a "(capture)" mark is still in `port`
  // and goes with the cut at the mark.
  std::string port = colon == std::string::npos ? portName : portName.substr(colon + 1);
  for (const char* mark : {" (capture)", " (playback)"}) {
    const std::size_t at = port.find(mark);
    if (at == std::string::npos) continue;
    // a2jmidid's "<client> [<number>] (capture): <port>": the client.
    port = withoutClientNumber(port.substr(0, at));
    return port;
  }
  return withoutMidiPortNumber(port);
}

// "<text> <digits>:<digits>" gives "<text>"; anything else stays.
std::string withoutAlsaAddress(const std::string& name) {
  const std::size_t blank = name.rfind(' ');
  if (blank == std::string::npos) return name;
  const std::string address = name.substr(blank + 1);
  const std::size_t colon = address.find(':');
  const auto digits = [](const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // The missing colon must be tested first: npos + 1 wraps to 0, so the last test would then look
  // at the whole address.
  if (colon == std::string::npos || !digits(address.substr(0, colon)) || !digits(address.substr(colon + 1))) {
    return name;
  }
  return name.substr(0, blank);
}

// "<client>-<two digits>:<port>" gives "<client>:<port>"; anything else stays.
std::string withoutJackTwinNumber(const std::string& name) {
  const std::size_t colon = name.find(':');
  // At least 4 characters before the colon keep the three indexes in range and leave a client
  // name: "synth-01:out" gives "synth:out", while "-01:out" stays.
  if (colon == std::string::npos || colon < 4 || name[colon - 3] != '-' ||
      !std::isdigit(static_cast<unsigned char>(name[colon - 2])) ||
      !std::isdigit(static_cast<unsigned char>(name[colon - 1]))) {
    return name;
  }
  return name.substr(0, colon - 3) + name.substr(colon);
}

}  // namespace

std::string ofxMidiAlias::identityOf(RtMidi::Api api, const std::string& portName, const std::string& card) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return card.empty() ? withoutAlsaAddress(portName) : withoutAlsaAddress(portName) + " on " + card;
    case RtMidi::UNIX_JACK:
      return withoutJackTwinNumber(portName);
    case RtMidi::WINDOWS_MM:
      // Without the number of WinMM's list, which moves.
      return ofxMidiReturnChoice::withoutListNumber(portName);
    default:
      return portName;
  }
}

std::string ofxMidiAlias::deviceNameOf(RtMidi::Api api, const std::string& portName) {
  switch (api) {
    case RtMidi::LINUX_ALSA: {
      const std::size_t colon = portName.find(':');
      return colon == std::string::npos ? portName : portName.substr(0, colon);
    }
    case RtMidi::UNIX_JACK:
      return jackDeviceName(portName);
    case RtMidi::WINDOWS_MM:
      // The MIDI library's number in WinMM's list changes when a device
      // before it comes or goes: the alias is the name without it.
      return ofxMidiReturnChoice::withoutListNumber(portName);
    default:
      return portName;
  }
}

std::string ofxMidiAlias::fromDeviceName(const std::string& deviceName) {
  std::string alias;
  bool gap = false;
  for (const char c : deviceName) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as a gap whatever the locale, so a two-byte UTF-8 letter inside a
    // word becomes one '_'.
    if (byte < 0x80 && std::isalnum(byte)) {
      // The '_' is written only once a further letter or digit follows, so gaps at either end
      // leave none.
      if (gap && !alias.empty()) alias += '_';
      gap = false;
      alias += static_cast<char>(std::tolower(byte));
    } else {
      gap = true;
    }
    if (alias.size() >= kMaxLength) break;
  }
  // One pass can add two characters: 31 become 33 with '_' and a letter, the cut to 32 leaves the
  // '_' last, and the loop below removes it.
  if (alias.size() > kMaxLength) alias.resize(kMaxLength);
  while (!alias.empty() && alias.back() == '_') alias.pop_back();
  return alias.empty() ? std::string("midi") : alias;
}

// The suffix is added on top of kMaxLength; 0 counts as 1.
std::string ofxMidiAlias::numbered(const std::string& alias, unsigned int number) {
  return number <= 1 ? alias : alias + "_" + std::to_string(number);
}
