#pragma once

// Drawing state and primitives in window pixels (origin top left, y down).
// Main thread only, with the window's OpenGL context current; without a window
// (no display) every drawing call returns at once.

// With `automatic` true the framework clears the window before each draw();
// with false, draw() clears it itself. True initially.
void ofSetBackgroundAuto(bool automatic);
bool ofGetBackgroundAuto();

// Sets the background colour (0xRRGGBB, alpha 0..255) and clears the colour
// and depth buffers to it at once.
void ofBackground(int hexColor, float alpha = 255);
// Clears the window to the stored background colour; used by the frame loop.
void ofClearToBackground();

void ofSetColor(int red, int green, int blue);  // each 0..255, opaque
void ofSetColor(int hexColor);                  // 0xRRGGBB, opaque

void ofFill();    // shapes are filled
void ofNoFill();  // shapes are outlined

void ofEnableSmoothing();   // antialiased lines

// Textures have power-of-two sizes and normalised coordinates: the only kind
// this framework makes, so there is nothing to switch.
void ofDisableArbTex();
// No half-texel inset of texture coordinates: this framework never applies
// one, so there is nothing to switch.
void ofDisableTextureEdgeHack();

// Circles are drawn as polygons of `resolution` sides (at least 3).
void ofSetCircleResolution(int resolution);
// A disc (filled) or ring (not filled) in the current colour.
void ofCircle(float x, float y, float radius);

// True while a window with an OpenGL context exists.
bool ofHasGLContext();
void ofSetHasGLContext(bool hasContext);
