#pragma once

// The floor of the idle benchmark: a 320 by 220 freeglut window that draws a
// colour gradient 30 times a second and does nothing else.
//
// Owns the window (one per process: GLUT's callbacks are global). Everything
// runs on the thread that calls run().
class BareWindow {
 public:
  // Opens the window; GLUT reads its own options from argc/argv.
  BareWindow(int& argc, char** argv);
  BareWindow(const BareWindow&) = delete;
  BareWindow& operator=(const BareWindow&) = delete;

  // Runs GLUT's loop until the process is ended.
  void run();

 private:
  static void display();
  static void tick(int value);
};
