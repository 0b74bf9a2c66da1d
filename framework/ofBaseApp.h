#pragma once

// Base of an application driven by the framework. The framework owns the
// object from ofRunApp() on and deletes it through this base on the way out.
// Every operation is called on the framework's main thread only; the default
// bodies do nothing.
class ofBaseApp {
 public:
  ofBaseApp() = default;
  virtual ~ofBaseApp() = default;

  virtual void setup() {}
  virtual void update() {}
  virtual void draw() {}
  virtual void exit() {}

  virtual void windowResized(int /*width*/, int /*height*/) {}

  // `key` is the character code, or the code of a special key plus 256.
  virtual void keyPressed(int /*key*/) {}
  virtual void keyReleased(int /*key*/) {}

  virtual void mouseMoved(int /*x*/, int /*y*/) {}
  virtual void mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
  virtual void mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
  virtual void mouseReleased() {}
  virtual void mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}

  virtual void audioReceived(float* /*input*/, int /*bufferSize*/, int /*nChannels*/) {}
  virtual void audioRequested(float* /*output*/, int /*bufferSize*/, int /*nChannels*/) {}

  // Last mouse position in window pixels, kept up to date by the framework.
  int mouseX = 0;
  int mouseY = 0;
};
