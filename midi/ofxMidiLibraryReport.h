#pragma once

#include <rtmidi/RtMidi.h>

#include <string>

// What the MIDI library reported during calls into one of its port objects:
// its warnings are printed at once, as one line "ofxMidi: <text>" on
// standard output (unless the thread is quiet, see ofxMidiQuiet); its first
// error is kept here and thrown by throwIfFailed after the call that raised
// it, so that the library's own printing and exit never happen.
//
//   report.attachTo(*rtMidiIn);
//   std::string name = rtMidiIn->getPortName(port);
//   report.throwIfFailed();
//
// Owned by the object that owns the port object, and used on its thread (the
// library calls back on the thread that called into it). Warnings that the
// library raises inside its constructors cannot be routed: it writes them to
// standard error itself.
class ofxMidiLibraryReport {
 public:
  // Routes the messages of `port` here; this object must outlive it.
  void attachTo(RtMidi& port);

  // Throws the kept error as the library's RtMidiError and clears it; does
  // nothing when the calls since the last one raised none.
  void throwIfFailed();

  // Whether an error is kept; clears it.
  bool takeFailure();

 private:
  static void onLibraryMessage(RtMidiError::Type type, const std::string& errorText, void* report);

  bool failed_ = false;
  RtMidiError::Type type_ = RtMidiError::UNSPECIFIED;
  std::string text_;
};
