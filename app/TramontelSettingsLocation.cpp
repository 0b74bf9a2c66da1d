/*
 * Picks the settings file to save to and the one to read, which can differ. choose() fixes the
 * save path once; refresh() sets the read path and can later move it from the bundle's defaults to
 * the user's file. File system and environment questions go to TramontelUserFolders.
 */
#include "TramontelSettingsLocation.h"

#include "TramontelUserFolders.h"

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

bool exists(const std::string& path) { return TramontelUserFolders::exists(path); }

}  // namespace

std::string TramontelSettingsLocation::userFile() { return TramontelUserFolders::userFile(); }

TramontelSettingsLocation TramontelSettingsLocation::choose(const std::string& bundleFile,
                                                            const std::string& commandLineFile) {
  TramontelSettingsLocation location;
  location.bundleFile_ = bundleFile;
  if (!commandLineFile.empty()) {
    location.kind_ = Kind::commandLine;
    location.savePath_ = commandLineFile;
  } else if (TramontelUserFolders::mayWrite(bundleFile, folderOf(bundleFile))) {
    location.kind_ = Kind::bundle;
    location.savePath_ = bundleFile;
  } else {
    location.kind_ = Kind::user;
    location.savePath_ = userFile();
  }
  location.refresh();
  return location;
}

void TramontelSettingsLocation::refresh() {
  // Comparing the two paths makes the switch one-way: once they match, deleting the user's file
  // does not send reading back to the bundle. On the call from choose(), readPath_ is still empty,
  // so existence decides.
  if (kind_ == Kind::user && readPath_ != savePath_ && !exists(savePath_)) {
    readPath_ = bundleFile_;
  } else {
    readPath_ = savePath_;
  }
}

std::string TramontelSettingsLocation::windowText(std::size_t maxCharacters) const {
  if (kind_ == Kind::bundle) return "(config file inside bundle)";
  std::string text = savePath_;
  std::string home = TramontelUserFolders::homeFolder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Requiring '/' after the prefix keeps a home of /home/ann from matching /home/anna/x, while
  // /home/ann/x becomes ~/x.
  if (home.size() > 1 && text.compare(0, home.size(), home) == 0 && text.size() > home.size() &&
      text[home.size()] == '/') {
    text = "~" + text.substr(home.size());
  }
  // With a limit of 10, a text of 15 becomes "..." and its last 7; a limit of 3 or less leaves it
  // whole.
  if (text.size() > maxCharacters && maxCharacters > 3) {
    text = "..." + text.substr(text.size() - (maxCharacters - 3));
  }
  return text;
}

bool TramontelSettingsLocation::makeSaveFolder() const {
  const std::string folder = folderOf(savePath_);
  std::string partial;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    start = slash + 1;
    // For /a/b the prefixes are an empty one, skipped here, then /a and /a/b, so a parent is made
    // before its child.
    if (partial.empty() || exists(partial)) continue;
    const int error = TramontelUserFolders::makeFolder(partial);
    // EEXIST passes, since another process may have made the folder after exists() looked.
    if (error != 0 && error != EEXIST) {
      std::printf("ERROR creating settings folder [%s] errno [%d/%s]\n", partial.c_str(), error,
                  std::strerror(error));
      return false;
    }
  }
  return true;
}
