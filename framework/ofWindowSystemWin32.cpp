#include "ofWindowSystem.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<void (*)(int)> stopFunction{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  void (*onStop)(int) = stopFunction.load();
  if (onStop == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      onStop(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process as soon as this returns: wait here while
      // the main thread leaves through the exit path (which ends the process
      // itself), as long as Windows lets a closing console wait (5 s).
      onStop(SIGTERM);
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ofWindowSystem::catchStopRequests(void (*onStop)(int signalNumber)) {
  stopFunction.store(onStop);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// A Windows program always has a desktop to open its window on.
void* ofWindowSystem::openDisplayProbe() { return reinterpret_cast<void*>(GetDesktopWindow()); }

void ofWindowSystem::closeDisplayProbe(void* /*probe*/) {}

// freeglut registers its window class ("FREEGLUT") itself; the taskbar
// groups the window by the program's path, which is what a class name is
// for on Linux.
void ofWindowSystem::applyClassName(const std::string& /*className*/) {}
