#pragma once

#include <string>

// What the window needs of the platform besides freeglut: being told to stop
// from outside the window, whether there is a display at all, and the class
// name that a taskbar groups the window by.
//
// Linux (ofWindowSystemX11.cpp): SIGINT and SIGTERM, the X display named by
// DISPLAY, the window's WM_CLASS. Windows (ofWindowSystemWin32.cpp): the
// console's control events, a hidden window that can be made or not, and no
// class name (freeglut registers the window's class itself).
//
// Stateless; main thread, but for the stop function (see catchStopRequests).
class ofWindowSystem {
 public:
  // From now on `onStop` is called when the program is asked to stop from
  // outside its window. Linux: SIGINT or SIGTERM, in a signal handler (so it
  // may only set a flag). Windows: Ctrl+C or Ctrl+Break in its console, the
  // console closed, the user logging off or the system shutting down, on a
  // thread of the console's, which waits a few seconds for the program to
  // end before Windows ends it. `onStop` gets the signal's number (SIGINT or
  // SIGTERM for the console's events).
  static void catchStopRequests(void (*onStop)(int signalNumber));

  // A token for a connection to the display, or null when there is no
  // display (no DISPLAY, or the X server cannot be reached; on Windows, no
  // top-level window can be made). Kept until
  // freeglut has made its own connection, so that an X server which resets
  // when its last client leaves does not reset in between.
  static void* openDisplayProbe();
  static void closeDisplayProbe(void* probe);

  // Gives the window that freeglut has just made (and made current) the
  // class `className` (empty: leaves it alone).
  static void applyClassName(const std::string& className);
};
