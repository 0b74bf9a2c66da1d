/*
 * Sorts what the library reports through its error callback: debug warnings are dropped, other
 * warnings printed, and the first real error stored until the caller collects it, either as an
 * exception or as a plain flag. Collecting resets the whole object, so the next call starts with
 * nothing kept.
 */
#include "ofxMidiLibraryReport.h"

#include "ofEscapeControls.h"
#include "ofxMidiQuiet.h"

#include <cstdio>

namespace {

// The library's text without the line ends it sometimes carries.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string::npos) return std::string();
  // For "\nabc\r\n" first is 1 and the last kept index 3, giving 3 characters; line ends inside
  // the text stay.
  return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

}  // namespace

void ofxMidiLibraryReport::attachTo(RtMidi& port) { port.setErrorCallback(onLibraryMessage, this); }

void ofxMidiLibraryReport::throwIfFailed() {
  if (!failed_) return;
  // Built before the reset below, which wipes text_ and type_.
  const RtMidiError error(text_, type_);
  *this = ofxMidiLibraryReport();
  throw error;
}

bool ofxMidiLibraryReport::takeFailure() {
  const bool failed = failed_;
  *this = ofxMidiLibraryReport();
  return failed;
}

void ofxMidiLibraryReport::onLibraryMessage(RtMidiError::Type type, const std::string& errorText,
                                            void* report) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  if (type == RtMidiError::WARNING) {
    if (!ofxMidiQuiet::isOn()) {
      std::printf("ofxMidi: %s\n", ofEscapeControls(trimmed(errorText)).c_str());
      std::fflush(stdout);
    }
    return;
  }
  auto* kept = static_cast<ofxMidiLibraryReport*>(report);
  if (kept->failed_) return;
  kept->failed_ = true;
  kept->type_ = type;
  kept->text_ = errorText;
}
