/*
 * Walks the text byte by byte and appends each byte, or its escape, to a new string. Backslashes
 * pass through unchanged, so the result cannot be decoded back unambiguously.
 */
#include "ofEscapeControls.h"

#include <cstdio>

std::string ofEscapeControls(const char* text, std::size_t size) {
  std::string escaped;
  escaped.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped as controls.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Backslash, x, two digits and the terminating zero: byte 0x1b becomes \x1b.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      escaped += code;
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}
