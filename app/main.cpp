#include "TramontelApp.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"

#include <cstdio>

int main() {
  // Console lines go out whole and at once, also into a pipe or a log file,
  // so that nothing is lost or held back when the program is stopped.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  ofAppGlutWindow window;
  ofSetupOpenGL(&window, 320, 220, OF_WINDOW);
  ofRunApp(new TramontelApp());
  return 0;
}
