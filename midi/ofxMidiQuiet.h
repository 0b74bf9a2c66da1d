#pragma once

// While an object of this class exists on a thread, the MIDI layer prints
// nothing for calls made on that thread: no refusal lines, no warnings of the
// MIDI library, no messages of the JACK client library. Scopes nest.
//
//   { ofxMidiQuiet quiet; sources = backend.listSources(); }
//
// Owns one thread-local switch; each thread sees only its own.
class ofxMidiQuiet {
 public:
  // `quiet` false: a scope that changes nothing (for a caller that is quiet
  // only sometimes).
  explicit ofxMidiQuiet(bool quiet = true);
  ~ofxMidiQuiet();
  ofxMidiQuiet(const ofxMidiQuiet&) = delete;
  ofxMidiQuiet& operator=(const ofxMidiQuiet&) = delete;

  // True while a scope that asks for quiet is active on this thread.
  static bool isOn();

 private:
  bool previous_;
  static thread_local bool on_;
};
