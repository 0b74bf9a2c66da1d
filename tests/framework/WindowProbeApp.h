#pragma once

#include "ofBaseApp.h"
#include "ofTrueTypeFont.h"

#include <string>

// A small application that drives the framework the way the program does and
// reports every call it receives on standard output, one line each, so that a
// script can check the window, keys, resizes, text drawing and the exit path.
// The key "f" prints 5000 more lines, to fill standard output.
// Main thread only, like every application.
class WindowProbeApp : public ofBaseApp {
 public:
  explicit WindowProbeApp(std::string fontPath);
  ~WindowProbeApp() override;

  void setup() override;
  void draw() override;
  void exit() override;
  void windowResized(int width, int height) override;
  void keyPressed(int key) override;

 private:
  std::string fontPath_;
  ofTrueTypeFont font_;
  bool reportedFirstFrame_ = false;
  bool reportedIntact_ = false;
};
