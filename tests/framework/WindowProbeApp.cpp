#include "WindowProbeApp.h"

#include "ofAppRunner.h"
#include "ofCoreEvents.h"
#include "ofGraphics.h"

#include <GL/gl.h>

#include <cstdio>

namespace {

void report(const char* format, int a = 0, int b = 0) {
  printf(format, a, b);
  fflush(stdout);
}

// Reports the framework's exit event, which comes between exit() and the
// deletion of the application.
struct ExitEventReporter {
  void onExit(ofEventArgs&) { report("exit event\n"); }
} exitEventReporter;

}  // namespace

WindowProbeApp::WindowProbeApp(std::string fontPath) : fontPath_(std::move(fontPath)) {}

WindowProbeApp::~WindowProbeApp() { report("app deleted\n"); }

void WindowProbeApp::setup() {
  ofSetWindowTitle("Tramontel");
  ofSetBackgroundAuto(false);
  ofSetCircleResolution(16);
  glDisable(GL_DEPTH_TEST);
  ofFill();
  ofSetFrameRate(30);
  ofAddListener(ofEvents().exit, &exitEventReporter, &ExitEventReporter::onExit);
  report(font_.loadFont(fontPath_, 32) ? "font loaded\n" : "font not loaded\n");
  report("setup %d %d\n", ofGetWidth(), ofGetHeight());
}

void WindowProbeApp::draw() {
  // The picture never changes, so every frame whose predecessor is still on
  // screen keeps it; resizes and exposes make the framework ask for a redraw.
  const bool intact = ofLastFrameIntact();
  if (intact != reportedIntact_) {
    reportedIntact_ = intact;
    report("lastFrameIntact %d\n", intact ? 1 : 0);
  }
  if (intact) {
    ofKeepLastFrame();
    return;
  }
  // Known marks: a dark blue background, a red disc centred at (60, 160) of
  // radius 20, and the text "HELLO" in white with its baseline at (20, 50).
  ofBackground(0x000040, 255);
  ofSetColor(255, 0, 0);
  ofCircle(60, 160, 20);
  ofSetColor(0xffffff);
  font_.drawString("HELLO", 20, 50);
  if (!reportedFirstFrame_) {
    reportedFirstFrame_ = true;
    report("first frame\n");
  }
}

void WindowProbeApp::exit() { report("exit\n"); }

void WindowProbeApp::windowResized(int width, int height) {
  report("windowResized %d %d\n", width, height);
}

void WindowProbeApp::keyPressed(int key) {
  report("keyPressed %d\n", key);
  if (key == 'f') {
    // Far more text than a pipe holds, for the tests of a full output.
    for (int line = 0; line < 5000; ++line) {
      printf("filler line %05d ............................................................\n", line);
    }
    fflush(stdout);
  }
}
