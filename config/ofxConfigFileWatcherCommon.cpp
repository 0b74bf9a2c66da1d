// What the watcher does the same way on every platform; the watching itself
// is each platform's own (ofxConfigFileWatcher.cpp on Linux,
// ofxConfigFileWatcherWin32.cpp on Windows).
#include "ofxConfigFileWatcher.h"

ofxConfigFileWatcher::ofxConfigFileWatcher(std::chrono::milliseconds quietTime) : quietTime_(quietTime) {}

ofxConfigFileWatcher::~ofxConfigFileWatcher() { stop(); }

bool ofxConfigFileWatcher::start(const std::string& path) {
  stop();
  changed_ = false;
  path_ = path;
  if (startWatching()) return true;
  // What was made before the step that failed goes.
  stop();
  return false;
}

bool ofxConfigFileWatcher::takeChange() { return changed_.exchange(false); }
