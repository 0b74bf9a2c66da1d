#pragma once

#include "ofEvent.h"
#include "ofEventArgs.h"

// The framework's process-wide events. `update` is notified on the main thread
// once per frame, after the application's update() and before its draw();
// `exit` once on the way out, after the application's exit() and before the
// application object is deleted. Listeners may register from any thread.
class ofCoreEvents {
 public:
  ofEvent<ofEventArgs> update;
  ofEvent<ofEventArgs> exit;
};

// The one instance, created on first use.
ofCoreEvents& ofEvents();
