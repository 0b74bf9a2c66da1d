#include "FuzzConsole.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A copy of the error output taken before libFuzzer closes it; -1 until
// quiet() ran (report() then writes to the error output as it is).
int reportFd = -1;

}  // namespace

void FuzzConsole::quiet(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  static char closeBoth[] = "-close_fd_mask=3";
  if (reportFd < 0) reportFd = ::dup(STDERR_FILENO);
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return;
  }
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(closeBoth);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
}

void FuzzConsole::report(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length >= 0) {
    std::vector<char> line(static_cast<std::size_t>(length) + 2);
    std::vsnprintf(line.data(), line.size(), format, again);
    line[static_cast<std::size_t>(length)] = '\n';
    const int fd = reportFd >= 0 ? reportFd : STDERR_FILENO;
    const ssize_t written = ::write(fd, line.data(), static_cast<std::size_t>(length) + 1);
    (void)written;
  }
  va_end(again);
}
