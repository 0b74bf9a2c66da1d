/*
 * Registers a draw and a timer callback with GLUT in the constructor; run() then gives control to
 * GLUT's loop, which calls them.
 */
#include "BareWindow.h"

#include <GL/freeglut.h>

namespace {

// Integer division gives 33 ms.
constexpr unsigned int kFramePeriodMs = 1000 / 30;

}  // namespace

BareWindow::BareWindow(int& argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowSize(320, 220);
  glutCreateWindow("Bare window");
  glutDisplayFunc(&BareWindow::display);
  glutTimerFunc(kFramePeriodMs, &BareWindow::tick, 0);
}

void BareWindow::run() { glutMainLoop(); }

void BareWindow::display() {
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_QUADS);
  glColor3f(0.1f, 0.1f, 0.4f);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glColor3f(0.9f, 0.5f, 0.1f);
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  glutSwapBuffers();
}

void BareWindow::tick(int value) {
  glutPostRedisplay();
  // A GLUT timer fires once, so each tick has to arm the next or the redrawing stops.
  glutTimerFunc(kFramePeriodMs, &BareWindow::tick, value);
}
