// The file system's side of ofxConfigFile on Linux: reading a regular file
// without waiting on anything else, following links, and the safe save
// (a new file renamed over the old one, or the old one written in place).
#include "ofxConfigFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "Poco/SHA1Engine.h"

namespace {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Takes `fd` in place of the one held, which is closed.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now. Returns 0 or the error number of close().
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

using Result = ofxConfigFile::Result;

// What a file of `mode` is, for a console line: "a FIFO", "a folder", ...
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

Result notRegular(mode_t mode) { return {S_ISDIR(mode) ? EISDIR : EINVAL, kindOf(mode)}; }

Result failed(int error) { return {error, nullptr}; }

Result tooLarge() { return {EFBIG, nullptr, true}; }

// Opens the regular file at `path` with `flags` (O_RDONLY or O_WRONLY)
// into `file`, and gets its status into `info`. Anything else at the path
// is reported without being opened (a device may act on an open, a FIFO
// would block it); what takes its place between the look and the open is
// opened without blocking and reported as well. The descriptor left in
// `file` blocks as usual.
Result openRegular(const std::string& path, int flags, FileDescriptor& file, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return notRegular(info.st_mode);
  file.reset(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return failed(errno);
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
  const int fileFlags = ::fcntl(file.get(), F_GETFL);
  if (fileFlags < 0 || ::fcntl(file.get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0) return failed(errno);
  return {};
}

// Longest chain of symbolic links followed, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes all of `content` to `fd` from `offset` on. Returns 0 or the error
// number.
int writeAllAt(int fd, const std::string& content, off_t offset) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::pwrite(fd, data, left, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    offset += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Flushes a folder, so that a rename in it survives a crash. Best effort: a
// folder that cannot be opened or flushed is left.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// True when the open file carries extended attributes that a new file would
// not get: ACLs, user attributes and the like. Security labels are left
// out: a new file in the same folder gets its label as the old one did.
bool hasOwnAttributes(int fd) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return false;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, &names[0], names.size());
  if (got < 0) return true;  // they changed meanwhile: stay on the safe side
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "security.", 9) != 0) return true;
    at += std::strlen(name) + 1;
  }
  return false;
}

// The temporary files this process is writing right now, by path, so that
// the clean-up of stale ones spares them. Guarded by inFlightMutex.
std::mutex inFlightMutex;
std::set<std::string> inFlight;

// Reads "PID-N" at the end of a temporary file's name. Returns false when
// `rest` has another form.
bool parseTemporarySuffix(const std::string& rest, pid_t& pid) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  const unsigned long number = std::strtoul(rest.substr(0, dash).c_str(), nullptr, 10);
  if (number == 0 || number > 0x7fffffffUL) return false;
  pid = static_cast<pid_t>(number);
  return true;
}

// Removes the temporary files that saves of `target` by processes no longer
// running (a save killed midway) have left in its folder; this process's
// own count as stale unless a save is writing them now (the process may
// have got the number of a dead one). Best effort.
void removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string prefix = nameOf(target) + ".tmp";
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    pid_t pid = 0;
    if (name.compare(0, prefix.size(), prefix) != 0 || !parseTemporarySuffix(name.substr(prefix.size()), pid)) {
      continue;
    }
    const std::string path = folder + "/" + name;
    bool stale = false;
    if (pid == self) {
      std::lock_guard<std::mutex> lock(inFlightMutex);
      stale = inFlight.count(path) == 0;
    } else {
      stale = ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    struct stat info;
    if (stale && ::fstatat(dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ::unlinkat(dirfd(entries), entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

// A new file beside `target` that a save writes and then renames over it;
// removed at destruction unless it was renamed.
class TemporaryFile {
 public:
  // Creates it with `mode` (before the umask). `error()` tells whether that
  // worked.
  TemporaryFile(const std::string& target, mode_t mode) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
      {
        // Registered before it exists, so that no clean-up takes it.
        std::lock_guard<std::mutex> lock(inFlightMutex);
        inFlight.insert(path_);
      }
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ >= 0) return;
      error_ = errno;
      forget();
      if (error_ != EEXIST) return;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_ && created()) ::unlink(path_.c_str());
    forget();
  }

  bool created() const { return fd_ >= 0 || closed_; }
  int error() const { return error_; }
  int fd() const { return fd_; }

  // Flushes it to disk and closes it. Returns 0 or the error number.
  int finish() {
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    const int fd = fd_;
    fd_ = -1;
    closed_ = true;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
  }
  // Renames the closed file to `target`. Returns 0 or the error number.
  int renameTo(const std::string& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) return errno;
    renamed_ = true;
    return 0;
  }

 private:
  void forget() {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    inFlight.erase(path_);
  }

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool closed_ = false;
  bool renamed_ = false;
};

// Writes a file that does not exist yet by way of a temporary file.
int createFile(const std::string& target, const std::string& text) {
  TemporaryFile file(target, 0666);
  if (!file.created()) return file.error();
  int error = writeAllAt(file.fd(), text, 0);
  const int finishError = file.finish();
  if (error == 0) error = finishError;
  if (error == 0) error = file.renameTo(target);
  if (error == 0) syncFolder(folderOf(target));
  return error;
}

// Outcome of replacing a file by rename.
enum class Replaced { Done, Failed, NotPossible };

// Replaces the file `target` (whose status is `old`) by a new file with
// `text`, the same mode, owner and group. NotPossible when the new file
// cannot be made, given the owner, group or mode, or renamed: the old file
// is then untouched and may be written in place. Failed, with `error`, when
// writing or flushing the new file failed.
Replaced replaceByRename(const std::string& target, const struct stat& old, const std::string& text, int& error) {
  TemporaryFile file(target, 0600);
  if (!file.created()) return Replaced::NotPossible;
  struct stat made;
  if (::fstat(file.fd(), &made) != 0) return Replaced::NotPossible;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::fchown(file.fd(), old.st_uid, old.st_gid) != 0) {
    return Replaced::NotPossible;
  }
  // After fchown, which clears the set-id bits.
  if (::fchmod(file.fd(), old.st_mode & 07777) != 0) return Replaced::NotPossible;
  error = writeAllAt(file.fd(), text, 0);
  const int finishError = file.finish();
  if (error == 0) error = finishError;
  if (error != 0) return Replaced::Failed;
  if (file.renameTo(target) != 0) return Replaced::NotPossible;
  syncFolder(folderOf(target));
  return Replaced::Done;
}

// Writes `text` over the content of the open file `fd` (of `oldSize`
// bytes), cuts it to length, flushes it and closes it. Room for a longer
// text is reserved first, so that a full disk or a size limit fails before
// anything is overwritten. Returns 0 or the error number.
int writeInPlace(FileDescriptor& file, off_t oldSize, const std::string& text) {
  const off_t size = static_cast<off_t>(text.size());
  int error = 0;
  if (size > oldSize && ::fallocate(file.get(), 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    error = errno;
  }
  if (error == 0) error = writeAllAt(file.get(), text, 0);
  if (error == 0 && ::ftruncate(file.get(), size) != 0) error = errno;
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  const int closeError = file.close();
  return error != 0 ? error : closeError;
}

}  // namespace

int ofxConfigFile::resolveLinks(const std::string& path, std::vector<std::string>& chain) {
  chain.assign(1, path);
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const std::string current = chain.back();
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t size = ::readlink(current.c_str(), &link[0], link.size());
    if (size < 0) return 0;  // gone meanwhile: the open reports what is there
    link.resize(static_cast<std::size_t>(size));
    if (link.empty() || link[0] == '/' || current.find('/') == std::string::npos) {
      chain.push_back(link);
    } else {
      chain.push_back(folderOf(current) + "/" + link);
    }
  }
  return ELOOP;
}

Result ofxConfigFile::readAll(const std::string& path, const std::function<void(const char*, std::size_t)>& consume,
                              Identity& identity) {
  FileDescriptor file;
  struct stat info;
  Result result = openRegular(path, O_RDONLY, file, info);
  if (result.ok() && info.st_size > static_cast<off_t>(kMaxSize)) result = tooLarge();
  Poco::SHA1Engine digest;
  char buffer[65536];
  std::size_t total = 0;
  while (result.ok()) {
    // At most one byte beyond the limit: enough to tell that there is more.
    const std::size_t wanted = std::min(sizeof buffer, kMaxSize + 1 - total);
    const ssize_t size = ::read(file.get(), buffer, wanted);
    if (size < 0) {
      if (errno != EINTR) result = failed(errno);
      continue;
    }
    if (size == 0) break;
    total += static_cast<std::size_t>(size);
    if (total > kMaxSize) {
      result = tooLarge();
      break;
    }
    digest.update(buffer, static_cast<std::size_t>(size));
    consume(buffer, static_cast<std::size_t>(size));
  }
  identity.result = result;
  identity.digest = result.ok() ? digest.digest() : Poco::DigestEngine::Digest();
  return result;
}

Result ofxConfigFile::writeTo(const std::string& target, const std::string& text) {
  removeStaleTemporaries(target);

  // Opening it for writing is the test of whether the user may change it.
  FileDescriptor file;
  struct stat old;
  const Result opened = openRegular(target, O_WRONLY, file, old);
  if (opened.error == ENOENT) return failed(createFile(target, text));
  if (!opened.ok()) return opened;

  if (old.st_nlink == 1 && !hasOwnAttributes(file.get())) {
    int error = 0;
    switch (replaceByRename(target, old, text, error)) {
      case Replaced::Done:
        return {};
      case Replaced::Failed:
        return failed(error);
      case Replaced::NotPossible:
        break;
    }
  }
  return failed(writeInPlace(file, old.st_size, text));
}
