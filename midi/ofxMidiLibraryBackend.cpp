#include "ofxMidiLibraryBackend.h"

#include "ofxMidiOwnPorts.h"
#include "ofxMidiQuiet.h"
#include "ofxMidiReturnChoice.h"
#include "ofxMidiSystem.h"

#include <algorithm>
#include <cassert>
#include <utility>

ofxMidiLibraryBackend::ofxMidiLibraryBackend(std::unique_ptr<ofxMidiIn> startInput)
    : ofxMidiBackend(startInput->getApi()) {
  start_.input = std::move(startInput);
}

ofxMidiLibraryBackend::~ofxMidiLibraryBackend() {
  closeReturnOutput();
  close();
  lister_.reset();
}

ofxMidiBackend::InputOptions ofxMidiLibraryBackend::inputOptionsOn(RtMidi::Api api) {
  (void)api;
  return InputOptions();
}

std::string ofxMidiLibraryBackend::chooseAtStart(const std::string& wantedName) {
  return chooseOn(start_, wantedName);
}

bool ofxMidiLibraryBackend::connect() {
  if (api_ == RtMidi::UNSPECIFIED) return false;
  if (!lister_) lister_ = std::make_unique<ofxMidiIn>(api_);
  return lister_->isAvailable();
}

bool ofxMidiLibraryBackend::hasGoneAway() { return false; }

void ofxMidiLibraryBackend::disconnect() {}

ofxMidiBackend::Sources ofxMidiLibraryBackend::listSources() {
  if (!lister_) return Sources();
  return marked(api_, lister_->getPortNames());
}

ofxMidiBackend::OpenResult ofxMidiLibraryBackend::openInput(
    const std::string& sourceName, const std::vector<ofxMidiListener*>& listeners,
    const std::function<void(unsigned int port)>& found) {
  unsigned int port = 0;
  std::unique_ptr<ofxMidiIn> input = inputFor(start_, api_, sourceName, listeners, found, port);
  if (!input) return OpenResult::notListed;
  try {
    input->openPort(port);
  } catch (const RtMidiError& error) {
    // The number named the source when it was listed, but a port before it
    // left meanwhile: the number is gone, the source may not be. Listed
    // again, it is opened under its new number.
    if (error.getType() == RtMidiError::INVALID_PARAMETER) return OpenResult::mismatch;
    throw;
  }
  // Make sure the number still named the source: a subscription of this
  // process to it.
  if (api_ == RtMidi::LINUX_ALSA && !ofxMidiOwnPorts::isAlsaSourceReadHere(sourceName)) {
    return OpenResult::mismatch;
  }
  input_ = std::move(input);
  sourceInUse_ = sourceName;
  inputPortNumber_ = port;
  return OpenResult::opened;
}

bool ofxMidiLibraryBackend::isStillConnected() {
  // A source that left and came back under the same client number has lost
  // its subscriptions.
  if (api_ == RtMidi::LINUX_ALSA) return ofxMidiOwnPorts::isAlsaSourceReadHere(sourceInUse_);
  return true;
}

std::optional<ofxMidiBackend::OutputFailure> ofxMidiLibraryBackend::openOutput() {
  if (!input_) return std::nullopt;
  unsigned int port = inputPortNumber_;
  // Its refusals ("No ports available!", "The selected port is not
  // available") would speak of a port the user never uses.
  ofxMidiQuiet quiet;
  output_ = std::make_unique<ofxMidiOut>(api_);
  output_->setVerbose(false);
  if (api_ == RtMidi::WINDOWS_MM) {
    // WinMM's outputs are not numbered as its inputs, and each may be open
    // once: the same number would take another device from everyone. The
    // device's own output, by name, unless the return output has it.
    const std::vector<std::string> names = output_->getPortNames();
    const int own = ofxMidiReturnChoice::choose(api_, names, {}, sourceInUse_, "");
    if (own < 0 || (returnOutput_ && returnDestination_ == names[static_cast<std::size_t>(own)])) {
      output_.reset();
      return std::nullopt;
    }
    port = static_cast<unsigned int>(own);
    outputDestination_ = names[port];
  }
  std::optional<OutputFailure> failure;
  try {
    // The same number can be one of this program's own inputs: a
    // connection that carries nothing. That one is not opened.
    if (!ofxMidiOwnPorts::isOwn(api_, output_->getPortName(port))) output_->openPort(port);
  } catch (const RtMidiError& error) {
    // The output is never written to: the input is open all the same.
    failure = OutputFailure{port, error.getMessage()};
  }
  // An output that is not open serves nothing.
  if (!output_->isOpen()) output_.reset();
  return failure;
}

void ofxMidiLibraryBackend::close() {
  start_.input.reset();
  input_.reset();
  output_.reset();
  outputDestination_.clear();
  sourceInUse_.clear();
}

bool ofxMidiLibraryBackend::followChanges(std::function<void()> onChange) {
  assert(!announcements_ && "announcements are followed once");
  if (api_ != RtMidi::LINUX_ALSA) return false;
  announcements_ = ofxMidiAlsaAnnouncements::start(std::move(onChange));
  return announcements_ != nullptr;
}

bool ofxMidiLibraryBackend::followsChanges() const {
  return announcements_ && announcements_->working();
}

ofxMidiBackend::Sources ofxMidiLibraryBackend::listDestinations() {
  if (api_ == RtMidi::UNSPECIFIED) return Sources();
  // One object for every listing: making a client each round would be
  // announced, and bring another round.
  if (!destinationLister_) destinationLister_ = std::make_unique<ofxMidiOut>(api_);
  return marked(api_, destinationLister_->getPortNames());
}

bool ofxMidiLibraryBackend::openReturnOutput(const std::string& destinationName) {
  closeReturnOutput();
  if (api_ == RtMidi::UNSPECIFIED) return false;
  if (api_ == RtMidi::WINDOWS_MM && output_ && outputDestination_ == destinationName) {
    // The output beside the input holds the device, which WinMM opens once:
    // it becomes the return output.
    returnOutput_ = std::move(output_);
    outputDestination_.clear();
    returnDestination_ = destinationName;
    return true;
  }
  auto output = std::make_unique<ofxMidiOut>(api_);
  output->setVerbose(false);
  const std::vector<std::string> names = output->getPortNames();
  const auto listed = std::find(names.begin(), names.end(), destinationName);
  if (listed == names.end()) return false;
  try {
    output->openPort(static_cast<unsigned int>(listed - names.begin()));
  } catch (const RtMidiError& error) {
    // As for the input: the number moved, the next round looks again.
    if (error.getType() == RtMidiError::INVALID_PARAMETER) return false;
    throw;
  }
  // The number may have moved meanwhile: the connection must reach the very
  // destination of that name.
  if (!output->isOpen() ||
      (api_ == RtMidi::LINUX_ALSA && !ofxMidiOwnPorts::isAlsaDestinationWrittenHere(destinationName))) {
    return false;
  }
  returnOutput_ = std::move(output);
  returnDestination_ = destinationName;
  return true;
}

bool ofxMidiLibraryBackend::isReturnOutputConnected() {
  if (!returnOutput_) return false;
  if (api_ == RtMidi::LINUX_ALSA) return ofxMidiOwnPorts::isAlsaDestinationWrittenHere(returnDestination_);
  return true;
}

void ofxMidiLibraryBackend::closeReturnOutput() {
  returnOutput_.reset();
  returnDestination_.clear();
}

bool ofxMidiLibraryBackend::writeReturnOutput(const unsigned char* bytes, std::size_t size) {
  return returnOutput_ && returnOutput_->sendMessage(bytes, size);
}

std::chrono::nanoseconds ofxMidiLibraryBackend::returnOutputDelay() {
  // The library writes each message to the system at once.
  return std::chrono::nanoseconds(0);
}
