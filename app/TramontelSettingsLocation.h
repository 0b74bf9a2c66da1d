#pragma once

#include <string>

// Where the program keeps its settings file.
//
// The bundle's own file (Resources/Tramontel.cfg beside the executable's
// folder) is used as it always was when the user may write it: a build tree
// or a bundle folder the user owns. An installed bundle belongs to root; its
// file then only gives the defaults, and the user's settings live in
// $XDG_CONFIG_HOME/tramontel/Tramontel.cfg (~/.config/... when the variable
// is unset, empty or not an absolute path): read from there once it exists
// (made by a save or by hand, at the start or later), saved there always. A
// file named on the command line replaces both.
//
// A plain value object; main thread only.
class TramontelSettingsLocation {
 public:
  // Chooses the file for a bundle whose settings file is `bundleFile` and,
  // unless `commandLineFile` is empty, for the file the user named instead.
  // Reads the environment (XDG_CONFIG_HOME, HOME) and asks the file system
  // whether the bundle's file (or its folder, for a file that does not exist
  // yet) may be written.
  static TramontelSettingsLocation choose(const std::string& bundleFile,
                                          const std::string& commandLineFile);

  // The per-user settings file for the current environment.
  static std::string userFile();

  // The file to read: the per-user file once it has existed, else the
  // bundle's file as the defaults; the chosen file otherwise.
  const std::string& readPath() const { return readPath_; }
  // The file "S" writes and live reload watches.
  const std::string& savePath() const { return savePath_; }
  // True when the settings file is the bundle's own.
  bool isBundleFile() const { return kind_ == Kind::bundle; }
  // True when the settings file is the per-user one.
  bool isUserFile() const { return kind_ == Kind::user; }

  // What the status window says about the file: "(config file inside
  // bundle)" for the bundle's file, else the file's path with the home
  // folder shortened to "~", cut at the front to at most `maxCharacters`.
  std::string windowText(std::size_t maxCharacters) const;

  // Re-evaluates readPath(): once the per-user file exists (saved, or made
  // by hand), it is the one to read, and stays so should it go again (its
  // absence is then said like that of any settings file). Cheap; call after
  // a save and when the file may have appeared.
  void refresh();

  // Makes the folder of savePath() when it is missing (mode 0700, parents
  // included). Returns false, with a console line, when it cannot.
  bool makeSaveFolder() const;

 private:
  enum class Kind { bundle, user, commandLine };

  Kind kind_ = Kind::bundle;
  std::string bundleFile_;
  std::string readPath_;
  std::string savePath_;
};
