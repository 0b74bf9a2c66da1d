#pragma once

#include "ofBaseApp.h"
#include "ofTrueTypeFont.h"

// The application object: owns the two fonts of the status window. The
// framework drives every operation on its main thread.
class TramontelApp : public ofBaseApp {
 public:
  ~TramontelApp() override = default;

  void setup() override;
  void update() override;
  void draw() override;
  void windowResized(int width, int height) override;
  void keyPressed(int key) override;
  void mouseMoved(int x, int y) override;
  void mouseDragged(int x, int y, int button) override;
  void mousePressed(int x, int y, int button) override;
  void mouseReleased(int x, int y, int button) override;

 private:
  ofTrueTypeFont textFont;   // 14 px, every line but the title
  ofTrueTypeFont titleFont;  // 32 px, the title
};
