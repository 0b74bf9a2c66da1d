// Arbitrary port names (device names are whatever a device or a program
// calls itself) and wanted names through the device rule: it must accept
// any bytes and always take a best-ranked port, never one of the program's
// own. The input is split at line feeds: the wanted name, then the names.
#include "ofxMidiPortChoice.h"

#include "FuzzConsole.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzConsole::quiet(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  const std::string wantedName = lines[0];
  const std::vector<std::string> names(lines.begin() + 1, lines.end());
  // Which ports are the program's own comes from the MIDI system, not from
  // the names: here, those whose first byte is odd.
  std::vector<bool> own(names.size());
  for (std::size_t port = 0; port < names.size(); ++port) {
    own[port] = !names[port].empty() && (static_cast<unsigned char>(names[port][0]) & 1) != 0;
  }

  const ofxMidiPortChoice::Choice choice = ofxMidiPortChoice::choose(names, wantedName, own);
  if (choice.port < -1 || choice.port >= static_cast<int>(names.size())) __builtin_trap();
  for (std::size_t port = 0; port < names.size(); ++port) {
    const int rank = ofxMidiPortChoice::rankOf(names[port], wantedName, own[port]);
    if (rank < ofxMidiPortChoice::kWantedName || rank > ofxMidiPortChoice::kNeverChosen) {
      __builtin_trap();
    }
    if (own[port] && rank != ofxMidiPortChoice::kNeverChosen) {
      __builtin_trap();
    }
    // Nothing ranks better than the choice, nor equally at a lower number.
    if (rank < choice.rank) __builtin_trap();
    if (rank == choice.rank && rank < ofxMidiPortChoice::kNeverChosen &&
        static_cast<int>(port) < choice.port) {
      __builtin_trap();
    }
    if (!ofxMidiPortChoice::containsIgnoringCase(names[port], names[port])) __builtin_trap();
  }
  if (choice.port >= 0 &&
      choice.rank != ofxMidiPortChoice::rankOf(names[choice.port], wantedName, own[choice.port])) {
    __builtin_trap();
  }
  if ((choice.port < 0) != (choice.rank == ofxMidiPortChoice::kNeverChosen)) __builtin_trap();
  return 0;
}
