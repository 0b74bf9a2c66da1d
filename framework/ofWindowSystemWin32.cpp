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

// The desktop window is always there, even where no window can be opened on
// it (under wine without an X server, GetDesktopWindow() is not null but
// every top-level window fails): the probe is a hidden top-level window of
// the program's own, made and destroyed as freeglut's will be. Without it
// freeglut's failure to create its window ends the process with status 1.
void* ofWindowSystem::openDisplayProbe() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  return reinterpret_cast<void*>(probe);
}

void ofWindowSystem::closeDisplayProbe(void* probe) {
  if (probe != nullptr) DestroyWindow(static_cast<HWND>(probe));
}

// freeglut registers its window class ("FREEGLUT") itself; the taskbar
// groups the window by the program's path, which is what a class name is
// for on Linux.
void ofWindowSystem::applyClassName(const std::string& /*className*/) {}
