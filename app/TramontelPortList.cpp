#include "TramontelPortList.h"

#include "TramontelConfig.h"
#include "TramontelSettingsLocation.h"
#include "ofEscapeControls.h"
#include "ofUtils.h"
#include "ofxMidiDevices.h"

#include <cstdio>

std::string TramontelPortList::wantedDevice(const std::string& path) {
  return TramontelConfig::valueInFile(path, "MIDI_DEVICE");
}

int TramontelPortList::print(const std::string& commandLineSettingsFile) {
  const std::string bundleFile = ofExecutableFolder() + "../Resources/Tramontel.cfg";
  const TramontelSettingsLocation location =
      TramontelSettingsLocation::choose(bundleFile, commandLineSettingsFile);
  // Standard output carries the list alone, for a script to read; what the
  // MIDI layer says meanwhile about the systems it tries ("ofxMidi: the ALSA
  // MIDI system cannot be used: ...") goes to the error output, beside the
  // ALSA and JACK libraries' own lines. The MIDI layer prints on standard
  // output, as the running program's console wants, so `stdout` is pointed
  // at the error output while it looks: glibc lets a program set it (its
  // manual, "Standard Streams"). Nothing else prints meanwhile. Windows'
  // MIDI system always opens, with nothing to say.
#ifdef __GLIBC__
  std::FILE* const listOutput = stdout;
  stdout = stderr;
#endif
  const ofxMidiDevices::PortListing listing =
      ofxMidiDevices::listInputPorts(wantedDevice(location.readPath()));
#ifdef __GLIBC__
  std::fflush(stderr);
  stdout = listOutput;
#endif
  if (listing.names.empty()) {
    std::printf("No MIDI input ports\n");
    return 0;
  }
  bool anyChosen = false;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    const bool chosen = listing.device[i] >= 0;
    anyChosen = anyChosen || chosen;
    // An alias is made of letters, digits and '_' only.
    const std::string alias = listing.aliases[i].empty() ? std::string() : "  (alias " + listing.aliases[i] + ")";
    std::printf("%c %zu: %s%s\n", chosen ? '*' : ' ', i, ofEscapeControls(listing.names[i]).c_str(), alias.c_str());
  }
  if (!anyChosen) std::printf("No MIDI device to use: none of these is a real source\n");
  return 0;
}
