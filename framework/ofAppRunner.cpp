/*
 * Free functions that forward to a single window object, held in a file-local pointer that
 * ofSetupOpenGL() sets. The class name is stored apart from the window, so it can be given before
 * there is one, and is handed over just before the window opens. Until the pointer is set, the
 * setters do nothing and the getters answer 0 or false, while ofRunApp() asserts.
 */
#include "ofAppRunner.h"

#include "ofAppGlutWindow.h"
#include "ofUtils.h"

#include <cassert>

namespace {

ofAppGlutWindow* runningWindow = nullptr;

std::string& windowClassName() {
  static std::string className;
  return className;
}

}  // namespace

void ofSetupOpenGL(ofAppGlutWindow* window, int width, int height, int screenMode) {
  assert(window != nullptr);
  runningWindow = window;
  window->setWindowClassName(windowClassName());
  window->setupOpenGL(width, height, screenMode);
}

void ofSetWindowClassName(const std::string& className) { windowClassName() = className; }

void ofSetupOpenGL(ofAppGlutWindow& window, int width, int height, int screenMode) {
  ofSetupOpenGL(&window, width, height, screenMode);
}

void ofRunApp(ofBaseApp* app) {
  assert(runningWindow != nullptr && "ofSetupOpenGL must come before ofRunApp");
  ofSetDataPathRoot("data/");
  runningWindow->runAppViaInfiniteLoop(app);
}

void ofSetWindowTitle(const std::string& title) {
  if (runningWindow != nullptr) runningWindow->setWindowTitle(title);
}

// Integer division: 60 gives 16 ms, and a rate above 1000 gives 0, the same as no limit.
int ofFramePeriodMillis(int rate) { return rate > 0 ? 1000 / rate : 0; }

void ofSetFrameRate(int rate) {
  if (runningWindow != nullptr) runningWindow->setFramePeriodMillis(ofFramePeriodMillis(rate));
}

int ofGetWidth() { return runningWindow != nullptr ? runningWindow->getWidth() : 0; }

int ofGetHeight() { return runningWindow != nullptr ? runningWindow->getHeight() : 0; }

bool ofLastFrameIntact() { return runningWindow != nullptr && runningWindow->lastFrameIntact(); }

void ofKeepLastFrame() {
  if (runningWindow != nullptr) runningWindow->keepLastFrame();
}
