/*
 * Registers one ALSA error handler for the whole process, which expands the format into a stack
 * buffer before anything is printed.
 */
#include "ofxMidiAlsaMessages.h"

#include "ofxMidiQuiet.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// The library's default line, written in one call; nothing on a quiet
// thread (ofxMidiQuiet).
void printAlsaError(const char* file, int line, const char* function, int err, const char* format, ...) {
  if (ofxMidiQuiet::isOn()) return;
  // Text beyond 511 characters is cut off; vsnprintf still terminates it.
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  // With err 0 there is no reason to append.
  if (err != 0) {
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) %s: %s\n", file, line, function, message, snd_strerror(err));
  } else {
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) %s\n", file, line, function, message);
  }
}

}  // namespace

void ofxMidiAlsaMessages::route() {
  static std::once_flag installed;
  std::call_once(installed, [] { snd_lib_error_set_handler(printAlsaError); });
}
