#pragma once

#include <string>

// The program's command line.
//
//   tramontel                  runs the bridge with its window (no option:
//                              exactly as the program always ran)
//   tramontel --config PATH    the same, with the settings file PATH
//   tramontel --list-ports     prints the MIDI input ports and exits
//   tramontel --check-mappings [FILE]
//                              prints the rules of the mapping file FILE (by
//                              default the settings' MAPPINGS) as understood
//                              and exits, 0 when every line was read
//   tramontel --version        prints the name and version and exits
//   tramontel --help           prints the usage and exits
//
// A plain value object; main thread only.
class TramontelCommandLine {
 public:
  enum class Action { run, listPorts, checkMappings, showVersion, showHelp, usageError };

  // Reads argv[1..argc-1]. An unknown option, a stray argument or --config
  // without a path gives Action::usageError with the reason in error().
  // A relative --config path is made absolute against the current working
  // directory, which the program changes later on.
  static TramontelCommandLine parse(int argc, const char* const* argv);

  Action action() const { return action_; }
  // The settings file named with --config, absolute; empty when none.
  const std::string& configFile() const { return configFile_; }
  // The mapping file named after --check-mappings, as given; empty for the
  // one the settings name.
  const std::string& mappingsFile() const { return mappingsFile_; }
  // Why the command line was refused (Action::usageError).
  const std::string& error() const { return error_; }

  // The usage text, ending with a line feed.
  static const char* usage();
  // "tramontel <version>", without line end.
  static std::string versionText();

 private:
  Action action_ = Action::run;
  std::string configFile_;
  std::string mappingsFile_;
  std::string error_;
};
