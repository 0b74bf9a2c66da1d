// The file system's side of ofxConfigFile on Windows: reading a regular
// file, and the safe save: the text goes into a new file beside the old one
// ("NAME.tmpPID-N"), flushed to disk (FlushFileBuffers), which then replaces
// the old one (ReplaceFileW keeps the old file's access list and
// attributes; MoveFileExW, written through, for a file that is new or that
// ReplaceFileW cannot replace). Paths are UTF-8 and reach Windows as wide
// characters. Windows' symbolic links are followed by the system itself.
#include "ofxConfigFile.h"

#include "ofWin32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "Poco/SHA1Engine.h"

namespace {

using Result = ofxConfigFile::Result;

Result failed(int error) { return {error, nullptr}; }

Result lastError() { return failed(ofWin32Errno(GetLastError())); }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() { reset(INVALID_HANDLE_VALUE); }
  // Takes `handle` in place of the one held, which is closed.
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// What stands at `path` when it is not a regular file (a folder, a device);
// ok() when it is one or when nothing is there.
Result checkRegular(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {EISDIR, "a folder"};
  if (attributes & FILE_ATTRIBUTE_DEVICE) return {EINVAL, "a device"};
  return {};
}

// Opens the regular file at `path` for `access`, without keeping others
// from reading, writing, renaming or deleting it.
Result openRegular(const std::wstring& path, DWORD access, Handle& file) {
  const Result kind = checkRegular(path);
  if (!kind.ok()) return kind;
  file.reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError();
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {EINVAL, "a device"};
  return {};
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes temporary files of saves that another run of this program left
// behind (it ended midway): "NAME.tmpPID-N" beside `target` whose process
// is gone.
void removeStaleTemporaries(const std::string& target) {
  WIN32_FIND_DATAW found;
  const std::string prefix = target + ".tmp";
  const HANDLE search = FindFirstFileW(ofWin32Wide(prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::string folder = folderOf(target);
  const std::size_t nameStart = prefix.size() - folder.size() - 1;
  do {
    const std::string name = ofWin32Utf8(found.cFileName);
    if (name.size() <= nameStart) continue;
    const std::string rest = name.substr(nameStart);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash), ::isdigit)) {
      continue;
    }
    const DWORD pid = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
    if (pid == GetCurrentProcessId()) continue;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr) {
      CloseHandle(process);
      continue;  // still running: its save is under way
    }
    DeleteFileW(ofWin32Wide(folder + "/" + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int writeAll(HANDLE file, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(file, text.data() + done, piece, &written, nullptr)) return ofWin32Errno(GetLastError());
    done += written;
  }
  return 0;
}

}  // namespace

int ofxConfigFile::resolveLinks(const std::string& path, std::vector<std::string>& chain) {
  chain.assign(1, path);
  return 0;
}

Result ofxConfigFile::readAll(const std::string& path, const std::function<void(const char*, std::size_t)>& consume,
                              Identity& identity) {
  Handle file;
  Result result = openRegular(ofWin32Wide(path), GENERIC_READ, file);
  LARGE_INTEGER size;
  if (result.ok() && GetFileSizeEx(file.get(), &size) && size.QuadPart > static_cast<LONGLONG>(kMaxSize)) {
    result = {EFBIG, nullptr, true};
  }
  Poco::SHA1Engine digest;
  char buffer[65536];
  std::size_t total = 0;
  while (result.ok()) {
    // At most one byte beyond the limit: enough to tell that there is more.
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, kMaxSize + 1 - total));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, wanted, &got, nullptr)) {
      result = lastError();
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > kMaxSize) {
      result = {EFBIG, nullptr, true};
      break;
    }
    digest.update(buffer, got);
    consume(buffer, got);
  }
  identity.result = result;
  identity.digest = result.ok() ? digest.digest() : Poco::DigestEngine::Digest();
  return result;
}

Result ofxConfigFile::writeTo(const std::string& target, const std::string& text) {
  removeStaleTemporaries(target);
  const std::wstring wideTarget = ofWin32Wide(target);
  // Opening it for writing is the test of whether the user may change it.
  bool exists = false;
  {
    Handle file;
    const Result opened = openRegular(wideTarget, GENERIC_WRITE, file);
    if (!opened.ok() && opened.error != ENOENT) return opened;
    exists = opened.ok();
  }

  static std::atomic<unsigned> serial{0};
  std::wstring temporary;
  Handle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = ofWin32Wide(target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(serial++));
    file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) return lastError();
  }
  if (!file.valid()) return failed(EEXIST);
  int error = writeAll(file.get(), text);
  if (error == 0 && !FlushFileBuffers(file.get())) error = ofWin32Errno(GetLastError());
  file.close();
  if (error == 0) {
    const bool replaced =
        exists && ReplaceFileW(wideTarget.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr);
    if (!replaced && !MoveFileExW(temporary.c_str(), wideTarget.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ofWin32Errno(GetLastError());
    }
  }
  if (error != 0) DeleteFileW(temporary.c_str());
  return failed(error);
}
