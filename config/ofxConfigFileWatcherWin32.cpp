// The watcher on Windows: a change notification (FindFirstChangeNotificationW)
// on the file's folder, or while that is missing on the nearest folder above
// it that exists, and an event that stop() sets. A notification only says
// that something in the folder changed, so the file's state (whether it
// exists, its size and time of last write) is compared with the one before:
// a change of it is reported once it has been quiet for the quiet time.
// Windows follows a symbolic link on the way by itself when the state is
// read.
#include "ofxConfigFileWatcher.h"

#include "ofEscapeControls.h"
#include "ofWin32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

constexpr DWORD kFolderChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES;
// While the file's own folder is missing, it is looked for this often too:
// a folder made again is not always announced to a watch above it.
constexpr DWORD kMissingFolderRecheckMillis = 1000;

struct FileState {
  bool exists = false;
  ULONGLONG size = 0;
  FILETIME written{};

  bool operator==(const FileState& other) const {
    return exists == other.exists && size == other.size &&
           std::memcmp(&written, &other.written, sizeof written) == 0;
  }
};

FileState stateOf(const std::wstring& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    state.exists = true;
    state.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.written = data.ftLastWriteTime;
  }
  return state;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of `path`, or the nearest one above it that exists (empty when
// none does).
std::string nearestFolder(const std::string& path) {
  std::string folder = folderOf(path);
  for (;;) {
    const DWORD attributes = GetFileAttributesW(ofWin32Wide(folder + "/").c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return folder;
    const std::string parent = folderOf(folder);
    if (parent == folder || parent == ".") return folder == "." ? folder : std::string();
    folder = parent;
  }
}

// "Config: <before> [<path>] <after> errno [<number>/<text>]", as on Linux.
void report(const char* before, const std::string& path, const char* after, DWORD windowsError) {
  const int error = ofWin32Errno(windowsError);
  std::printf("Config: %s [%s] %s errno [%d/%s]\n", before, ofEscapeControls(path).c_str(), after, error,
              std::strerror(error));
}

}  // namespace

bool ofxConfigFileWatcher::startWatching() {
  const std::string folder = nearestFolder(path_);
  if (folder.empty()) {
    report("cannot watch", path_, "for changes", ERROR_PATH_NOT_FOUND);
    return false;
  }
  stopHandle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watchingHandle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopHandle_ == nullptr || watchingHandle_ == nullptr) {
    report("cannot watch", path_, "for changes", GetLastError());
    return false;
  }
  try {
    thread_ = std::thread(&ofxConfigFileWatcher::run, this);
  } catch (const std::system_error& e) {
    std::printf("Config: cannot watch [%s] for changes (%s)\n", ofEscapeControls(path_).c_str(), e.what());
    return false;
  }
  // A change made once start() has returned is seen: the thread has read
  // the file's state and watches its folder by then.
  WaitForSingleObject(watchingHandle_, INFINITE);
  return true;
}

void ofxConfigFileWatcher::stop() {
  if (thread_.joinable()) {
    SetEvent(stopHandle_);
    thread_.join();
  }
  if (stopHandle_ != nullptr) CloseHandle(stopHandle_);
  if (watchingHandle_ != nullptr) CloseHandle(watchingHandle_);
  stopHandle_ = nullptr;
  watchingHandle_ = nullptr;
}

void ofxConfigFileWatcher::run() {
  using Clock = std::chrono::steady_clock;
  const std::wstring file = ofWin32Wide(path_);
  const std::string ownFolder = folderOf(path_);
  // The state at start: read before the first watch is made, so that a
  // change in between is one.
  FileState last = stateOf(file);
  bool pending = false;
  Clock::time_point settled;
  for (;;) {
    // A new notification each round, on the folder nearest the file now;
    // the file's state is read after it is made, so nothing falls between.
    const std::string folder = nearestFolder(path_);
    HANDLE change = INVALID_HANDLE_VALUE;
    if (!folder.empty()) change = FindFirstChangeNotificationW(ofWin32Wide(folder + "/").c_str(), FALSE, kFolderChanges);
    // A folder that went between the look and the watch: looked for again
    // after the recheck time.
    const FileState now = stateOf(file);
    if (!(now == last)) {
      last = now;
      pending = true;
      settled = Clock::now() + quietTime_;
    }
    DWORD timeout = INFINITE;
    if (change == INVALID_HANDLE_VALUE || folder != ownFolder) timeout = kMissingFolderRecheckMillis;
    if (pending) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now()).count();
      const DWORD untilSettled = left > 0 ? static_cast<DWORD>(left) + 1 : 0;
      if (untilSettled < timeout) timeout = untilSettled;
    }
    SetEvent(watchingHandle_);
    HANDLE waits[2] = {static_cast<HANDLE>(stopHandle_), change};
    const DWORD count = change == INVALID_HANDLE_VALUE ? 1 : 2;
    const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    if (woken == WAIT_OBJECT_0) return;
    if (woken == WAIT_FAILED) {
      report("watching", path_, "stopped", GetLastError());
      return;
    }
    if (pending && Clock::now() >= settled) {
      // Still the state it settled in: report it.
      if (stateOf(file) == last) {
        pending = false;
        changed_ = true;
      } else {
        last = stateOf(file);
        settled = Clock::now() + quietTime_;
      }
    }
  }
}
