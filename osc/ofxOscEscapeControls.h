#pragma once

#include <cstddef>
#include <string>

// ofEscapeControls for the OSC layer's diagnostics (a host name, a type tag
// from a received packet). Thread-safe.
std::string ofxOscEscapeControls(const char* text, std::size_t size);

inline std::string ofxOscEscapeControls(const std::string& text) {
  return ofxOscEscapeControls(text.data(), text.size());
}
