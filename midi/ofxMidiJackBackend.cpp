#include "ofxMidiJackBackend.h"

#include "ofxMidiJackSession.h"
#include "ofxMidiQuiet.h"
#include "ofxMidiSystem.h"

#include <algorithm>

namespace {

// The process's JACK input client, which lists for every device.
std::shared_ptr<ofxMidiJackInputClient> openListingClient() { return ofxMidiJackInputClient::acquire(); }

}  // namespace

ofxMidiJackBackend::ofxMidiJackBackend(std::unique_ptr<ofxMidiIn> startInput)
    : ofxMidiBackend(startInput->getApi()) {
  start_.input = std::move(startInput);
  ofxMidiQuiet quiet;
  jack_ = openListingClient();
}

ofxMidiJackBackend::~ofxMidiJackBackend() {
  closeReturnOutput();
  close();
  jack_.reset();
}

bool ofxMidiJackBackend::isChosenAlready() {
  if (!ofxMidiJackInputClient::isOpen()) return false;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (const RtMidi::Api api : apis) {
    if (api == RtMidi::UNIX_JACK) return true;
    if (!ofxMidiSystem::isUnusable(api)) return false;
  }
  return false;
}

ofxMidiBackend::InputOptions ofxMidiJackBackend::inputOptions() {
  // The input's process callback hands a lone message on itself (see
  // ofxMidiJackInput): only while deliveries are quick, so that a slow
  // listener never holds up JACK's process thread.
  InputOptions options;
  options.quickDelivery = ofxMidiHandOff::kQuickDelivery;
  return options;
}

std::string ofxMidiJackBackend::chooseAtStart(const std::string& wantedName) {
  return chooseOn(start_, wantedName);
}

bool ofxMidiJackBackend::connect() {
  if (!jack_) jack_ = openListingClient();
  if (!jack_) return false;
  if (api_ == RtMidi::UNSPECIFIED) api_ = RtMidi::UNIX_JACK;
  return true;
}

bool ofxMidiJackBackend::hasGoneAway() { return ofxMidiJackSession::instance().serverHasStopped(); }

void ofxMidiJackBackend::disconnect() {
  // Closing clients of a stopped server makes the JACK library complain.
  ofxMidiQuiet quiet;
  closeReturnOutput();
  close();
  jack_.reset();
}

ofxMidiBackend::Sources ofxMidiJackBackend::listSources() {
  if (!jack_) return Sources();
  return marked(api_, jack_->client().sourceNames());
}

ofxMidiBackend::OpenResult ofxMidiJackBackend::openInput(
    const std::string& sourceName, const std::vector<ofxMidiListener*>& listeners,
    const std::function<void(unsigned int port)>& found) {
  unsigned int port = 0;
  std::unique_ptr<ofxMidiIn> input = inputFor(start_, api_, sourceName, listeners, found, port);
  if (!input) return OpenResult::notListed;
  if (jack_) {
    if (!openByName(*input, sourceName)) return OpenResult::mismatch;
  } else {
    // No shared client (the server refused one at the start):
    // the library's own opening, by number.
    input->openPort(port);
  }
  input_ = std::move(input);
  sourceInUse_ = sourceName;
  return OpenResult::opened;
}

bool ofxMidiJackBackend::openByName(ofxMidiIn& input, const std::string& sourceName) {
  // The input's port is made unconnected, then connected to the source by
  // name: no port number that may have moved is involved.
  input.openUnconnectedPort();
  const std::string ownPort = input.ownJackPortName();
  if (ownPort.empty() || !jack_->client().connectPorts(sourceName, ownPort)) return false;
  inputPort_ = ownPort;
  return true;
}

bool ofxMidiJackBackend::isStillConnected() {
  if (!jack_) return true;
  const std::vector<std::string> connected = jack_->client().connectionsOf(sourceInUse_);
  return std::find(connected.begin(), connected.end(), inputPort_) != connected.end();
}

std::optional<ofxMidiBackend::OutputFailure> ofxMidiJackBackend::openOutput() {
  return std::nullopt;
}

void ofxMidiJackBackend::close() {
  start_.input.reset();
  input_.reset();
  sourceInUse_.clear();
  inputPort_.clear();
}

ofxMidiBackend::Sources ofxMidiJackBackend::listDestinations() {
  if (!jack_) return Sources();
  return marked(api_, jack_->client().destinationNames());
}

bool ofxMidiJackBackend::openReturnOutput(const std::string& destinationName) {
  if (!jack_) return false;
  returnDestination_.clear();
  // The client stays from one destination to the next: connecting anew is
  // one graph change, a new client several.
  if (!returnOutput_) returnOutput_ = ofxMidiJackOutput::open();
  if (!returnOutput_ || !returnOutput_->connectTo(destinationName)) return false;
  returnDestination_ = destinationName;
  return true;
}

bool ofxMidiJackBackend::isReturnOutputConnected() {
  return returnOutput_ && !returnDestination_.empty() && returnOutput_->isConnectedTo(returnDestination_);
}

void ofxMidiJackBackend::closeReturnOutput() {
  returnOutput_.reset();
  returnDestination_.clear();
}

bool ofxMidiJackBackend::writeReturnOutput(const unsigned char* bytes, std::size_t size) {
  return returnOutput_ && !returnDestination_.empty() && returnOutput_->send(bytes, size);
}

std::chrono::nanoseconds ofxMidiJackBackend::returnOutputDelay() {
  return returnOutput_ ? returnOutput_->period() : std::chrono::nanoseconds(0);
}

bool ofxMidiJackBackend::followChanges(std::function<void()> /*onChange*/) {
  // The shared client sets no graph notifications: the device lists the
  // sources on its timer.
  return false;
}

bool ofxMidiJackBackend::followsChanges() const { return false; }
