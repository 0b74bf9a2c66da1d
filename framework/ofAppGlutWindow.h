#pragma once

#include <csignal>
#include <string>

class ofBaseApp;

// The program's window and frame loop on freeglut.
//
// Owns the GLUT window (or, when no X display can be opened, nothing: the loop
// then runs without drawing) and drives the application object it is given.
// All operations run on the main thread; the only state touched from elsewhere
// is the stop request set by the SIGINT/SIGTERM handler (a sig_atomic_t).
//
// Order of calls: setupOpenGL() once, then runAppViaInfiniteLoop() once, which
// does not return: it ends the process through the exit path (the app's
// exit(), the exit event, the app deleted, status 0).
class ofAppGlutWindow {
 public:
  ofAppGlutWindow() = default;
  ofAppGlutWindow(const ofAppGlutWindow&) = delete;
  ofAppGlutWindow& operator=(const ofAppGlutWindow&) = delete;

  // The X window class (WM_CLASS: name and class both `className`) that
  // setupOpenGL() gives the window. Call before setupOpenGL(); empty, the
  // default, sets none.
  void setWindowClassName(const std::string& className) { className_ = className; }

  // Opens an untitled window of the given size; `screenMode` 0 is a window,
  // 1 full screen. Without a display: one console line, and no window.
  void setupOpenGL(int width, int height, int screenMode);

  // Runs the application: setup(), one update(), then frames until Escape,
  // the window manager's close, SIGINT or SIGTERM. Never returns.
  [[noreturn]] void runAppViaInfiniteLoop(ofBaseApp* app);

  void setWindowTitle(const std::string& title);
  // Frame period in milliseconds; 0 means no pause between frames.
  void setFramePeriodMillis(int periodMillis);
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }

  // Asks the loop to end the program through the exit path at the next turn.
  void requestExit() { exitRequested_ = 1; }

  // True while the window still shows the last frame drawn, untouched: no
  // resize or expose since.
  bool lastFrameIntact() const { return windowId_ != 0 && lastFrameIntact_; }
  // Called from draw(): this frame would show exactly what the last one
  // shows, and draw() has drawn nothing; the buffers are not swapped. Only
  // honoured while lastFrameIntact().
  void keepLastFrame() { keepLastFrame_ = lastFrameIntact(); }

 private:
  static void onDisplay();
  static void onReshape(int width, int height);
  static void onKeyDown(unsigned char key, int x, int y);
  static void onKeyUp(unsigned char key, int x, int y);
  static void onSpecialDown(int key, int x, int y);
  static void onSpecialUp(int key, int x, int y);
  static void onMouseButton(int button, int buttonState, int x, int y);
  static void onMouseDrag(int x, int y);
  static void onMouseMove(int x, int y);
  static void onClose();
  static void onStopSignal(int signalNumber);

  void applyClassName();
  void runFrame();
  [[noreturn]] void exitApp();

  ofBaseApp* app_ = nullptr;
  std::string className_;
  int windowId_ = 0;
  int width_ = 0;
  int height_ = 0;
  int framePeriodMillis_ = 16;  // 60 frames a second until ofSetFrameRate
  int pressedButton_ = -1;
  bool lastFrameIntact_ = false;
  bool keepLastFrame_ = false;
  volatile std::sig_atomic_t exitRequested_ = 0;
};
