#include "ofEscapeControls.h"

#include <gtest/gtest.h>

#include <string>

TEST(ofEscapeControls, ShowsEveryControlCharacterAndKeepsTheRest) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"nanoKONTROL2:nanoKONTROL2 MIDI 1", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      // A port name that would fake a console line and retitle the terminal.
      {"evil:pad\nREAD config [/etc/shadow] OK!\x1b]0;pwned\x07\x1b[2J",
       "evil:pad\\nREAD config [/etc/shadow] OK!\\x1b]0;pwned\\x07\\x1b[2J"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},  // UTF-8 kept
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ofEscapeControls(c.text), c.shown);
}
