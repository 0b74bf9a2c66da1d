// The platform's side of ofUtils on Linux (and other POSIX systems): the
// standard descriptors, the program's own path (from /proc/self/exe) and its
// folder.
#include "ofUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>

bool ofEnsureStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as those below it are open.
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
  return true;
}

std::string ofExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool ofEnterExecutableFolder() {
  std::string folder = ofExecutableFolder();
  if (chdir(folder.c_str()) != 0) {
    printf("ofEnterExecutableFolder: cannot enter [%s] errno [%d/%s]\n", folder.c_str(),
           errno, strerror(errno));
    return false;
  }
  return true;
}

bool ofIsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::vector<std::string> ofCommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }
