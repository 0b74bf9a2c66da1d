/*
 * Opens a 320 by 220 window and runs a WindowProbeApp with the font path from the command line;
 * without a path it exits with 2.
 */
#include "WindowProbeApp.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofConsole.h"

#include <cstdio>

// Usage: framework_window_probe FONT_PATH
int main(int argc, char** argv) {
  ofConsole::start();
  if (argc < 2) {
    fprintf(stderr, "usage: %s FONT_PATH\n", argv[0]);
    return 2;
  }
  ofAppGlutWindow window;
  ofSetWindowClassName("tramontel");
  ofSetupOpenGL(&window, 320, 220, OF_WINDOW);
  ofRunApp(new WindowProbeApp(argv[1]));
  return 0;
}
