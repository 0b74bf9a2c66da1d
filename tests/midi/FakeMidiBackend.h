#pragma once

#include "ofxMidiBackend.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

// A MIDI system for tests of ofxMidiDevice's policy, set up and changed by
// the test between two rounds: the sources listed, whether the system can
// be reached or has gone away, which sources fail to open, which ones an
// opened input cannot be made sure to read (once, or every time), and
// whether the open input lost its source.
// It records what the device asked of it, and fails the test when the
// device breaks the backend's contract (an input opened while one is open,
// a system left with its input still open, a listing while not connected).
//
// Owns its records only; opens nothing and prints nothing. Used on the
// test's thread only (the device under test has no watching thread).
class FakeMidiBackend : public ofxMidiBackend {
 public:
  struct Source {
    std::string name;
    bool own = false;
  };

  // What the test sets.
  std::vector<Source> sources;
  bool systemAtStart = true;     // a system could be used when the device opened
  bool systemUp = true;          // connect() reaches it
  bool goneAway = false;         // it went away (until disconnect())
  bool connectionLost = false;   // the open input lost its source (until it reopens)
  bool hasOutputs = true;        // the system has outputs (ALSA yes, JACK no)
  bool outputFails = false;      // opening the output fails
  std::set<std::string> failing; // these sources throw the library's error on opening
  std::set<std::string> moving;  // not made sure of when opened, once each
  std::set<std::string> neverSure;  // not made sure of when opened, every time
  std::function<void()> whileOpeningOutput;  // called by openOutput, when set
  std::vector<Source> destinations;          // the return output's choice
  std::set<std::string> returnLost;          // destinations whose connection broke
  std::function<void()> onDestroyed;         // called by the destructor, when set

  // What the device did.
  std::string openSource;        // the open input's source, empty when none
  std::vector<ofxMidiListener*> inputListeners;  // those of the last input opened
  std::vector<std::string> openAttempts;         // sources found and then opened
  bool outputOpen = false;
  int disconnects = 0;
  std::string returnDestination;  // the return output's, empty when closed
  std::vector<std::vector<unsigned char>> returnWrites;  // what reached it

  // Port names read as ALSA names them ("client:port 20:0").
  FakeMidiBackend() : ofxMidiBackend(RtMidi::LINUX_ALSA) {}
  ~FakeMidiBackend() override;

  bool hasSystem() const override;
  std::string chooseAtStart(const std::string& wantedName) override;
  bool connect() override;
  bool hasGoneAway() override;
  void disconnect() override;
  Sources listSources() override;
  OpenResult openInput(const std::string& sourceName,
                       const std::vector<ofxMidiListener*>& listeners,
                       const std::function<void(unsigned int port)>& found) override;
  bool isStillConnected() override;
  std::optional<OutputFailure> openOutput() override;
  void close() override;
  Sources listDestinations() override;
  bool openReturnOutput(const std::string& destinationName) override;
  bool isReturnOutputConnected() override;
  void closeReturnOutput() override;
  bool writeReturnOutput(const unsigned char* bytes, std::size_t size) override;
  std::chrono::nanoseconds returnOutputDelay() override { return std::chrono::nanoseconds(0); }
  bool followChanges(std::function<void()> /*onChange*/) override { return false; }
  bool followsChanges() const override { return false; }

 private:
  Sources sourcesNow() const;

  bool connected_ = false;
  bool everConnected_ = false;
  unsigned int inputPort_ = 0;
};
