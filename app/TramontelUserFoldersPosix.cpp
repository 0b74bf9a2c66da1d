/*
 * Answers the settings location's questions from environment variables, the password database and
 * POSIX file calls, keeping no state between calls.
 */
#include "TramontelUserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string TramontelUserFolders::userFile() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (configHome != nullptr && configHome[0] == '/') {
    folder = configHome;
  } else {
    folder = homeFolder();
    // Home can be "/" itself, which must give /.config/tramontel/Tramontel.cfg without a doubled
    // slash.
    if (folder.back() != '/') folder += '/';
    folder += ".config";
  }
  if (folder.back() != '/') folder += '/';
  return folder + "tramontel/Tramontel.cfg";
}

const char* TramontelUserFolders::userFileText() { return "~/.config/tramontel/Tramontel.cfg"; }

std::string TramontelUserFolders::homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // Without an absolute HOME, the password entry of the real user id decides; "/" is the last
  // resort, so the result is never empty and userFile() may call back() on it.
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "/";
}

bool TramontelUserFolders::exists(const std::string& path) {
  // stat() follows symbolic links, so a link whose target is gone counts as absent.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool TramontelUserFolders::mayWrite(const std::string& file, const std::string& folder) {
  if (exists(file)) return ::access(file.c_str(), W_OK) == 0;
  return ::access(folder.c_str(), W_OK) == 0;
}

int TramontelUserFolders::makeFolder(const std::string& folder) {
  return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

std::string TramontelUserFolders::absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[4096];
  if (::getcwd(folder, sizeof folder) == nullptr) return path;
  std::string result = folder;
  if (result.back() != '/') result += '/';
  // Joins without resolving anything: ../a from /home/ann gives /home/ann/../a.
  return result + path;
}
