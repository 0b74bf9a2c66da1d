#pragma once

#include <cstddef>
#include <string>

// `size` bytes of outside text (a host name from the settings file, a type
// tag from a received packet) made safe to quote in a diagnostic line: the
// control characters below 0x20 and 0x7f become \r, \n, \t or \xNN (two
// lowercase hexadecimal digits), so that no such value can end, overwrite or
// fake a console line. Every other byte is kept, zero bytes become \x00.
// Thread-safe.
std::string ofxOscEscapeControls(const char* text, std::size_t size);

inline std::string ofxOscEscapeControls(const std::string& text) {
  return ofxOscEscapeControls(text.data(), text.size());
}
