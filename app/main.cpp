#include "TramontelApp.h"
#include "TramontelCommandLine.h"
#include "TramontelConfig.h"
#include "TramontelMappingFile.h"
#include "TramontelPortList.h"
#include "TramontelSettingsLocation.h"
#include "TramontelUserFolders.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofConsole.h"
#include "ofEscapeControls.h"
#include "ofUtils.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The end of an option that only prints: `status`, unless what it printed
// did not reach standard output (a full disk, a closed pipe), which is said
// on standard error with status 1, as other command-line tools do.
int endPrinting(int status) {
  const bool written = ofConsole::flush(std::chrono::seconds(5));
  const int error = ofConsole::outputError();
  if (error == 0 && written) return status;
  std::fprintf(stderr, "tramontel: write error on standard output: %s\n",
               error != 0 ? std::strerror(error) : "it does not take the text");
  return 1;
}

// --check-mappings: the file given, or the one of the MAPPINGS setting in
// the settings file the program would read. Opens no MIDI and no window.
int checkMappings(const TramontelCommandLine& commandLine) {
  if (!commandLine.mappingsFile().empty()) {
    return TramontelMappingFile::check(TramontelUserFolders::absolutePath(commandLine.mappingsFile()),
                                       commandLine.mappingsFile());
  }
  const TramontelSettingsLocation location = TramontelSettingsLocation::choose(
      ofExecutableFolder() + "../Resources/Tramontel.cfg", commandLine.configFile());
  const std::string setting = TramontelConfig::valueInFile(location.readPath(), "MAPPINGS");
  if (setting.empty()) {
    std::fprintf(stderr, "tramontel: MAPPINGS names no mapping file in [%s]\n",
                 ofEscapeControls(location.readPath()).c_str());
    return 1;
  }
  return TramontelMappingFile::check(TramontelConfig::mappingsPath(setting, location.readPath()), setting);
}

}  // namespace

int main(int argc, char** argv) {
  // Console lines go out whole and at once, also into a pipe or a log file,
  // and printing never holds up the MIDI thread or the window, whatever
  // state standard output is in. This also puts /dev/null on a closed
  // standard descriptor, so no file opened later takes its place.
  ofConsole::start();

  // UTF-8 on every platform (Windows' argv is in its ANSI code page).
  const std::vector<std::string> arguments = ofCommandLineArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const TramontelCommandLine commandLine =
      TramontelCommandLine::parse(static_cast<int>(pointers.size()), pointers.data());
  switch (commandLine.action()) {
    case TramontelCommandLine::Action::showHelp:
      std::fputs(TramontelCommandLine::usage(), stdout);
      return endPrinting(0);
    case TramontelCommandLine::Action::showVersion:
      std::printf("%s\n", TramontelCommandLine::versionText().c_str());
      return endPrinting(0);
    case TramontelCommandLine::Action::usageError:
      std::fprintf(stderr, "tramontel: %s\n%s", commandLine.error().c_str(), TramontelCommandLine::usage());
      return 2;
    case TramontelCommandLine::Action::listPorts:
      return endPrinting(TramontelPortList::print(commandLine.configFile()));
    case TramontelCommandLine::Action::checkMappings:
      return endPrinting(checkMappings(commandLine));
    case TramontelCommandLine::Action::run:
      break;
  }

  ofAppGlutWindow window;
  // The class a taskbar groups the window by, named in the desktop entry.
  ofSetWindowClassName("tramontel");
  ofSetupOpenGL(&window, 320, 220, OF_WINDOW);
  ofRunApp(new TramontelApp(commandLine.configFile()));
  return 0;
}
