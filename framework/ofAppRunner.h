#pragma once

#include <string>

class ofAppGlutWindow;
class ofBaseApp;

// Entry points of the framework. Main thread only.

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1 };

// The X window class (WM_CLASS, name and class both `className`) of the
// window that ofSetupOpenGL() opens, by which a desktop matches the window
// with the program's menu entry (its StartupWMClass) for the icon and the
// taskbar grouping. Call before ofSetupOpenGL(); empty, the default, sets
// none.
void ofSetWindowClassName(const std::string& className);

// Opens the window of `window` at the given size; mode 0 is a window.
void ofSetupOpenGL(ofAppGlutWindow* window, int width, int height, int screenMode);
void ofSetupOpenGL(ofAppGlutWindow& window, int width, int height, int screenMode);

// Takes ownership of `app`, makes the executable's folder the working
// directory, sets the initial data root, calls setup() and runs the frame loop.
// Never returns: the program ends through the exit path with status 0.
[[noreturn]] void ofRunApp(ofBaseApp* app);

void ofSetWindowTitle(const std::string& title);

// At most `rate` frames a second: the frame period is 1000 / rate
// milliseconds, truncated. A rate of 0 or less removes the limit.
void ofSetFrameRate(int rate);
int ofFramePeriodMillis(int rate);

// Current window size in pixels (the requested size when there is no
// window); 0 before ofSetupOpenGL.
int ofGetWidth();
int ofGetHeight();

// Redrawing only what changed. A window keeps showing the last frame until
// the next buffer swap; an application whose view has not changed since the
// last frame may leave it there instead of drawing the same pixels again.
//
// True while the window shows the last frame drawn, untouched: no resize or
// expose since (and false without a window).
bool ofLastFrameIntact();
// Called from draw(), instead of drawing: this frame shows what the last one
// showed, and the buffers are not swapped. Ignored unless ofLastFrameIntact().
void ofKeepLastFrame();
