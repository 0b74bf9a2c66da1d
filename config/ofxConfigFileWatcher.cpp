// The watcher on Linux: inotify watches on the folders on the way to the
// file, and an eventfd that stop() writes.
#include "ofxConfigFileWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "ofxConfigFile.h"
#include "ofEscapeControls.h"

namespace {

// Every way a file in a folder can change, and the folder going away.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR;

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

}  // namespace

bool ofxConfigFileWatcher::startWatching() {
  int error = 0;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) error = errno;
  if (error == 0) {
    stopEvent_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopEvent_ < 0) error = errno;
  }
  if (error == 0) error = watchFolders();
  if (error == 0) {
    try {
      thread_ = std::thread(&ofxConfigFileWatcher::run, this);
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  if (error != 0) {
    std::printf("Config: cannot watch [%s] for changes errno [%d/%s]\n", ofEscapeControls(path_).c_str(), error,
                std::strerror(error));
    return false;
  }
  return true;
}

void ofxConfigFileWatcher::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(stopEvent_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stopEvent_ >= 0) ::close(stopEvent_);
  inotify_ = -1;
  stopEvent_ = -1;
  names_.clear();
}

int ofxConfigFileWatcher::watchFolders() {
  std::vector<std::string> chain;
  ofxConfigFile::resolveLinks(path_, chain);  // a loop still has its first links watched
  std::map<int, std::set<std::string>> names;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::string folder;
    std::string name;
    splitPath(chain[i], folder, name);
    const int error = watchNearest(folder, name, names);
    // A link into a folder that cannot be watched: its own folder is.
    if (error != 0 && i == 0) return error;
  }
  for (const auto& entry : names_) {
    if (names.count(entry.first) == 0) ::inotify_rm_watch(inotify_, entry.first);
  }
  names_ = std::move(names);
  return 0;
}

int ofxConfigFileWatcher::watchNearest(const std::string& wantedFolder, const std::string& wantedName,
                                       std::map<int, std::set<std::string>>& names) {
  // A few rounds, for folders made again while this runs.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::string folder = wantedFolder;
    std::string name = wantedName;
    int watch = -1;
    // Up one folder at a time: each step shortens the path, down to "/" or ".".
    while ((watch = ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents)) < 0) {
      const int error = errno;
      if ((error != ENOENT && error != ENOTDIR) || folder == "/" || folder == ".") return error;
      std::string parent;
      splitPath(folder, parent, name);
      folder = parent;
    }
    names[watch].insert(name);
    if (folder == wantedFolder) return 0;
    // The folder below may have been made between the watch that failed and
    // this one, which then never hears of it: look again from the bottom.
    struct stat info;
    const std::string below = (folder == "/" ? "" : folder) + "/" + name;
    if (::stat(below.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  }
  return 0;
}

bool ofxConfigFileWatcher::concernsTheFile(int watch, const char* name) const {
  const auto folder = names_.find(watch);
  return folder != names_.end() && folder->second.count(name) != 0;
}

void ofxConfigFileWatcher::run() {
  pthread_setname_np(pthread_self(), "config watcher");
  using Clock = std::chrono::steady_clock;
  bool pending = false;
  Clock::time_point settled;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    int timeout = -1;  // nothing pending: sleep until something happens
    if (pending) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
    }
    pollfd waits[2] = {{inotify_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::printf("Config: watching [%s] stopped errno [%d/%s]\n", ofEscapeControls(path_).c_str(), errno,
                  std::strerror(errno));
      return;
    }
    if (waits[1].revents != 0) return;
    if (ready == 0) {
      if (pending && Clock::now() >= settled) {
        pending = false;
        changed_ = true;
      }
      continue;
    }

    bool relevant = false;
    ssize_t size;
    while ((size = ::read(inotify_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          relevant = true;  // events were lost: one of them may have been ours
        } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          relevant = relevant || names_.count(event->wd) != 0;  // a folder on the way went
        } else if (event->len > 0 && concernsTheFile(event->wd, event->name)) {
          relevant = true;
        }
      }
    }
    if (relevant) {
      // A link on the way may point elsewhere now, or a folder may be gone.
      const int error = watchFolders();
      if (error != 0 && !names_.empty()) {
        std::printf("Config: cannot watch [%s] for changes errno [%d/%s]\n", ofEscapeControls(path_).c_str(),
                    error, std::strerror(error));
        for (const auto& entry : names_) ::inotify_rm_watch(inotify_, entry.first);
        names_.clear();
      }
      pending = true;
      settled = Clock::now() + quietTime_;
    }
  }
}
