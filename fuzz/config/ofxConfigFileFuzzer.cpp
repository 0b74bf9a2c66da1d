// Fuzzes the settings-file reader with the bridge's three settings and a
// parameter of every other kind. Besides finding crashes and undefined
// behaviour, it checks that what the writer makes of any file is a fixed point: reading
// the written text into a second registry and writing again gives the same
// text.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ThreeSettings.h"

namespace {

// The bridge's three settings plus one parameter of every other kind.
class FuzzedConfig : public configtest::ThreeSettings {
 public:
  FuzzedConfig() {
    pushParam(3, new ofxConfigParam(CFG_FLOAT, "FLOAT"));
    pushParam(4, new ofxConfigParam(CFG_REAL, "REAL"));
    pushParam(5, new ofxConfigParam(CFG_LONG, "LONG"));
    pushParam(6, new ofxConfigParam(CFG_BOOL, "BOOL"));
    pushParam(7, new ofxConfigParam(CFG_CHAR, "CHAR"));
    pushParam(8, new ofxConfigParam(CFG_COLOR, "COLOR"));
    pushParam(10, new ofxConfigParam(CFG_VECTOR, "VECTOR"));  // 9 stays empty
    setLimits(8, 0, 255);
    setLimits(10, -1e30f, 1e30f);
  }
  using ofxConfig::applyText;
  using ofxConfig::fileText;
};

// Every parameter back at a plain value, out of prog mode.
const char kReset[] =
    "MIDI_CHANNEL:1\nOSC_HOST:localhost\nOSC_PORT:1122\nFLOAT:0\nREAL:0\nLONG:0\n"
    "BOOL:0\nCHAR:0\nCOLOR:0,0,0\nVECTOR:0,0,0\n";

const std::string kTime = "Mar  5 08:57:02 2010\n";

void readText(FuzzedConfig& config, const void* data, std::size_t size) {
  config.applyText(std::string(static_cast<const char*>(data), size), "fuzz");
}

FuzzedConfig* first = nullptr;
FuzzedConfig* second = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("JACK_NO_START_SERVER", "1", 1);
  // The registry reports every read on standard output; libFuzzer reports on
  // standard error.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  first = new FuzzedConfig();
  second = new FuzzedConfig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readText(*first, kReset, sizeof kReset - 1);
  readText(*first, data, size);
  for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
    first->getString(id, false);
    first->getInt(id);
  }
  const std::string written = first->fileText(kTime);

  readText(*second, kReset, sizeof kReset - 1);
  readText(*second, written.data(), written.size());
  if (second->fileText(kTime) != written) {
    std::fprintf(stderr, "written text is not read back the same:\n%s\n---\n%s\n", written.c_str(),
                 second->fileText(kTime).c_str());
    std::abort();
  }
  return 0;
}
