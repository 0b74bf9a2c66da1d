#include "TramontelUserFolders.h"

#include "ofWin32.h"

#include <windows.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A known folder of the user's (FOLDERID_...), "/"-separated; empty when
// Windows cannot tell it.
std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = ofWin32Path(path);
  CoTaskMemFree(path);
  return folder;
}

std::string environmentFolder(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? ofWin32Path(value) : std::string();
}


}  // namespace

std::string TramontelUserFolders::userFile() {
  // %APPDATA% first: it is what the user (and a test) may point elsewhere.
  std::string folder = environmentFolder(L"APPDATA");
  if (folder.empty()) folder = knownFolder(FOLDERID_RoamingAppData);
  if (folder.empty()) folder = homeFolder() + "/AppData/Roaming";
  if (folder.back() != '/') folder += '/';
  return folder + "Tramontel/Tramontel.cfg";
}

const char* TramontelUserFolders::userFileText() { return "%APPDATA%\\Tramontel\\Tramontel.cfg"; }

std::string TramontelUserFolders::homeFolder() {
  std::string home = environmentFolder(L"USERPROFILE");
  if (home.empty()) home = knownFolder(FOLDERID_Profile);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home.empty() ? "/" : home;
}

bool TramontelUserFolders::exists(const std::string& path) {
  return GetFileAttributesW(ofWin32Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TramontelUserFolders::mayWrite(const std::string& file, const std::string& folder) {
  // The read-only attribute says little on Windows: a folder under Program
  // Files refuses an ordinary user through its access list. So the file is
  // opened for writing (it is neither changed nor truncated), or a file is
  // made in the folder and deleted at once.
  if (exists(file)) {
    const HANDLE handle = CreateFileW(ofWin32Wide(file).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
  const std::wstring probe = ofWin32Wide(folder + "/.tramontel-write-test-" +
                                         std::to_string(GetCurrentProcessId()));
  const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

int TramontelUserFolders::makeFolder(const std::string& folder) {
  // The folder inherits the access list of the user's own folder above it,
  // which lets in the user (and the system and administrators) only.
  if (CreateDirectoryW(ofWin32Wide(folder).c_str(), nullptr)) return 0;
  return ofWin32Errno(GetLastError());
}

std::string TramontelUserFolders::absolutePath(const std::string& path) {
  const std::wstring wide = ofWin32Wide(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return ofWin32Path(full);
}
