#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// `size` bytes of outside text (a host name from the settings file, a MIDI
// port name another program chose, a type tag from a received packet) made
// safe to print on a console line or draw in the window: the control
// characters below 0x20 and 0x7f become \r, \n, \t or \xNN (two lowercase
// hexadecimal digits), so that no such value can end, overwrite or fake a
// console line, nor send a terminal an escape sequence. Every other byte is
// kept; zero bytes become \x00. Thread-safe.
std::string ofEscapeControls(const char* text, std::size_t size);

inline std::string ofEscapeControls(const std::string& text) {
  return ofEscapeControls(text.data(), text.size());
}

// The same for a zero-terminated text (a library's message).
inline std::string ofEscapeControls(const char* text) {
  return ofEscapeControls(text, std::strlen(text));
}
