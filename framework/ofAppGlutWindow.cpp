#include "ofAppGlutWindow.h"

#include "ofBaseApp.h"
#include "ofConsole.h"
#include "ofCoreEvents.h"
#include "ofGraphics.h"
#include "ofWindowSystem.h"

#include <GL/freeglut.h>
#include <time.h>

#if defined(__SANITIZE_ADDRESS__)
#define TRAMONTEL_LEAK_CHECKING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAMONTEL_LEAK_CHECKING 1
#endif
#endif
#if TRAMONTEL_LEAK_CHECKING
#include <sanitizer/lsan_interface.h>
#endif

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The window whose callbacks GLUT calls; there is only one.
ofAppGlutWindow* activeWindow = nullptr;

timespec addMillis(timespec time, long millis) {
  time.tv_nsec += millis * 1000000L;
  time.tv_sec += time.tv_nsec / 1000000000L;
  time.tv_nsec %= 1000000000L;
  return time;
}

bool isBefore(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

void ofAppGlutWindow::setupOpenGL(int width, int height, int screenMode) {
  assert(activeWindow == nullptr && "only one window per program");
  activeWindow = this;
  // From here on a stop request (SIGINT, SIGTERM; the console's events on
  // Windows) ends the program through the exit path.
  ofWindowSystem::catchStopRequests(onStopSignal);
  width_ = width;
  height_ = height;

  void* displayProbe = ofWindowSystem::openDisplayProbe();
  if (displayProbe == nullptr) {
    printf("No display available: running without a window (MIDI to OSC keeps working)\n");
    fflush(stdout);
    return;
  }

  int argc = 1;
  char programName[] = "tramontel";
  char* argv[] = {programName, nullptr};
  glutInit(&argc, argv);
  ofWindowSystem::closeDisplayProbe(displayProbe);
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(width, height);
  windowId_ = glutCreateWindow("");
  applyClassName();
  if (screenMode == 1) glutFullScreen();
  ofSetHasGLContext(true);

  glutDisplayFunc(onDisplay);
  glutReshapeFunc(onReshape);
  glutKeyboardFunc(onKeyDown);
  glutKeyboardUpFunc(onKeyUp);
  glutSpecialFunc(onSpecialDown);
  glutSpecialUpFunc(onSpecialUp);
  glutMouseFunc(onMouseButton);
  glutMotionFunc(onMouseDrag);
  glutPassiveMotionFunc(onMouseMove);
  glutCloseFunc(onClose);
}

void ofAppGlutWindow::applyClassName() { ofWindowSystem::applyClassName(className_); }

void ofAppGlutWindow::setWindowTitle(const std::string& title) {
  if (windowId_ != 0) glutSetWindowTitle(title.c_str());
}

void ofAppGlutWindow::setFramePeriodMillis(int periodMillis) {
  framePeriodMillis_ = periodMillis < 0 ? 0 : periodMillis;
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
  assert(app != nullptr);
  app_ = app;

  app_->setup();
  app_->update();

  timespec nextFrame;
  clock_gettime(CLOCK_MONOTONIC, &nextFrame);
  while (!exitRequested_) {
    // Sleep out the frame period; a stop signal cuts the sleep short.
    while (!exitRequested_ &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &nextFrame, nullptr) == EINTR) {
    }
    if (exitRequested_) break;
    if (windowId_ != 0) glutMainLoopEvent();
    if (exitRequested_) break;
    runFrame();

    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    nextFrame = addMillis(nextFrame, framePeriodMillis_);
    // After a stall, start counting afresh instead of racing to catch up.
    if (isBefore(nextFrame, now)) nextFrame = addMillis(now, framePeriodMillis_);
  }
  exitApp();
}

void ofAppGlutWindow::runFrame() {
  app_->update();
  ofEventArgs args;
  ofNotifyEvent(ofEvents().update, args);
  if (windowId_ == 0) return;

  glViewport(0, 0, width_, height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width_, height_, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (ofGetBackgroundAuto()) ofClearToBackground();
  keepLastFrame_ = false;
  app_->draw();
  if (keepLastFrame_) return;
  glutSwapBuffers();
  lastFrameIntact_ = true;
}

void ofAppGlutWindow::exitApp() {
  app_->exit();
  ofEventArgs args;
  ofNotifyEvent(ofEvents().exit, args);
  delete app_;
  app_ = nullptr;
  // Whatever state standard output is in, this waits half a second at most.
  ofConsole::flushBeforeExit();
#if TRAMONTEL_LEAK_CHECKING
  // Check for leaks now, with the application gone and the OpenGL driver
  // still loaded: at the end of the process the driver has been unloaded
  // first and its allocations would be blamed on an unknown library.
  __lsan_do_leak_check();
#endif
  std::exit(0);
}

void ofAppGlutWindow::onDisplay() {
  // The window was exposed or must be redrawn: the next frame draws it anew.
  // Frames are drawn by the loop at the frame rate.
  activeWindow->lastFrameIntact_ = false;
}

void ofAppGlutWindow::onReshape(int width, int height) {
  activeWindow->lastFrameIntact_ = false;
  activeWindow->width_ = width;
  activeWindow->height_ = height;
  if (activeWindow->app_ != nullptr) activeWindow->app_->windowResized(width, height);
}

void ofAppGlutWindow::onKeyDown(unsigned char key, int x, int y) {
  ofBaseApp* app = activeWindow->app_;
  if (app == nullptr) return;
  app->mouseX = x;
  app->mouseY = y;
  app->keyPressed(key);
  if (key == 27) activeWindow->requestExit();
}

void ofAppGlutWindow::onKeyUp(unsigned char key, int x, int y) {
  ofBaseApp* app = activeWindow->app_;
  if (app == nullptr) return;
  app->mouseX = x;
  app->mouseY = y;
  app->keyReleased(key);
}

void ofAppGlutWindow::onSpecialDown(int key, int /*x*/, int /*y*/) {
  if (activeWindow->app_ != nullptr) activeWindow->app_->keyPressed(key + 256);
}

void ofAppGlutWindow::onSpecialUp(int key, int /*x*/, int /*y*/) {
  if (activeWindow->app_ != nullptr) activeWindow->app_->keyReleased(key + 256);
}

void ofAppGlutWindow::onMouseButton(int button, int buttonState, int x, int y) {
  ofBaseApp* app = activeWindow->app_;
  if (app == nullptr) return;
  app->mouseX = x;
  app->mouseY = y;
  if (buttonState == GLUT_DOWN) {
    activeWindow->pressedButton_ = button;
    app->mousePressed(x, y, button);
  } else {
    activeWindow->pressedButton_ = -1;
    app->mouseReleased(x, y, button);
    app->mouseReleased();
  }
}

void ofAppGlutWindow::onMouseDrag(int x, int y) {
  ofBaseApp* app = activeWindow->app_;
  if (app == nullptr) return;
  app->mouseX = x;
  app->mouseY = y;
  app->mouseDragged(x, y, activeWindow->pressedButton_);
}

void ofAppGlutWindow::onMouseMove(int x, int y) {
  ofBaseApp* app = activeWindow->app_;
  if (app == nullptr) return;
  app->mouseX = x;
  app->mouseY = y;
  app->mouseMoved(x, y);
}

void ofAppGlutWindow::onClose() {
  // freeglut destroys the window itself after this callback.
  activeWindow->windowId_ = 0;
  ofSetHasGLContext(false);
  activeWindow->requestExit();
}

void ofAppGlutWindow::onStopSignal(int /*signalNumber*/) {
  if (activeWindow != nullptr) activeWindow->requestExit();
}
