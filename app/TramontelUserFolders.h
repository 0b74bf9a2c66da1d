#pragma once

#include <string>

// What the settings location asks of the platform: the per-user settings
// file, the user's home folder, and the file system questions it decides by.
// Paths are UTF-8 with "/" between folders on every platform (Windows takes
// "/" as well as "\").
//
// Linux (TramontelUserFoldersPosix.cpp): $XDG_CONFIG_HOME/tramontel/
// Tramontel.cfg, ~/.config/tramontel/Tramontel.cfg when that is unset, empty
// or not absolute. Windows (TramontelUserFoldersWin32.cpp): the roaming
// application data folder, %APPDATA%\Tramontel\Tramontel.cfg.
//
// Stateless; any thread.
class TramontelUserFolders {
 public:
  // The per-user settings file for the current environment.
  static std::string userFile();
  // How the usage text names the per-user settings file, for any user.
  static const char* userFileText();
  // The user's home folder, without a trailing "/" (but "/" itself).
  static std::string homeFolder();
  // Whether anything exists at `path`.
  static bool exists(const std::string& path);
  // Whether this user may save `file` (in `folder`): write the file itself
  // when it exists, else create it in its folder.
  static bool mayWrite(const std::string& file, const std::string& folder);
  // Makes the one folder `folder` (its parent exists), readable by this user
  // only. Returns 0 or the error number (EEXIST when it is there already).
  static int makeFolder(const std::string& folder);
  // `path` made absolute against the working directory (unchanged when it
  // is absolute already, or when the working directory cannot be told).
  static std::string absolutePath(const std::string& path);
};
