#include "TramontelApp.h"
#include "TramontelCommandLine.h"
#include "TramontelPortList.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofConsole.h"

#include <cstdio>

int main(int argc, char** argv) {
  // Console lines go out whole and at once, also into a pipe or a log file,
  // and printing never holds up the MIDI thread or the window, whatever
  // state standard output is in. This also puts /dev/null on a closed
  // standard descriptor, so no file opened later takes its place.
  ofConsole::start();

  const TramontelCommandLine commandLine = TramontelCommandLine::parse(argc, argv);
  switch (commandLine.action()) {
    case TramontelCommandLine::Action::showHelp:
      std::fputs(TramontelCommandLine::usage(), stdout);
      return 0;
    case TramontelCommandLine::Action::showVersion:
      std::printf("%s\n", TramontelCommandLine::versionText().c_str());
      return 0;
    case TramontelCommandLine::Action::usageError:
      std::fprintf(stderr, "tramontel: %s\n%s", commandLine.error().c_str(), TramontelCommandLine::usage());
      return 2;
    case TramontelCommandLine::Action::listPorts:
      return TramontelPortList::print(commandLine.configFile());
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
