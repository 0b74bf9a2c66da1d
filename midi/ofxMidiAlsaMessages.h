#pragma once

// Where the ALSA library's own error lines go: to stderr as by default, but
// each line in one write, and none on a quiet thread (ofxMidiQuiet: while
// the program probes which MIDI system exists, say).
//
// Why: the library's default handler writes a line in four pieces ("ALSA lib
// file:line:(function) ", the message, ": reason", the newline). Standard
// error here is line-buffered and shared by every thread, so a whole line
// that another thread wrote between two pieces (an OSC sender's "does not
// resolve", say) was handed over with the first piece and ended up inside
// the ALSA line, and the ALSA line's end stood alone on the next.
//
// Process-wide; any thread. The handler itself runs on whichever thread the
// library reports from.
class ofxMidiAlsaMessages {
 public:
  // Installs the handler once; later calls do nothing. Call before the
  // library is first used. Does nothing where there is no ALSA (Windows).
  static void route();
};
