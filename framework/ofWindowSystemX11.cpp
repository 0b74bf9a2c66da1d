#include "ofWindowSystem.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

void ofWindowSystem::catchStopRequests(void (*onStop)(int signalNumber)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void* ofWindowSystem::openDisplayProbe() {
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return nullptr;
  return XOpenDisplay(nullptr);
}

void ofWindowSystem::closeDisplayProbe(void* probe) {
  if (probe != nullptr) XCloseDisplay(static_cast<Display*>(probe));
}

void ofWindowSystem::applyClassName(const std::string& className) {
  if (className.empty()) return;
  // freeglut's window is the drawable of the context it has just made current.
  Display* display = glXGetCurrentDisplay();
  const Window window = glXGetCurrentDrawable();
  if (display == nullptr || window == None) return;
  std::vector<char> name(className.begin(), className.end());
  name.push_back('\0');
  XClassHint hint;
  hint.res_name = name.data();
  hint.res_class = name.data();
  // freeglut has mapped the window already, without a class, and a window
  // manager may have read its properties when it was mapped. The class may
  // only change while a window is withdrawn: withdraw it, set the class and
  // map it again, so that the window manager takes it up afresh.
  XWithdrawWindow(display, window, DefaultScreen(display));
  XSetClassHint(display, window, &hint);
  XMapWindow(display, window);
  XFlush(display);
}
