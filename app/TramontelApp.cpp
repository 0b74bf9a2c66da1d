#include "TramontelApp.h"

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofUtils.h"

#include <GL/gl.h>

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
  titleFont.loadFont(ofToDataPath("frabk.ttf", false), 32);
  textFont.loadFont(ofToDataPath("frabk.ttf", false), 14);
}

void TramontelApp::update() {}

void TramontelApp::draw() { ofBackground(0, 255); }

void TramontelApp::windowResized(int /*width*/, int /*height*/) {}

void TramontelApp::keyPressed(int /*key*/) {}

void TramontelApp::mouseMoved(int /*x*/, int /*y*/) {}

void TramontelApp::mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mousePressed(int /*x*/, int /*y*/, int /*button*/) {}

void TramontelApp::mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}
