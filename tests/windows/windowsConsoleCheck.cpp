// The Windows console under wine: printing never waits for a standard
// output that nobody reads, the text that fits comes out in whole lines
// once it is read again, with one report of the lines dropped, and flush()
// waits for what was printed before it.
//
// With the argument "abort": prints a line on each stream and aborts; both
// lines must still come out (ctest checks the output).
//
// A program of its own, not a GoogleTest one: the console takes over the
// process's standard streams once, and standard output is the pipe under
// test. Findings go to standard error (passed on by the console's writer);
// the exit status is 0 when every check holds.
#include "ofConsole.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr char kLineFormat[] = "line %08d ..................................................................\n";
constexpr std::size_t kLineLength = sizeof kLineFormat - 1 - 4 + 8 - 1;  // "%08d" is 8 digits; no newline
constexpr int kLines = 20000;  // 1.6 MB: far more than the pipe and the queue hold
constexpr std::size_t kQueueBytes = 64 * 1024;
constexpr auto kBlockedLimit = std::chrono::seconds(60);  // far beyond any real print loop

int failures = 0;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Reads the pipe until `last` has come or `limit` has passed.
std::string readUntil(HANDLE pipe, const std::string& last, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (text.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) break;
    if (waiting == 0) {
      Sleep(10);
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) break;
    text.append(buffer, got);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // "abort": the lines printed just before abort() still come out.
  if (argc > 1 && std::strcmp(argv[1], "abort") == 0) {
    ofConsole::start();
    std::printf("standard output before abort\n");
    std::fprintf(stderr, "standard error before abort\n");
    std::abort();
  }

  // Standard output: a pipe that this program reads only later.
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 4096)) return 2;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
  _dup2(fd, 1);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  if (!ofConsole::start(kQueueBytes)) return 2;

  std::atomic<bool> done{false};
  std::thread printer([&done] {
    for (int i = 0; i < kLines; ++i) {
      std::printf(kLineFormat, i);
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kBlockedLimit;
  while (!done && std::chrono::steady_clock::now() < deadline) Sleep(10);
  check(done, "printing waited for a standard output that nobody reads");
  if (!done) {
    std::fflush(stderr);
    ofConsole::flush(std::chrono::seconds(1));
    ExitProcess(1);  // the printer is stuck: it cannot be joined
  }
  printer.join();

  // Read again: what was kept comes out, then the report, then new text.
  std::thread reader([&] {
    const std::string text = readUntil(readEnd, "after\n", std::chrono::seconds(30));
    check(text.size() >= 4096, "little of the kept text came out");
    check(text.find("lines were dropped while standard output was blocked\n") != std::string::npos,
          "no report of the dropped lines");
    check(text.size() >= 6 && text.compare(text.size() - 6, 6, "after\n") == 0,
          "the text printed after the reader came back is missing");
    // Every line is whole: a numbered line of its full length, or the report.
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      const bool numbered = line.size() == kLineLength && line.compare(0, 5, "line ") == 0;
      const bool report = line.compare(0, 9, "Console: ") == 0;
      if (!numbered && !report && line != "after") {
        check(false, ("a line that is not whole: [" + line + "]").c_str());
        break;
      }
      start = end + 1;
    }
  });
  Sleep(200);  // the writer hands on what it held once the reader is back
  std::printf("after\n");
  check(ofConsole::flush(std::chrono::seconds(20)), "flush() did not see the text written");
  reader.join();
  if (failures == 0) {
    std::fprintf(stderr, "all console checks hold\n");
  } else {
    std::fprintf(stderr, "%d console checks failed\n", failures);
  }
  ofConsole::flush(std::chrono::seconds(5));
  return failures == 0 ? 0 : 1;
}
