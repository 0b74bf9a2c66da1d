// A program that prints the way a busy bridge does, for the console tests.
//
// Usage:
//   framework_console_probe flood PROGRESS_FILE CAPACITY PAUSE_MICROS
//     Starts the console with a queue of CAPACITY bytes. Two threads print
//     numbered lines of 80 bytes, pausing PAUSE_MICROS after each: "A" lines
//     with printf, "B" lines in turn with printf, fprintf(stderr), std::cout
//     and std::cerr. The main thread keeps PROGRESS_FILE holding the number of
//     lines printed so far. SIGTERM or SIGINT stops the threads; the program
//     then prints "stopped" and returns 0 from main.
//   framework_console_probe descriptors FILE
//     Starts the console, prints to both streams and straight to descriptors
//     1 and 2, then opens FILE and writes to it only "fd N\n", N being the
//     descriptor FILE got; then prints again.
//   framework_console_probe abort
//     Starts the console, prints one line on each stream, then aborts.
#include "ofConsole.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<unsigned long> linesPrinted{0};

void onStopSignal(int) { stopRequested = true; }

// "A 00000042 " and dots up to 79 characters, then the newline.
void formatLine(char (&line)[81], char thread, unsigned long number, const char* how) {
  int length = snprintf(line, sizeof line, "%c %08lu %s ", thread, number, how);
  memset(line + length, '.', 79 - static_cast<size_t>(length));
  line[79] = '\n';
  line[80] = '\0';
}

void printLinesA(std::chrono::microseconds pause) {
  char line[81];
  for (unsigned long number = 0; !stopRequested; ++number) {
    formatLine(line, 'A', number, "printf");
    printf("%s", line);
    ++linesPrinted;
    std::this_thread::sleep_for(pause);
  }
}

void printLinesB(std::chrono::microseconds pause) {
  char line[81];
  for (unsigned long number = 0; !stopRequested; ++number) {
    switch (number % 4) {
      case 0:
        formatLine(line, 'B', number, "printf");
        printf("%s", line);
        break;
      case 1:
        formatLine(line, 'B', number, "stderr");
        fprintf(stderr, "%s", line);
        break;
      case 2:
        formatLine(line, 'B', number, "cout");
        std::cout << line << std::flush;
        break;
      default:
        formatLine(line, 'B', number, "cerr");
        std::cerr << line;
        break;
    }
    ++linesPrinted;
    std::this_thread::sleep_for(pause);
  }
}

int flood(const char* progressPath, size_t capacity, long pauseMicros) {
  ofConsole::start(capacity);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int progress = open(progressPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (progress < 0) return 2;
  const std::chrono::microseconds pause(pauseMicros);
  std::thread a(printLinesA, pause);
  std::thread b(printLinesB, pause);
  while (!stopRequested) {
    char text[32];
    int length = snprintf(text, sizeof text, "%20lu", linesPrinted.load());
    if (pwrite(progress, text, static_cast<size_t>(length), 0) != length) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  a.join();
  b.join();
  close(progress);
  printf("stopped\n");
  return 0;
}

int descriptors(const char* path) {
  ofConsole::start();
  printf("console line on standard output\n");
  fprintf(stderr, "console line on standard error\n");
  const char direct[] = "written straight to the descriptor\n";
  if (write(1, direct, sizeof direct - 1) < 0 || write(2, direct, sizeof direct - 1) < 0) {
    // A closed descriptor is what this mode checks for: nothing to do.
  }
  ofConsole::flush(std::chrono::seconds(2));
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return 2;
  char text[32];
  int length = snprintf(text, sizeof text, "fd %d\n", file);
  if (write(file, text, static_cast<size_t>(length)) != length) return 2;
  printf("console line after the file was opened\n");
  fprintf(stderr, "console line after the file was opened\n");
  ofConsole::flush(std::chrono::seconds(2));
  close(file);
  return 0;
}

[[noreturn]] void printAndAbort() {
  ofConsole::start();
  printf("last line on standard output\n");
  fprintf(stderr, "last line on standard error\n");
  abort();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flood" && argc == 5) {
    return flood(argv[2], strtoul(argv[3], nullptr, 10), strtol(argv[4], nullptr, 10));
  }
  if (mode == "descriptors" && argc == 3) return descriptors(argv[2]);
  if (mode == "abort") printAndAbort();
  fprintf(stderr, "usage: %s flood PROGRESS_FILE CAPACITY PAUSE_MICROS | descriptors FILE | abort\n",
          argv[0]);
  return 2;
}
