#include "ofxMidiAlsaMessages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every write a stream makes, one entry each.
ssize_t recordWrite(void* cookie, const char* buffer, size_t size) {
  static_cast<std::vector<std::string>*>(cookie)->emplace_back(buffer, size);
  return static_cast<ssize_t>(size);
}

// The ALSA library's error line, as its default handler words it, comes out
// in one write of the stream: written to an unbuffered stream, the default
// handler's line comes in four, which a line another thread writes to the
// shared, line-buffered stderr can split.
TEST(ofxMidiAlsaMessages, WritesTheLibrarysErrorLineInOneWrite) {
  struct Case {
    int err;
    std::string line;
  };
  const Case cases[] = {
      {-ENOENT, "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed: No such file or directory\n"},
      {0, "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed\n"},
  };
  ofxMidiAlsaMessages::route();
  for (const Case& c : cases) {
    std::vector<std::string> writes;
    cookie_io_functions_t functions = {};
    functions.write = recordWrite;
    FILE* unbuffered = fopencookie(&writes, "w", functions);
    ASSERT_NE(unbuffered, nullptr);
    setvbuf(unbuffered, nullptr, _IONBF, 0);
    FILE* const saved = stderr;
    stderr = unbuffered;
    snd_lib_error("seq_hw.c", 466, "snd_seq_hw_open", c.err, "open %s failed", "/dev/snd/seq");
    stderr = saved;
    std::fclose(unbuffered);
    EXPECT_EQ(writes, std::vector<std::string>{c.line});
  }
}

}  // namespace
