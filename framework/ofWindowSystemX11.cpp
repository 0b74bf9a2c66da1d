#include "ofWindowSystem.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#endif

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

#if defined(__SANITIZE_ADDRESS__)
// Workaround for LeakSanitizer (GCC 12) with Mesa (22.3): when the X
// connection breaks (the X server ends, the window is killed), Xlib ends the
// program from its I/O error handler while the window's GL context is still
// alive, so the context's memory in Mesa's driver (swrast_dri.so, llvmpipe,
// under Xvfb) is still allocated at exit: 283,456 bytes in 9 allocations.
// By the time of the report the driver has been unloaded, its code keeps no
// frame pointers, and the report names no module (or the program itself),
// so no suppression could tell those allocations from the program's own.
// Kept loaded, the driver is named in the report and
// tests/sanitizers/lsan.supp suppresses it by that name. Can go when
// LeakSanitizer names the frames of unloaded libraries.
void ofWindowSystem::keepGraphicsDriverForLeakReport() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
          static_cast<std::vector<std::string>*>(found)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &drivers);
  // Opened again, already loaded, never to be unloaded; the handle is left
  // open on purpose.
  for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void ofWindowSystem::keepGraphicsDriverForLeakReport() {}
#endif
