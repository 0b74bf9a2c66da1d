#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

// Watches one settings file for changes made while the program runs: edits
// in place, replacement by a file renamed over it (as editors save),
// creation and deletion, through symbolic links to the file they lead to.
// It watches the folders (inotify), not the file's content, and reports a
// change once the file has been quiet for a while, so that an editor's save
// in several steps is one change. A folder on the way that is missing, or
// goes (a synced folder, a checkout, a script that makes a folder again), is
// waited for by watching the nearest folder above it that exists; once it
// is back it is watched again and the change reported, so the file is
// followed whatever happens to its folders.
//
// Owns an inotify descriptor, an eventfd that stops it, and a thread that
// waits on both: asleep while nothing happens in the watched folders, no
// periodic wake-ups. start(), stop() and the destructor belong to one
// thread (the main thread); takeChange() may be called from any thread.
// The watched folders and names belong to the watcher thread while it runs.
class ofxConfigFileWatcher {
 public:
  // `quietTime`: how long the file must have been left alone before a
  // change is reported.
  explicit ofxConfigFileWatcher(std::chrono::milliseconds quietTime = std::chrono::milliseconds(200));
  // Stops watching.
  ~ofxConfigFileWatcher();
  ofxConfigFileWatcher(const ofxConfigFileWatcher&) = delete;
  ofxConfigFileWatcher& operator=(const ofxConfigFileWatcher&) = delete;

  // Starts watching the file at `path` (which need not exist, nor its
  // folders) in place of any file watched before; a change reported before
  // is forgotten. Returns false, with a console line, when it cannot be
  // watched (no inotify, too many watches, a folder that may not be read);
  // the watcher is then stopped.
  bool start(const std::string& path);
  // True once for every change that has settled since the last call: the
  // file has been changed, replaced, created or deleted, and left alone for
  // the quiet time since. Reads one atomic flag; meant to be called once per
  // frame. Any thread.
  bool takeChange();
  // Stops watching; returns once the watcher thread has ended. Safe to call
  // when not watching.
  void stop();
  // True between a successful start() and stop().
  bool isWatching() const { return thread_.joinable(); }

 private:
  // start()'s own part on each platform (ofxConfigFileWatcher.cpp,
  // ofxConfigFileWatcherWin32.cpp), once `path_` is set and nothing is
  // watched: starts watching it. False, with a console line, when it cannot
  // be watched; start() then stops what it left.
  bool startWatching();
  // Watches the folders of the path and of every link on the way to the
  // file (each, while missing, through the nearest folder above it), and
  // drops the watches of folders no longer on it. Returns 0 or the error
  // number of watching the path's own folder.
  int watchFolders();
  // Adds to `names` a watch on `wantedFolder` for `wantedName`, or while
  // that folder is missing a watch on the nearest folder above it for the
  // name on the way down. Returns 0 or the error number.
  int watchNearest(const std::string& wantedFolder, const std::string& wantedName,
                   std::map<int, std::set<std::string>>& names);
  // True when an inotify event is about the file or a link on its way.
  bool concernsTheFile(int watch, const char* name) const;
  void run();

  const std::chrono::milliseconds quietTime_;
  std::string path_;
  int inotify_ = -1;
  int stopEvent_ = -1;
#ifdef _WIN32
  // Windows (ofxConfigFileWatcherWin32.cpp) waits on a change notification
  // and this event, set by stop(), in place of the two descriptors; the
  // thread sets the other once it watches, which start() waits for.
  void* stopHandle_ = nullptr;
  void* watchingHandle_ = nullptr;
#endif
  std::thread thread_;
  // Set by the watcher thread, taken by takeChange().
  std::atomic<bool> changed_{false};
  // Watch descriptor -> names in that folder on the way to the file (a
  // missing folder's name in the folder above it).
  std::map<int, std::set<std::string>> names_;
};
