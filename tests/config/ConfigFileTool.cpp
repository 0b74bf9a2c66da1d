// Runs one settings-file operation of the registry in a process of its own,
// for the tests that run it as another user:
//
//   config_file_tool save PATH CHANNEL   sets MIDI_CHANNEL, then saves
//   config_file_tool read PATH           reads, then prints MIDI_CHANNEL
//
// Prints "---" once the registry has started (its MIDI lines come before),
// then the operation's console lines, then "result N" with its result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ThreeSettings.h"

int main(int argc, char** argv) {
  const bool save = argc == 4 && std::strcmp(argv[1], "save") == 0;
  const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  if (!save && !read) {
    std::fprintf(stderr, "usage: %s save PATH CHANNEL | read PATH\n", argv[0]);
    return 2;
  }
  configtest::ThreeSettings config;
  std::printf("---\n");
  int result = 0;
  if (save) {
    config.set(0, 0, static_cast<float>(std::atoi(argv[3])));
    result = config.saveFile(argv[2]);
  } else {
    result = config.readFile(argv[2]);
    std::printf("MIDI_CHANNEL %d\n", config.getInt(0));
  }
  std::printf("result %d\n", result);
  return 0;
}
