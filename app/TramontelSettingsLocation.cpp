/*
 * Decides which settings file is read and which one is written, two paths that can differ.
 * choose() fixes the kind of location and the save path once; refresh() then moves only the read
 * path, and has to be called again after the per-user file may have appeared. makeSaveFolder()
 * prepares the folder before a save, and windowText() shortens the save path for display.
 */
#include "TramontelSettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Any stat failure counts as missing, including a path inside a folder that may not be searched.
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Whether this user may save `file`: write the file itself when it exists,
// else create it in its folder.
bool mayWrite(const std::string& file) {
  if (exists(file)) return ::access(file.c_str(), W_OK) == 0;
  return ::access(folderOf(file).c_str(), W_OK) == 0;
}

// HOME counts only when it is an absolute path; next comes the password database, then "/". The
// result is therefore never empty, which the callers' use of back() needs.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "/";
}

}  // namespace

std::string TramontelSettingsLocation::userFile() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (configHome != nullptr && configHome[0] == '/') {
    folder = configHome;
  } else {
    folder = homeFolder();
    if (folder.back() != '/') folder += '/';
    folder += ".config";
  }
  if (folder.back() != '/') folder += '/';
  return folder + "tramontel/Tramontel.cfg";
}

TramontelSettingsLocation TramontelSettingsLocation::choose(const std::string& bundleFile,
                                                            const std::string& commandLineFile) {
  TramontelSettingsLocation location;
  location.bundleFile_ = bundleFile;
  if (!commandLineFile.empty()) {
    location.kind_ = Kind::commandLine;
    location.savePath_ = commandLineFile;
  } else if (mayWrite(bundleFile)) {
    location.kind_ = Kind::bundle;
    location.savePath_ = bundleFile;
  } else {
    location.kind_ = Kind::user;
    location.savePath_ = userFile();
  }
  location.refresh();
  return location;
}

// The bundle's file stands in only until the per-user file is first seen. After that the two paths
// are equal and the first test fails, so reading does not fall back to the bundle even if the
// per-user file is deleted.
void TramontelSettingsLocation::refresh() {
  if (kind_ == Kind::user && readPath_ != savePath_ && !exists(savePath_)) {
    readPath_ = bundleFile_;
  } else {
    readPath_ = savePath_;
  }
}

std::string TramontelSettingsLocation::windowText(std::size_t maxCharacters) const {
  if (kind_ == Kind::bundle) return "(config file inside bundle)";
  std::string text = savePath_;
  std::string home = homeFolder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // The character after the home folder must be a slash: with home "/home/u", "/home/u/a.cfg"
  // becomes "~/a.cfg" but "/home/u2/a.cfg" stays whole.
  if (home.size() > 1 && text.compare(0, home.size(), home) == 0 && text.size() > home.size() &&
      text[home.size()] == '/') {
    text = "~" + text.substr(home.size());
  }
  // Keeps the end of the path, where the file name is: with a limit of 38, three dots and the last
  // 35 characters.
  if (text.size() > maxCharacters && maxCharacters > 3) {
    text = "..." + text.substr(text.size() - (maxCharacters - 3));
  }
  return text;
}

// Makes each missing folder from the top down, since mkdir creates one level only: for "/a/b" it
// tries "/a", then "/a/b". The empty piece before a leading slash is skipped.
bool TramontelSettingsLocation::makeSaveFolder() const {
  const std::string folder = folderOf(savePath_);
  std::string partial;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    start = slash + 1;
    if (partial.empty() || exists(partial)) continue;
    // EEXIST is no failure: something else may have made the folder since the check. Mode 0700
    // keeps new folders to their owner.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      std::printf("ERROR creating settings folder [%s] errno [%d/%s]\n", partial.c_str(), error,
                  std::strerror(error));
      return false;
    }
  }
  return true;
}
