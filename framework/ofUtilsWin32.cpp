// The platform's side of ofUtils on Windows: the standard streams, the
// program's own path (GetModuleFileNameW) and its folder.
#include "ofUtils.h"

#include "ofWin32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ofEnsureStandardDescriptors() {
  // A program started without a console or redirections (from Explorer, by
  // a service) may have no standard handles: NUL takes their place.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (_get_osfhandle(descriptor) != -1) continue;
    const int opened = _open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) return false;
    if (opened != descriptor) {
      _dup2(opened, descriptor);
      _close(opened);
    }
  }
  return true;
}

std::string ofExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return "./";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: a longer path (\\?\ prefix)
  }
  const std::string utf8 = ofWin32Path(path);
  const std::size_t slash = utf8.rfind('/');
  return slash == std::string::npos ? "./" : utf8.substr(0, slash + 1);
}

bool ofEnterExecutableFolder() {
  const std::string folder = ofExecutableFolder();
  if (!SetCurrentDirectoryW(ofWin32Wide(folder).c_str())) {
    const int error = ofWin32Errno(GetLastError());
    printf("ofEnterExecutableFolder: cannot enter [%s] errno [%d/%s]\n", folder.c_str(), error, strerror(error));
    return false;
  }
  return true;
}

bool ofIsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::vector<std::string> ofCommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(ofWin32Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}
