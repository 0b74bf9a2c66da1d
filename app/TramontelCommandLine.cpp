/*
 * Turns the program's arguments into one TramontelCommandLine value: an action, the paths that go
 * with it and, for a refused command line, the reason. parse() walks the words from left to right
 * and stops at the first one it cannot accept. It only records what was asked for; it prints
 * nothing and opens no file. The help and version texts are made here too.
 */
#include "TramontelCommandLine.h"

#include "TramontelUserFolders.h"

#include <cstring>

#ifndef TRAMONTEL_VERSION
// Used only when the build defines no version; a definition from the build needs its quotes, as
// versionText() appends it to a string.
#define TRAMONTEL_VERSION "unknown"
#endif

const char* TramontelCommandLine::usage() {
  // Static, so the pointer returned below stays valid after the call; the text is put together
  // once, on the first call.
  static const std::string text =
      std::string("Usage: tramontel [--config PATH]\n"
                  "       tramontel [--config PATH] --check-mappings [FILE]\n"
                  "       tramontel --list-ports | --version | --help\n"
                  "Sends every MIDI message of a controller as an OSC message over UDP.\n"
                  "\n"
                  "  --config PATH  read, save and watch the settings file PATH instead of\n"
                  "                 the bundle's Tramontel.cfg or ") +
      TramontelUserFolders::userFileText() +
      "\n"
      "  --list-ports   print the MIDI input ports, the one the program would use\n"
      "                 marked with '*', and exit\n"
      "  --check-mappings [FILE]\n"
      "                 print each rule of the mapping file FILE (by default the\n"
      "                 one the MAPPINGS setting names) as it is understood, and\n"
      "                 each line that cannot be read with the reason; exit with\n"
      "                 0 when every line was read, 1 otherwise\n"
      "  --version      print the program's name and version and exit\n"
      "  --help         print this text and exit\n";
  return text.c_str();
}

std::string TramontelCommandLine::versionText() { return std::string("tramontel ") + TRAMONTEL_VERSION; }

TramontelCommandLine TramontelCommandLine::parse(int argc, const char* const* argv) {
  TramontelCommandLine commandLine;
  // Returns a copy of the result so far, so paths read before the bad word stay in it beside the
  // error.
  auto refuse = [&commandLine](const std::string& reason) {
    commandLine.action_ = Action::usageError;
    commandLine.error_ = reason;
    return commandLine;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    Action wanted = Action::run;
    if (argument == "--help" || argument == "-h") {
      wanted = Action::showHelp;
    } else if (argument == "--version") {
      wanted = Action::showVersion;
    } else if (argument == "--list-ports") {
      wanted = Action::listPorts;
    } else if (argument == "--check-mappings" || argument.compare(0, 17, "--check-mappings=") == 0) {
      wanted = Action::checkMappings;
      if (argument != "--check-mappings") {
        commandLine.mappingsFile_ = argument.substr(17);
        if (commandLine.mappingsFile_.empty()) return refuse("--check-mappings= needs the path of a mapping file");
      } else if (i + 1 < argc && argv[i + 1][0] != '-') {
        commandLine.mappingsFile_ = argv[++i];
      }
    } else if (argument == "--config" || argument.compare(0, 9, "--config=") == 0) {
      std::string path;
      if (argument == "--config") {
        if (i + 1 >= argc) return refuse("--config needs the path of a settings file");
        path = argv[++i];
      } else {
        path = argument.substr(9);
      }
      if (path.empty()) return refuse("--config needs the path of a settings file");
      // Given twice, the last --config wins.
      commandLine.configFile_ = TramontelUserFolders::absolutePath(path);
      // A settings path is no action, so it combines with whichever action the other words choose.
      continue;
    } else {
      return refuse("unknown option '" + argument + "'");
    }
    // Help wins over everything; otherwise the first action asked for.
    if (wanted == Action::showHelp || commandLine.action_ == Action::run) commandLine.action_ = wanted;
  }
  return commandLine;
}
