// Random byte vectors through the input's delivery entry point, with
// listeners registered, the verbose dump on or off, and listeners added
// from inside a dispatch: decoding must accept any message.
#include "ofxMidiIn.h"

#include "FuzzConsole.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Checks the record against the bytes it came from and may register a
// further listener while the dispatch runs.
class CheckingListener : public ofxMidiListener {
 public:
  void newMidiMessage(ofxMidiEventArgs& args) override {
    assert(expected != nullptr && !expected->empty());
    const int first = (*expected)[0];
    if (args.channel != (first & 0x0F) + 1 || args.status != (first & 0xF0) ||
        args.port != 0 || args.byteOne < 0 || args.byteOne > 255 ||
        args.byteTwo < 0 || args.byteTwo > 255) {
      __builtin_trap();
    }
    const std::size_t size = expected->size();
    if (args.byteOne != (size == 2 || size == 3 ? (*expected)[1] : 0)) __builtin_trap();
    if (args.byteTwo != (size == 3 ? (*expected)[2] : 0)) __builtin_trap();
    if (args.size != size || args.bytes != expected->data()) __builtin_trap();
    ++calls;
    if (addOnCall != nullptr) {
      input->addListener(addOnCall);
      addOnCall = nullptr;
    }
  }
  const std::vector<unsigned char>* expected = nullptr;
  ofxMidiIn* input = nullptr;
  ofxMidiListener* addOnCall = nullptr;
  int calls = 0;
};

}  // namespace

// No MIDI system is needed: the inputs are driven through manageNewMessage. A
// server name that no JACK server has keeps the library from connecting.
// The verbose dump writes every message: FuzzConsole keeps it quiet.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzConsole::quiet(argc, argv);
  setenv("JACK_DEFAULT_SERVER", "tramontel-fuzz-no-server", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte steers the run, the rest is the message.
  const std::uint8_t control = size > 0 ? data[0] : 0;
  std::vector<unsigned char> message(data + (size > 0 ? 1 : 0), data + size);

  ofxMidiIn input;
  CheckingListener first, second;
  first.expected = second.expected = &message;
  first.input = second.input = &input;
  input.addListener(&first);
  if (control & 1) first.addOnCall = &second;
  if (control & 2) input.addListener(&second);
  input.setVerbose((control & 4) != 0);

  input.manageNewMessage(static_cast<double>(control) / 7.0, &message);
  input.manageNewMessage(0.0, &message);
  if (message.empty() && (first.calls != 0 || second.calls != 0)) __builtin_trap();
  if (!message.empty() && first.calls != 2) __builtin_trap();
  return 0;
}
