#pragma once

// Helpers shared by the registry's tests: console capture, a scratch folder,
// whole-file reads and writes, and a registry with a fixed clock whose inner
// parts the tests may reach.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ThreeSettings.h"
#include "ofxConfig.h"

namespace configtest {

// Captures what the process writes to standard output between construction
// and stop(), through a pipe drained by a thread: a long output cannot block,
// and a file-size limit set by a test does not apply to it. Since the test
// framework reports failures on standard output too, a test that has failed
// gets the captured text echoed on standard error.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::fflush(stdout);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    saved_ = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    reader_ = std::thread([this, readEnd = ends[0]] {
      char buffer[4096];
      ssize_t size;
      while ((size = read(readEnd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(size));
      }
      close(readEnd);
    });
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() { stop(); }

  // Waits until `text` has been written (by any thread); false when it has
  // not after 10 s.
  bool waitFor(const std::string& text) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
      std::fflush(stdout);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Restores standard output and returns everything written since the start.
  const std::string& stop() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, STDOUT_FILENO);  // closes the pipe's last write end
      close(saved_);
      saved_ = -1;
      reader_.join();
      if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s", text_.c_str());
    }
    return text_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;  // guarded by mutex_ until stop() has joined the reader
};

// A fresh folder under the temporary folder, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tramontel-config-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const { return entriesOf(path_); }

  // Names of the entries in any folder, sorted.
  static std::vector<std::string> entriesOf(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
      while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Writes `content` into the existing file at `path`, keeping the file.
inline void writeInPlace(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);
}

// Saves `content` as editors do: a new file renamed over the old one.
inline void replaceByRename(const std::string& path, const std::string& content) {
  writeWholeFile(path + ".new", content);
  ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
}

// Makes every write beyond `bytes` into a file fail (EFBIG), as a full disk
// would fail it, until destroyed.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

// Makes a FIFO at `path` and keeps a test that opens it for reading from
// hanging: should a reader still wait in open() after 10 s, the FIFO is
// opened for writing once, which lets it go on (and the test fail on what it
// then prints). Removes the FIFO at destruction.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
      const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    });
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    unlink(path_.c_str());
  }

 private:
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

// Beside a missing file and a dangling link, one of every kind of thing that
// is no regular file, and links to some of them.
class NoRegularFiles {
 public:
  struct Entry {
    std::string path;
    const char* error;
    const char* kind;  // null: no line about the kind
  };

  explicit NoRegularFiles(const TempFolder& folder) : watchdog_(folder.file("fifo.cfg")) {
    mkdir(folder.file("folder.cfg").c_str(), 0755);
    symlink(folder.file("fifo.cfg").c_str(), folder.file("link-to-fifo.cfg").c_str());
    symlink("/dev/null", folder.file("link-to-null.cfg").c_str());
    symlink("missing.cfg", folder.file("dangling-link.cfg").c_str());
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", folder.file("socket.cfg").c_str());
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    entries_ = {
        {folder.file("missing.cfg"), "2/No such file or directory", nullptr},
        {folder.file("dangling-link.cfg"), "2/No such file or directory", nullptr},
        {folder.file("folder.cfg"), "21/Is a directory", "a folder"},
        {folder.file("fifo.cfg"), "22/Invalid argument", "a FIFO"},
        {folder.file("link-to-fifo.cfg"), "22/Invalid argument", "a FIFO"},
        {folder.file("link-to-null.cfg"), "22/Invalid argument", "a character device"},
        {folder.file("socket.cfg"), "22/Invalid argument", "a socket"},
    };
  }
  NoRegularFiles(const NoRegularFiles&) = delete;
  NoRegularFiles& operator=(const NoRegularFiles&) = delete;
  ~NoRegularFiles() { close(socket_); }

  const std::vector<Entry>& entries() const { return entries_; }

  // The console lines of a failed read or save ("ERROR reading config
  // file", "ERROR saving config") of `entry`.
  static std::string errorLines(const char* head, const Entry& entry) {
    std::string lines = std::string(head) + " [" + entry.path + "] errno [" + entry.error + "]\n";
    if (entry.kind != nullptr) lines += "Config: [" + entry.path + "] is " + entry.kind + ", not a regular file\n";
    return lines;
  }

 private:
  FifoWatchdog watchdog_;
  int socket_ = -1;
  std::vector<Entry> entries_;
};

// The save time of the fixed clock below in the UTC zone.
constexpr std::time_t kFixedTime = 1267779422;  // Fri Mar  5 08:57:02 2010 UTC

// Makes local time UTC, so that save times are the same on every machine.
inline void useUtc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

// A registry (Base: ofxConfig or a schema built on it) with a settable clock,
// whose receiver and text reader the tests may use.
template <class Base>
class Exposed : public Base {
 public:
  std::time_t now = kFixedTime;
  using Base::applyText;
  using Base::receiver;

 protected:
  std::time_t currentTime() const override { return now; }
};

}  // namespace configtest
