/*
 * Keeps the drawing settings in one static structure and turns them into immediate-mode OpenGL
 * calls. Setters that only store a value work before a window exists, while whatever touches
 * OpenGL first checks the context flag set through ofSetHasGLContext(). Circles are scaled and
 * shifted from a table of unit-circle points, which is rebuilt when the resolution changes and
 * otherwise built at the first circle drawn.
 */
#include "ofGraphics.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Drawing state of the frame loop's thread (the main thread).
struct GraphicsState {
  bool backgroundAuto = true;
  float background[4] = {0.784f, 0.784f, 0.784f, 1.0f};
  bool fill = true;
  bool hasContext = false;
  int circleResolution = 22;
  // Empty until first needed; its size must match circleResolution, because ofCircle() indexes it
  // by that count.
  std::vector<float> unitCircle;  // cos, sin pairs, resolution + 1 points
};

GraphicsState& state() {
  static GraphicsState graphics;
  return graphics;
}

void buildUnitCircle(GraphicsState& graphics) {
  const int sides = graphics.circleResolution;
  // The extra point repeats the first one at angle 2 pi, so a fan can close. 22 sides give 23
  // points, or 46 floats.
  graphics.unitCircle.resize(static_cast<size_t>(sides + 1) * 2);
  for (int i = 0; i <= sides; ++i) {
    double angle = 2.0 * M_PI * i / sides;
    graphics.unitCircle[2 * i] = static_cast<float>(std::cos(angle));
    graphics.unitCircle[2 * i + 1] = static_cast<float>(std::sin(angle));
  }
}

}  // namespace

bool ofHasGLContext() { return state().hasContext; }
void ofSetHasGLContext(bool hasContext) { state().hasContext = hasContext; }

void ofSetBackgroundAuto(bool automatic) { state().backgroundAuto = automatic; }
bool ofGetBackgroundAuto() { return state().backgroundAuto; }

void ofBackground(int hexColor, float alpha) {
  GraphicsState& graphics = state();
  // Each channel is shifted down to its low byte and scaled to 0..1: 0x336699 gives 51, 102 and
  // 153, hence 0.2, 0.4 and 0.6.
  graphics.background[0] = ((hexColor >> 16) & 0xff) / 255.0f;
  graphics.background[1] = ((hexColor >> 8) & 0xff) / 255.0f;
  graphics.background[2] = (hexColor & 0xff) / 255.0f;
  graphics.background[3] = std::clamp(alpha, 0.0f, 255.0f) / 255.0f;
  // The colour is stored even without a context; only this clear is skipped then, and later frames
  // use the stored value.
  ofClearToBackground();
}

void ofClearToBackground() {
  GraphicsState& graphics = state();
  if (!graphics.hasContext) return;
  glClearColor(graphics.background[0], graphics.background[1], graphics.background[2],
               graphics.background[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ofSetColor(int red, int green, int blue) {
  if (!state().hasContext) return;
  // Clamping comes before the narrowing cast, which would otherwise wrap: 256 would turn into 0
  // instead of 255.
  glColor4ub(static_cast<GLubyte>(std::clamp(red, 0, 255)),
             static_cast<GLubyte>(std::clamp(green, 0, 255)),
             static_cast<GLubyte>(std::clamp(blue, 0, 255)), 255);
}

void ofSetColor(int hexColor) {
  ofSetColor((hexColor >> 16) & 0xff, (hexColor >> 8) & 0xff, hexColor & 0xff);
}

void ofFill() { state().fill = true; }
void ofNoFill() { state().fill = false; }

void ofEnableSmoothing() {
  if (!state().hasContext) return;
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
}

void ofDisableArbTex() {}
void ofDisableTextureEdgeHack() {}

void ofSetCircleResolution(int resolution) {
  GraphicsState& graphics = state();
  // Fewer than three sides enclose no area. The table is rebuilt at once, so the count and the
  // points never disagree.
  graphics.circleResolution = std::max(3, resolution);
  buildUnitCircle(graphics);
}

void ofCircle(float x, float y, float radius) {
  GraphicsState& graphics = state();
  if (!graphics.hasContext) return;
  if (graphics.unitCircle.empty()) buildUnitCircle(graphics);
  const int sides = graphics.circleResolution;
  if (graphics.fill) {
    glBegin(GL_TRIANGLE_FAN);
    // The fan starts at the centre and runs through sides + 1 rim points, the last closing the
    // final wedge.
    glVertex2f(x, y);
    for (int i = 0; i <= sides; ++i) {
      glVertex2f(x + radius * graphics.unitCircle[2 * i], y + radius * graphics.unitCircle[2 * i + 1]);
    }
  } else {
    glBegin(GL_LINE_LOOP);
    // A line loop joins its last point to its first by itself, so the repeated point is left out.
    for (int i = 0; i < sides; ++i) {
      glVertex2f(x + radius * graphics.unitCircle[2 * i], y + radius * graphics.unitCircle[2 * i + 1]);
    }
  }
  glEnd();
}
