/*
 * Picks the backend for a MIDI system and holds the steps the backends share. The system that the
 * first input object lands on decides which backend create() returns, and that object moves into
 * it. chooseOn() records a port and its name in the StartInput, and inputFor() later takes the
 * object out, reusing it only if the names match. Listings go through marked(), which ties the
 * names to their system so that device names and identities can be derived from them.
 */
#include "ofxMidiBackend.h"

#include "ofxMidiAlias.h"
#include "ofxMidiLibraryBackend.h"
#include "ofxMidiIn.h"
#include "ofxMidiOwnPorts.h"

#include <algorithm>

// JACK is built in where the build finds it (Linux); Windows has WinMM alone.
#if TRAMONTEL_MIDI_JACK
#include "ofxMidiJackBackend.h"

namespace {

// Asks RtMidi itself, since the macro only tells how this program was built, not which systems the
// library supports.
bool jackIsCompiled() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK) != apis.end();
}

}  // namespace
#endif

ofxMidiBackend::InputOptions ofxMidiBackend::inputOptionsOn(RtMidi::Api api) {
#if TRAMONTEL_MIDI_JACK
  if (api == RtMidi::UNIX_JACK) return ofxMidiJackBackend::inputOptions();
#endif
  return ofxMidiLibraryBackend::inputOptionsOn(api);
}

std::unique_ptr<ofxMidiBackend> ofxMidiBackend::create() {
#if TRAMONTEL_MIDI_JACK
  if (ofxMidiJackBackend::isChosenAlready()) {
    return std::make_unique<ofxMidiJackBackend>(std::make_unique<ofxMidiIn>(RtMidi::UNIX_JACK));
  }
#endif
  auto startInput = std::make_unique<ofxMidiIn>();
#if TRAMONTEL_MIDI_JACK
  const RtMidi::Api api = startInput->getApi();
  if (api == RtMidi::UNIX_JACK || (api == RtMidi::UNSPECIFIED && jackIsCompiled())) {
    return std::make_unique<ofxMidiJackBackend>(std::move(startInput));
  }
#endif
  return std::make_unique<ofxMidiLibraryBackend>(std::move(startInput));
}

ofxMidiBackend::Sources ofxMidiBackend::listSourcesOnce() {
  ofxMidiIn input;
  std::vector<std::string> names;
  try {
    names = input.getPortNames();
  } catch (const RtMidiError&) {
    // A failed listing counts as an empty one; the system is still reported.
    names.clear();
  }
  return marked(input.getApi(), std::move(names));
}

ofxMidiBackend::Sources ofxMidiBackend::marked(RtMidi::Api api, std::vector<std::string> names) {
  Sources sources;
  sources.own = ofxMidiOwnPorts::mark(api, names);
  if (api == RtMidi::LINUX_ALSA) sources.cards = ofxMidiOwnPorts::alsaCardsOf(names);
  // Moved last, because both calls above read the names.
  sources.names = std::move(names);
  sources.api = api;
  return sources;
}

std::string ofxMidiBackend::Sources::deviceNameOf(std::size_t i) const {
  return ofxMidiAlias::deviceNameOf(api, names[i]);
}

std::string ofxMidiBackend::Sources::identityOf(std::size_t i) const {
  // Sources without a card entry pass an empty card; i must be below names.size().
  return ofxMidiAlias::identityOf(api, names[i], i < cards.size() ? cards[i] : std::string());
}

std::string ofxMidiBackend::identityOf(const std::string& portName) const {
  if (api_ != RtMidi::LINUX_ALSA) return ofxMidiAlias::identityOf(api_, portName);
  return ofxMidiAlias::identityOf(api_, portName, ofxMidiOwnPorts::alsaCardsOf({portName})[0]);
}

std::string ofxMidiBackend::deviceNameOf(const std::string& portName) const {
  return ofxMidiAlias::deviceNameOf(api_, portName);
}

bool ofxMidiBackend::hasSystem() const { return api_ != RtMidi::UNSPECIFIED; }

std::string ofxMidiBackend::chooseOn(StartInput& start, const std::string& wantedName) {
  if (!start.input) return std::string();
  const int port = start.input->findMyDevicePort(wantedName);
  if (port < 0) {
    // Without this object, inputFor() makes a fresh one and looks the source up by name.
    start.input.reset();
    return std::string();
  }
  start.port = static_cast<unsigned int>(port);
  start.name = start.input->getPortName(start.port);
  return start.name;
}

std::unique_ptr<ofxMidiIn> ofxMidiBackend::inputFor(StartInput& start, RtMidi::Api api,
                                                    const std::string& sourceName,
                                                    const std::vector<ofxMidiListener*>& listeners,
                                                    const std::function<void(unsigned int)>& found,
                                                    unsigned int& port) {
  // Taken even when the name differs, so the start's choice serves at most one call; the unused
  // object is destroyed when a fresh one replaces it below.
  std::unique_ptr<ofxMidiIn> input = std::move(start.input);
  if (input && start.name == sourceName) {
    // The start opens the port it chose, by the number it chose it under.
    port = start.port;
  } else {
    input = std::make_unique<ofxMidiIn>(api);
    if (!input->isAvailable()) return nullptr;
    const std::vector<std::string> names = input->getPortNames();
    const auto listed = std::find(names.begin(), names.end(), sourceName);
    if (listed == names.end()) return nullptr;
    // The position in the list is the port number: for "B" in {"A", "B", "B"} this gives 1, the
    // first of equal names.
    port = static_cast<unsigned int>(listed - names.begin());
    found(port);
  }
  for (ofxMidiListener* listener : listeners) input->addListener(listener);
  input->setVerbose(false);
  return input;
}
