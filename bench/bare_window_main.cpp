// The bare window of the idle benchmark: a gradient at 30 frames a second
// until the process is ended.
#include "BareWindow.h"

int main(int argc, char** argv) {
  BareWindow window(argc, argv);
  window.run();
  return 0;
}
