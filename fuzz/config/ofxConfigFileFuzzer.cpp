// Fuzzes the settings-file reader with the bridge's three settings and a
// parameter of every other kind. Besides finding crashes and undefined
// behaviour, it checks that the line ends do not matter (the same text with
// every line feed made a CRLF pair or a lone CR, behind a byte-order mark,
// gives the same values), and that what the writer makes of any file is a
// fixed point: reading the written text into a second registry and writing
// again gives the same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzConsole.h"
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

// The file text after reading `text` from the parameters' plain values.
std::string rewritten(FuzzedConfig& config, const std::string& text) {
  config.applyText(kReset, "reset");
  config.applyText(text, "fuzz");
  return config.fileText(kTime);
}

// `text` with every line feed replaced by `lineEnd`, behind a byte-order
// mark unless it starts with one (a second one would be text).
std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
  const std::string mark = "\xEF\xBB\xBF";
  std::string result = text.compare(0, mark.size(), mark) == 0 ? "" : mark;
  for (const char c : text) {
    if (c == '\n') {
      result += lineEnd;
    } else {
      result += c;
    }
  }
  return result;
}

void failWith(const char* what, const std::string& expected, const std::string& got) {
  FuzzConsole::report("%s:\n%s\n---\n%s", what, expected.c_str(), got.c_str());
  std::abort();
}

FuzzedConfig* first = nullptr;
FuzzedConfig* second = nullptr;

}  // namespace

// The registries look for a MIDI system: a server name that no JACK server
// has keeps them from connecting to one.
// The registry reports every read on standard output: FuzzConsole keeps
// that quiet.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzConsole::quiet(argc, argv);
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", "tramontel-fuzz-no-server", 1);
  first = new FuzzedConfig();
  second = new FuzzedConfig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  first->applyText(kReset, "reset");
  first->applyText(text, "fuzz");
  for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
    first->getString(id, false);
    first->getInt(id);
  }
  const std::string written = first->fileText(kTime);

  for (const char* lineEnd : {"\r\n", "\r"}) {
    const std::string other = rewritten(*second, withLineEnds(text, lineEnd));
    if (other != written) failWith("other line ends give other values", written, other);
  }
  const std::string again = rewritten(*second, written);
  if (again != written) failWith("written text is not read back the same", written, again);
  return 0;
}
