/*
 * Starts a detached timer thread that ends the process unless the destructor has set a shared flag
 * before the limit passes.
 */
#include "ofxMidiExitDeadline.h"

#include "ofConsole.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

struct ofxMidiExitDeadline::Shared {
  std::atomic<bool> done{false};
};

ofxMidiExitDeadline::ofxMidiExitDeadline(std::chrono::seconds limit)
    : shared_(std::make_shared<Shared>()) {
  // The thread holds its own reference to the flag, so it can still read it after the object is
  // gone.
  std::thread([shared = shared_, limit] {
    std::this_thread::sleep_for(limit);
    if (shared->done.load()) return;
    std::printf("ofxMidi: closing the MIDI connections did not end within %lld s; ending now\n",
                static_cast<long long>(limit.count()));
    ofConsole::flushBeforeExit();
    std::_Exit(0);
  }).detach();
}

ofxMidiExitDeadline::~ofxMidiExitDeadline() { shared_->done.store(true); }
