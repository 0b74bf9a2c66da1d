#pragma once

// Keeps a fuzz target's console quiet. The parts under test say what they
// make of a bad input (the OSC layer's warnings on the error output, the
// settings registry's lines on standard output), and a fuzzer feeds them
// little else: left alone they write millions of lines a minute. libFuzzer's
// own lines, the crash report and the sanitizers' reports still reach the
// error output.
//
// Static functions only; quiet() runs on the fuzzer's main thread before
// libFuzzer starts any other, report() on whichever thread finds a fault.
class FuzzConsole {
 public:
  // Call from LLVMFuzzerInitialize with its arguments. Adds
  // -close_fd_mask=3 (libFuzzer then sends the target's standard output and
  // error output to /dev/null, keeping a copy of the error output for its
  // own report) unless the command line sets -close_fd_mask itself:
  // -close_fd_mask=0 shows the program's lines again, to follow a crash.
  static void quiet(int* argc, char*** argv);

  // Prints a target's own finding (printf-style, a line feed added) on the
  // error output as it was before quiet(), where libFuzzer reports.
  static void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
};
