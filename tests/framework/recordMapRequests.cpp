// The smallest window manager: it takes every top-level window on the X
// display, maps it as asked, and prints one line per map request with the
// window's class as the window manager sees it at that moment:
//   map-request WINDOW_ID RES_NAME RES_CLASS   (or "-" when it has no class)
// Prints "ready" once it manages the display. Usage: record_map_requests
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapRequest) {
      XClassHint hint = {nullptr, nullptr};
      if (XGetClassHint(display, event.xmaprequest.window, &hint) != 0) {
        printf("map-request %lu %s %s\n", event.xmaprequest.window, hint.res_name, hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
      } else {
        printf("map-request %lu -\n", event.xmaprequest.window);
      }
      fflush(stdout);
      XMapWindow(display, event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& request = event.xconfigurerequest;
      XWindowChanges changes;
      changes.x = request.x;
      changes.y = request.y;
      changes.width = request.width;
      changes.height = request.height;
      changes.border_width = request.border_width;
      changes.sibling = request.above;
      changes.stack_mode = request.detail;
      XConfigureWindow(display, request.window, static_cast<unsigned>(request.value_mask), &changes);
    }
  }
}
