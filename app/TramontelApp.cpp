#include "TramontelApp.h"

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofUtils.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const char* const kSettingsFile = "Tramontel.cfg";
const char* const kFontFile = "frabk.ttf";

// Everything one frame of the status window shows that can change: two frames
// with equal views have equal pixels.
struct StatusView {
  int width = 0;
  int height = 0;
  char channelLine[TramontelConverter::kTextSize] = {};
  char destinationLine[TramontelConverter::kTextSize] = {};
  char lastMessage[TramontelConverter::kTextSize] = {};
  bool showsMarker = false;
  float markerRadius = 0;

  bool operator==(const StatusView& other) const {
    return width == other.width && height == other.height &&
           strcmp(channelLine, other.channelLine) == 0 &&
           strcmp(destinationLine, other.destinationLine) == 0 &&
           strcmp(lastMessage, other.lastMessage) == 0 && showsMarker == other.showsMarker &&
           markerRadius == other.markerRadius;
  }
};

}  // namespace

TramontelApp::TramontelApp(std::string commandLineSettingsFile)
    : commandLineSettingsFile(std::move(commandLineSettingsFile)) {}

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

  config.readFile(ofToDataPath(kSettingsFile, false).c_str());
  converter.setMidi(config.getInt(0));
  converter.setOsc(config.getString(1, false), config.getInt(2));

  titleFont.loadFont(ofToDataPath(kFontFile, false), 32);
  textFont.loadFont(ofToDataPath(kFontFile, false), 14);
}

void TramontelApp::update() {}

void TramontelApp::draw() {
  // Size of the new-message marker: 1 right after a message, 0.1 less each
  // frame, no marker once it reaches 0.
  static float freshness = 0;
  // What the window showed after the last frame that was drawn.
  static StatusView shownView;

  StatusView view;
  view.width = ofGetWidth();
  view.height = ofGetHeight();
  snprintf(view.channelLine, sizeof(view.channelLine), "MIDI Channel  : %s",
           config.getInt(0) == 0 ? "All" : config.getString(0, false));
  snprintf(view.destinationLine, sizeof(view.destinationLine), "OSC Host:Port : %s:%d",
           config.getString(1, false), config.getInt(2));
  const bool isNew = converter.getLastMessage(view.lastMessage);
  if (isNew) freshness = 1.0f;
  view.showsMarker = isNew || freshness > 0;
  if (view.showsMarker) {
    view.markerRadius = 5 * freshness;
    freshness = static_cast<float>(freshness - 0.1);
  }

  // An idle window shows the same thing frame after frame: leave the last
  // frame on screen rather than drawing the same pixels again.
  if (view == shownView && ofLastFrameIntact()) {
    ofKeepLastFrame();
    return;
  }
  shownView = view;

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
  textFont.drawString(view.channelLine, 20, 100);
  textFont.drawString(view.destinationLine, 20, 118);
  textFont.drawString("(config file inside bundle)", 20, 136);
  textFont.drawString("/midi channel note value", 20, 166);
  if (view.showsMarker) {
    ofSetColor(0, 255, 0);
    ofCircle(10, 191, view.markerRadius);
  }
  // Green while the marker shows, white otherwise.
  textFont.drawString(view.lastMessage, 20, 196);
}

void TramontelApp::windowResized(int /*width*/, int /*height*/) {}

void TramontelApp::keyPressed(int key) {
  if (key == 'S' || key == 's') {
    config.saveFile(ofToDataPath(kSettingsFile, false).c_str());
  }
}

void TramontelApp::mouseMoved(int /*x*/, int /*y*/) {}

void TramontelApp::mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mousePressed(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}
