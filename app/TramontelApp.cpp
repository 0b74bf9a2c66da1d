#include "TramontelApp.h"

#include "ofAppRunner.h"
#include "ofEscapeControls.h"
#include "ofGraphics.h"
#include "ofUtils.h"
#include "TramontelMappingFile.h"
#include "ofxMidiExitDeadline.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const char* const kSettingsFile = "Tramontel.cfg";
const char* const kFontFile = "frabk.ttf";

}  // namespace

// Everything one frame of the status window shows that can change: two frames
// with equal views have equal pixels.
struct TramontelApp::StatusView {
  int width = 0;
  int height = 0;
  char channelLine[TramontelConverter::kTextSize] = {};
  char destinationLine[TramontelConverter::kTextSize] = {};
  char settingsLine[TramontelConverter::kTextSize] = {};
  char deviceLine[TramontelConverter::kTextSize] = {};
  char problemLine[TramontelConverter::kTextSize] = {};
  char returnLine[TramontelConverter::kTextSize] = {};
  char returnLastLine[TramontelConverter::kTextSize] = {};
  char destinationsLine[TramontelConverter::kTextSize] = {};
  char mappingsLine[TramontelConverter::kTextSize] = {};
  bool destinationsTrouble = false;
  char lastMessage[TramontelConverter::kTextSize] = {};
  bool showsMarker = false;
  float markerRadius = 0;

  bool operator==(const StatusView& other) const {
    return width == other.width && height == other.height &&
           strcmp(channelLine, other.channelLine) == 0 &&
           strcmp(destinationLine, other.destinationLine) == 0 &&
           strcmp(settingsLine, other.settingsLine) == 0 && strcmp(deviceLine, other.deviceLine) == 0 &&
           strcmp(problemLine, other.problemLine) == 0 && strcmp(lastMessage, other.lastMessage) == 0 &&
           strcmp(returnLine, other.returnLine) == 0 && strcmp(returnLastLine, other.returnLastLine) == 0 &&
           strcmp(destinationsLine, other.destinationsLine) == 0 &&
           strcmp(mappingsLine, other.mappingsLine) == 0 &&
           destinationsTrouble == other.destinationsTrouble &&
           showsMarker == other.showsMarker && markerRadius == other.markerRadius;
  }
};

// What the status window keeps from frame to frame.
struct TramontelApp::WindowState {
  // Size of the new-message marker: 1 right after a message, 0.1 less each
  // frame, no marker once it reaches 0.
  float freshness = 0;
  // What the window showed after the last frame that was drawn.
  StatusView shownView;
};

namespace {

// The settings line shows at most this many characters of a path.
constexpr std::size_t kSettingsLineCharacters = 38;
// The return path's small lines show at most this many characters.
constexpr std::size_t kReturnLineCharacters = 54;
// The device line shows at most this many characters of several aliases.
constexpr std::size_t kDeviceLineCharacters = 54;
// The destinations' line shows at most this many characters.
constexpr std::size_t kDestinationsLineCharacters = 54;
// The small line of the destinations, between the credit and the channel.
constexpr float kDestinationsBaseline = 85;
// The small line of the mapping file shows at most this many characters.
constexpr std::size_t kMappingsLineCharacters = 54;
// Where the small lines of the return path go.
constexpr float kReturnBaseline = 180;
constexpr float kReturnLastBaseline = 213;

std::int64_t echoWindowMicros(int milliseconds) { return std::int64_t{milliseconds} * 1000; }

}  // namespace

TramontelApp::TramontelApp(std::string commandLineSettingsFile)
    : commandLineSettingsFile(std::move(commandLineSettingsFile)),
      // The converter first: it sends, the registry only logs.
      midiDevices(std::make_unique<ofxMidiDevices>(
          std::vector<ofxMidiListener*>{&converter, &config.midiListener()})),
      window(std::make_unique<WindowState>()) {
  // A controller back (or another output): it gets the state it should show.
  midiDevices->onReturnOutputOpened([this](const std::string& alias, bool first) {
    TramontelControlState* state = controlStates.ofOpenedOutput(*midiDevices, alias, first);
    if (state == nullptr) return;
    int written = 0;
    state->forEach([this, &alias, &written](const unsigned char* bytes, std::size_t size) {
      if (midiDevices->writeToReturnOutput(alias, bytes, size)) ++written;
    });
    if (written > 0) {
      printf("ofxMidiOut: %d remembered control value(s) sent again\n", written);
      fflush(stdout);
    }
  });
}

TramontelApp::~TramontelApp() {
  // The OSC input first (it writes to the device), then the device: no
  // message reaches the converter or the registry once it is closed.
  oscIn.reset();
  ofxMidiExitDeadline deadline(std::chrono::seconds(5));
  // Closed before the pointer goes: a device's round, until its thread has
  // ended, may still call the handler that writes through it.
  midiDevices->close();
  midiDevices.reset();
}

void TramontelApp::setup() {
  ofSetWindowTitle("Tramontel");
  ofSetDataPathRoot("../Resources/");
  ofSetBackgroundAuto(false);
  ofEnableSmoothing();
  ofDisableArbTex();
  ofSetCircleResolution(16);
  ofDisableTextureEdgeHack();
  glDisable(GL_DEPTH_TEST);
  ofFill();
  ofSetFrameRate(30);

  settingsLocation = TramontelSettingsLocation::choose(ofToDataPath(kSettingsFile, false),
                                                       commandLineSettingsFile);
  config.readFile(settingsLocation.readPath().c_str());
  // The format first, so that the first event is already made in it.
  appliedFormat = config.getString(TramontelConfig::kOscFormat, false);
  converter.setFormat(appliedFormat.c_str());
  converter.setMidi(config.getInt(TramontelConfig::kMidiChannel));
  appliedHost = config.getString(TramontelConfig::kOscHost, false);
  appliedPort = config.getInt(TramontelConfig::kOscPort);
  converter.setOsc(appliedHost.c_str(), appliedPort);
  appliedMoreDestinations = config.getString(TramontelConfig::kOscMoreDestinations, false);
  if (!appliedMoreDestinations.empty()) converter.setMoreDestinations(appliedMoreDestinations);
  // MIDI last: the first message already meets the filter, the format and
  // the destination.
  appliedDevice = config.getString(TramontelConfig::kMidiDevice, false);
  appliedDeviceInAddress = config.getInt(TramontelConfig::kOscDeviceInAddress);
  converter.setDeviceInAddress(appliedDeviceInAddress != 0);
  converter.setMappings(&mappings);
  applyMappings();
  applyReturnSettings(false);
  midiDevices->open(appliedDevice);
  applyReturnSettings(true);
  watchSettings();

  titleFont.loadFont(ofToDataPath(kFontFile, false), 32);
  textFont.loadFont(ofToDataPath(kFontFile, false), 14);
  statusFont.loadFont(ofToDataPath(kFontFile, false), 10);
}

void TramontelApp::update() {
  if (settingsWatcher.takeChange()) reloadSettings();
  if (mappingsWatcher.takeChange()) readMappings();
  midiDevices->update();
  followDestinations();
}

void TramontelApp::watchSettings() {
  // The file "S" writes, whether or not it (or its folder) exists yet: a
  // per-user file made by hand while the program runs is read at once.
  settingsWatcher.start(settingsLocation.savePath());
  // An edit made since the file was last read or written, before the watch
  // was in place, is heard by no watch: looked for once now.
  readSettingsIfChanged();
}

void TramontelApp::reloadSettings() {
  converter.retryLookup();  // an OSC host that did not resolve: try again
  readSettingsIfChanged();
}

void TramontelApp::readSettingsIfChanged() {
  // The per-user file may have appeared: from then on it is the one read.
  settingsLocation.refresh();
  const std::string& path = settingsLocation.savePath();
  // No per-user file yet: the bundle's file, read at the start, stays.
  if (settingsLocation.readPath() != path) return;
  // Our own save, or an editor that wrote the same text again: nothing to do.
  if (!config.fileChangedSinceLastUse(path.c_str())) return;
  if (config.reloadFile(path.c_str()) == 0) return;  // the values in force stay
  applySettings();
}

void TramontelApp::applySettings() {
  converter.setMidi(config.getInt(TramontelConfig::kMidiChannel));
  const std::string format = config.getString(TramontelConfig::kOscFormat, false);
  if (format != appliedFormat) {
    appliedFormat = format;
    converter.setFormat(appliedFormat.c_str());
  }
  const std::string host = config.getString(TramontelConfig::kOscHost, false);
  const int port = config.getInt(TramontelConfig::kOscPort);
  bool destinationsChanged = false;
  if (host != appliedHost || port != appliedPort) {
    appliedHost = host;
    appliedPort = port;
    converter.setOsc(appliedHost.c_str(), appliedPort);
    destinationsChanged = true;
  }
  const std::string more = config.getString(TramontelConfig::kOscMoreDestinations, false);
  if (more != appliedMoreDestinations) {
    appliedMoreDestinations = more;
    converter.setMoreDestinations(appliedMoreDestinations);
    destinationsChanged = true;
  }
  const std::string mappingsBefore = mappingsFile;
  applyMappings();
  if (destinationsChanged && mappingsFile == mappingsBefore) checkMappingDestinations();
  const std::string device = config.getString(TramontelConfig::kMidiDevice, false);
  const int deviceInAddress = config.getInt(TramontelConfig::kOscDeviceInAddress);
  if (deviceInAddress != appliedDeviceInAddress) {
    appliedDeviceInAddress = deviceInAddress;
    converter.setDeviceInAddress(appliedDeviceInAddress != 0);
  }
  if (device != appliedDevice) {
    appliedDevice = device;
    midiDevices->setWanted(appliedDevice);
  }
  applyReturnSettings(true);
}

void TramontelApp::applyMappings() {
  const std::string unmapped = config.getString(TramontelConfig::kOscUnmapped, false);
  if (unmapped != appliedUnmapped) {
    appliedUnmapped = unmapped;
    converter.setDropsUnmapped(TramontelConfig::dropsUnmapped(appliedUnmapped));
  }
  const std::string setting = config.getString(TramontelConfig::kMappings, false);
  const std::string file = TramontelConfig::mappingsPath(setting, settingsLocation.readPath());
  if (setting == appliedMappings && file == mappingsFile) return;
  appliedMappings = setting;
  mappingsFile = file;
  saidMappingsFailure.clear();
  if (mappingsFile.empty()) {
    mappingsWatcher.stop();
    mappings.use(nullptr);
    shownMappings.clear();
    return;
  }
  // Watched first, so that no change made while it is read is missed.
  mappingsWatcher.start(mappingsFile);
  readMappings();
}

void TramontelApp::readMappings() {
  if (mappingsFile.empty()) return;
  const TramontelMappingFile::Outcome outcome = TramontelMappingFile::read(mappingsFile, appliedMappings);
  if (outcome.set == nullptr) {
    // Said once, until the file reads again; the rules in force stay.
    if (outcome.failure != saidMappingsFailure) fputs(outcome.failure.c_str(), stdout);
    saidMappingsFailure = outcome.failure;
    return;
  }
  saidMappingsFailure.clear();
  for (const TramontelMappingSet::Skipped& skipped : outcome.set->skipped()) {
    fputs(TramontelMappingSet::skippedText(appliedMappings, skipped).c_str(), stdout);
  }
  mappings.use(outcome.set);
  std::string line = outcome.set->countText(appliedMappings);
  line = ofEscapeControls(line);
  if (line.size() > kMappingsLineCharacters) line = line.substr(0, kMappingsLineCharacters - 3) + "...";
  shownMappings = line;
  checkMappingDestinations();
}

void TramontelApp::checkMappingDestinations() {
  const std::shared_ptr<const TramontelMappingSet> set = mappings.inForce();
  if (set == nullptr) return;
  for (const TramontelMappingSet::Line& line : set->lines()) {
    if (line.rule < 0) continue;
    const TramontelMappingRule& rule = set->rules()[static_cast<std::size_t>(line.rule)];
    if (rule.toHost.empty() || converter.isDestination(rule.toHost, rule.toPort)) continue;
    printf("MAPPINGS [%s] line %d: to=%s:%d is none of the OSC destinations; the rule sends nothing\n",
           ofEscapeControls(appliedMappings).c_str(), line.line, ofEscapeControls(rule.toHost).c_str(),
           rule.toPort);
  }
}

void TramontelApp::applyReturnSettings(bool started) {
  const int inPort = config.getInt(TramontelConfig::kOscInPort);
  const std::string inAddress = config.getString(TramontelConfig::kOscInAddress, false);
  const std::string outDevice = config.getString(TramontelConfig::kMidiOutDevice, false);
  const int echoMs = config.getInt(TramontelConfig::kOscInEchoMs);
  // Nothing of the return path exists until it is first switched on.
  if (inPort == 0 && !oscIn) return;
  if (!oscIn) {
    oscIn = std::make_unique<TramontelOscIn>(controlStates, *midiDevices);
    oscIn->setMappings(&mappings);
  }
  if (!started) {
    midiDevices->setReturnOutput(inPort != 0, outDevice);
    appliedOutDevice = outDevice;
    return;
  }
  if (outDevice != appliedOutDevice || (inPort != 0) != (appliedInPort != 0)) {
    appliedOutDevice = outDevice;
    midiDevices->setReturnOutput(inPort != 0, outDevice);
  }
  if (echoMs != appliedEchoMs || (inPort != 0) != (appliedInPort != 0)) {
    appliedEchoMs = echoMs;
    converter.setEchoFilter(inPort != 0 ? &controlStates : nullptr, echoWindowMicros(echoMs), midiDevices.get());
  }
  if (inPort != appliedInPort || inAddress != appliedInAddress) {
    appliedInPort = inPort;
    appliedInAddress = inAddress;
    oscIn->listen(appliedInAddress, appliedInPort);
  }
}

void TramontelApp::makeView(StatusView& view) {
  float& freshness = window->freshness;
  view.width = ofGetWidth();
  view.height = ofGetHeight();
  // The channel in decimal whatever form the file gave it in (a "P" value
  // included).
  const int channel = config.getInt(TramontelConfig::kMidiChannel);
  if (channel == 0) {
    snprintf(view.channelLine, sizeof(view.channelLine), "MIDI Channel  : All");
  } else {
    snprintf(view.channelLine, sizeof(view.channelLine), "MIDI Channel  : %d", channel);
  }
  snprintf(view.destinationLine, sizeof(view.destinationLine), "OSC Host:Port : %s:%d",
           config.getString(TramontelConfig::kOscHost, false), config.getInt(TramontelConfig::kOscPort));
  snprintf(view.settingsLine, sizeof(view.settingsLine), "%s",
           settingsLocation.windowText(kSettingsLineCharacters).c_str());
  snprintf(view.deviceLine, sizeof(view.deviceLine), "%s", deviceText().c_str());
  snprintf(view.problemLine, sizeof(view.problemLine), "%s", problemText().c_str());
  returnTexts(view.returnLine, view.returnLastLine, sizeof(view.returnLine));
  snprintf(view.destinationsLine, sizeof(view.destinationsLine), "%s", shownDestinations.c_str());
  snprintf(view.mappingsLine, sizeof(view.mappingsLine), "%s", shownMappings.c_str());
  view.destinationsTrouble = destinationsInTrouble;
  const bool isNew = converter.getLastMessage(view.lastMessage);
  if (isNew) freshness = 1.0f;
  view.showsMarker = isNew || freshness > 0;
  if (view.showsMarker) {
    view.markerRadius = 5 * freshness;
    freshness = static_cast<float>(freshness - 0.1);
  }
}

void TramontelApp::draw() {
  StatusView view;
  makeView(view);

  // An idle window shows the same thing frame after frame: leave the last
  // frame on screen rather than drawing the same pixels again.
  if (view == window->shownView && ofLastFrameIntact()) {
    ofKeepLastFrame();
    return;
  }
  window->shownView = view;

  ofBackground(0, 255);

  // Dark blue along the top edge to black along the bottom, over the whole
  // current window.
  const float width = static_cast<float>(view.width);
  const float height = static_cast<float>(view.height);
  glBegin(GL_QUADS);
  ofSetColor(0, 0, 50);
  glVertex3f(0, 0, 0);
  glVertex3f(width, 0, 0);
  ofSetColor(0);
  glVertex3f(width, height, 0);
  glVertex3f(0, height, 0);
  glEnd();

  ofSetColor(255, 255, 255);
  titleFont.drawString("Tramontel", 20, 50);
  textFont.drawString("made by the Tramontel team", 20, 70);
  if (view.destinationsLine[0] != '\0') {
    if (view.destinationsTrouble) ofSetColor(255, 170, 60);
    statusFont.drawString(view.destinationsLine, 20, kDestinationsBaseline);
    ofSetColor(255, 255, 255);
  }
  textFont.drawString(view.channelLine, 20, 100);
  textFont.drawString(view.destinationLine, 20, 118);
  textFont.drawString(view.settingsLine, 20, 136);
  statusFont.drawString(view.deviceLine, 20, 150);
  textFont.drawString("/midi channel note value", 20, 166);
  if (view.returnLine[0] != '\0') statusFont.drawString(view.returnLine, 20, kReturnBaseline);
  bool lowerLineFree = false;
  if (view.problemLine[0] != '\0') {
    ofSetColor(255, 170, 60);
    statusFont.drawString(view.problemLine, 20, kReturnLastBaseline);
    ofSetColor(255, 255, 255);
  } else if (view.returnLastLine[0] != '\0') {
    ofSetColor(120, 200, 255);
    statusFont.drawString(view.returnLastLine, 20, kReturnLastBaseline);
    ofSetColor(255, 255, 255);
  } else {
    lowerLineFree = true;
  }
  // The mapping file's line takes the first free place of the small print:
  // the return path's, the destinations', then the lowest.
  if (view.mappingsLine[0] != '\0') {
    if (view.returnLine[0] == '\0') {
      statusFont.drawString(view.mappingsLine, 20, kReturnBaseline);
    } else if (view.destinationsLine[0] == '\0') {
      statusFont.drawString(view.mappingsLine, 20, kDestinationsBaseline);
    } else if (lowerLineFree) {
      statusFont.drawString(view.mappingsLine, 20, kReturnLastBaseline);
    }
  }
  if (view.showsMarker) {
    ofSetColor(0, 255, 0);
    ofCircle(10, 191, view.markerRadius);
  }
  // Green while the marker shows, white otherwise.
  textFont.drawString(view.lastMessage, 20, 196);
}

void TramontelApp::windowResized(int /*width*/, int /*height*/) {}

void TramontelApp::keyPressed(int key) {
  if (key == 'S' || key == 's') saveSettings();
}

void TramontelApp::saveSettings() {
  converter.retryLookup();  // an OSC host that did not resolve: try again
  // An edit made on disk since the file was last read or written, or a
  // per-user file made meanwhile, is read first, so that the save keeps it
  // rather than writing older values over it.
  readSettingsIfChanged();
  const std::string& path = settingsLocation.savePath();
  // A folder that cannot be made gives the usual failure lines of the save.
  settingsLocation.makeSaveFolder();
  config.saveFile(path.c_str());
  settingsLocation.refresh();
  // Watch afresh: the save may have made the folder, or replaced a file
  // whose watch was lost.
  watchSettings();
}

std::string TramontelApp::deviceText() {
  const unsigned int changes = midiDevices->statusChanges();
  if (changes == shownDeviceChanges && !shownDeviceText.empty()) return shownDeviceText;
  shownDeviceChanges = changes;
  const std::vector<ofxMidiDevice::Status> statuses = midiDevices->statuses();
  if (statuses.empty()) {
    shownDeviceText = "MIDI In : not opened";
    return shownDeviceText;
  }
  if (midiDevices->several()) {
    // The aliases of the devices in use (letters, digits and '_' only).
    std::string aliases;
    for (const ofxMidiDevice::Status& status : statuses) {
      if (status.state == ofxMidiDevice::State::inUse) aliases += (aliases.empty() ? "" : ", ") + status.alias;
    }
    if (!aliases.empty()) {
      std::string line = "MIDI In : " + aliases;
      if (line.size() > kDeviceLineCharacters) line = line.substr(0, kDeviceLineCharacters - 3) + "...";
      shownDeviceText = line;
      return shownDeviceText;
    }
  }
  const ofxMidiDevice::Status& status = statuses.front();
  switch (status.state) {
    case ofxMidiDevice::State::notOpened:
      shownDeviceText = "MIDI In : not opened";
      break;
    case ofxMidiDevice::State::noMidiSystem:
      shownDeviceText = "MIDI In : no MIDI system yet, waiting for one";
      break;
    case ofxMidiDevice::State::waiting:
      shownDeviceText = "MIDI In : no device yet, waiting for one";
      break;
    case ofxMidiDevice::State::inUse:
      shownDeviceText = "MIDI In : " + ofEscapeControls(status.portName);
      break;
    case ofxMidiDevice::State::gone:
      shownDeviceText = "MIDI In : gone, waiting for " + ofEscapeControls(status.portName);
      break;
  }
  return shownDeviceText;
}

void TramontelApp::returnTexts(char* where, char* last, std::size_t size) {
  where[0] = '\0';
  last[0] = '\0';
  if (!oscIn || appliedInPort == 0) return;
  std::string output = midiDevices->returnOutputName();
  output = output.empty() ? std::string("no MIDI output yet") : ofEscapeControls(output);
  const std::string line = oscIn->listeningText() + " >> " + output;
  snprintf(where, size, "%.*s", static_cast<int>(kReturnLineCharacters), line.c_str());
  char played[TramontelConverter::kTextSize];
  if (oscIn->getLastMessage(played)) shownLastPlayed = played;
  if (!shownLastPlayed.empty()) {
    snprintf(last, size, "%.*s", static_cast<int>(kReturnLineCharacters), shownLastPlayed.c_str());
  }
}

std::string TramontelApp::problemText() {
  if (converter.hostResolves()) return std::string();
  return "OSC host does not resolve: messages go to 0.0.0.0";
}

void TramontelApp::followDestinations() {
  const std::size_t count = converter.destinationCount();
  if (count < 2) {
    // The first destination alone: the window and the console as ever.
    saidTroubles.clear();
    shownDestinations.clear();
    destinationsInTrouble = false;
    return;
  }
  const std::vector<TramontelDestinations::Trouble> troubles = converter.destinationTroubles();
  const auto has = [](const std::vector<TramontelDestinations::Trouble>& in,
                      const TramontelDestinations::Trouble& trouble, bool sameWhy) {
    for (const TramontelDestinations::Trouble& other : in) {
      if (other.label == trouble.label && (!sameWhy || other.why == trouble.why)) return true;
    }
    return false;
  };
  std::vector<TramontelDestinations::Trouble> said;
  for (const TramontelDestinations::Trouble& trouble : saidTroubles) {
    if (!has(troubles, trouble, false)) {
      printf("TramontelConverter: OSC destination [%s] no longer in trouble\n",
             ofEscapeControls(trouble.label).c_str());
    }
  }
  std::string labels;
  for (const TramontelDestinations::Trouble& trouble : troubles) {
    labels += (labels.empty() ? "" : ", ") + ofEscapeControls(trouble.label);
    // A first lookup is not said: its outcome is, a moment later.
    if (trouble.why == "being looked up" && !has(saidTroubles, trouble, false)) continue;
    if (!has(saidTroubles, trouble, true)) {
      printf("TramontelConverter: OSC destination [%s] in trouble: %s; the others go on\n",
             ofEscapeControls(trouble.label).c_str(), trouble.why.c_str());
    }
    said.push_back(trouble);
  }
  destinationsInTrouble = !troubles.empty();
  saidTroubles = std::move(said);
  std::string line = std::to_string(count) + " OSC destinations";
  line += labels.empty() ? std::string(", all sending") : "; in trouble: " + labels;
  if (line.size() > kDestinationsLineCharacters) line = line.substr(0, kDestinationsLineCharacters - 3) + "...";
  shownDestinations = line;
}

void TramontelApp::mouseMoved(int /*x*/, int /*y*/) {}

void TramontelApp::mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mousePressed(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}
