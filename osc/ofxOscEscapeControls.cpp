/*
 * Forwards to ofEscapeControls, whose header is included only here, not by callers.
 */
#include "ofxOscEscapeControls.h"

#include "ofEscapeControls.h"

std::string ofxOscEscapeControls(const char* text, std::size_t size) {
  return ofEscapeControls(text, size);
}
