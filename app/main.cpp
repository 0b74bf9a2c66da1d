#include "TramontelApp.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"

int main() {
  ofAppGlutWindow window;
  ofSetupOpenGL(&window, 320, 220, OF_WINDOW);
  ofRunApp(new TramontelApp());
  return 0;
}
