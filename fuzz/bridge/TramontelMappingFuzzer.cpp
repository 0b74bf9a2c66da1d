// Fuzzes the mapping file's parser and the rules it reads. The input is a
// mapping file; its last bytes also choose MIDI messages. Besides crashes
// and undefined behaviour, it checks that:
// - each rule's canonical form reads back as a rule of the same canonical
//   form (what --check-mappings prints is what the program does);
// - the rules of the file and those of the canonical forms make the same
//   OSC messages of the same MIDI messages, and play the same MIDI of the
//   OSC messages they make;
// - every OSC message made is valid OSC 1.0 (an address of OSC address
//   characters without empty parts, a packet that fits the sender and that
//   ofxOscPacketValidator passes).

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzConsole.h"
#include "TramontelMappingParser.h"
#include "TramontelMappings.h"
#include "ofxOscMessage.h"
#include "ofxOscPacketValidator.h"
#include "ofxOscSender.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool isAddressCharacter(char c) {
  return c > 0x20 && c < 0x7F && std::strchr("#*,?[]{}", c) == nullptr;
}

void checkValidOsc(const TramontelMappingOutput::Message& made) {
  const std::string& address = made.address();
  if (address.empty() || address[0] != '/') fail("address without '/'", address);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (!isAddressCharacter(address[i])) fail("not an OSC address character", address);
    if (address[i] == '/' && i > 0 && address[i - 1] == '/') fail("an empty part", address);
  }
  if (address.size() > 1 && address.back() == '/') fail("an address ending with '/'", address);
  ofxOscMessage message;
  made.writeTo(message);
  static char buffer[ofxOscSender::kMaxPacketSize];
  osc::OutboundPacketStream stream(buffer, sizeof buffer);
  ofxOscSender sender;
  try {
    stream << osc::BeginBundle(1);
    sender.appendMessage(message, stream);
    stream << osc::EndBundle;
  } catch (const osc::OutOfBufferMemoryException&) {
    fail("a packet beyond the sender's size", address);
  }
  const char* problem = ofxOscPacketValidator::check(stream.Data(), stream.Size());
  if (problem != nullptr) fail(problem, address);
}

// What a set of rules makes of some MIDI messages, as text.
std::string madeOf(const std::shared_ptr<const TramontelMappingSet>& set, const std::vector<unsigned char>& midi,
                   const char* device) {
  TramontelMappings mappings;
  mappings.use(set);
  TramontelMappingOutput output;
  std::string text;
  for (std::size_t i = 0; i + 3 <= midi.size(); i += 3) {
    const bool taken = mappings.fromMidi(device, &midi[i], 3, output);
    text += taken ? "T" : "-";
    for (std::size_t m = 0; m < output.size(); ++m) {
      checkValidOsc(output[m]);
      text += output[m].address() + "|" + output[m].toHost() + ":" + std::to_string(output[m].toPort());
      for (std::size_t a = 0; a < output[m].argumentCount(); ++a) {
        const TramontelMappingOutput::Argument& argument = output[m].argument(a);
        char number[40];
        std::snprintf(number, sizeof number, " %d/%a", argument.int32, static_cast<double>(argument.float32));
        text += static_cast<char>('0' + static_cast<int>(argument.type)) + std::string(number) + argument.string;
      }
      // And back: what the OSC message plays.
      ofxOscMessage message;
      output[m].writeTo(message);
      TramontelMappings::Midi played;
      if (mappings.toMidi(message, played)) {
        text += " <" + played.device;
        for (std::size_t p = 0; p < played.count; ++p) {
          for (std::size_t b = 0; b < played.messages[p].size; ++b) text += std::to_string(played.messages[p].bytes[b]) + ",";
        }
      }
      text += "\n";
    }
  }
  return text;
}

}  // namespace

// A set that cannot be read says so on the console: FuzzConsole keeps that
// quiet.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzConsole::quiet(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto set = TramontelMappingSet::fromText(text);
  std::string canonicalText;
  for (const TramontelMappingRule& rule : set->rules()) {
    const std::string canonical = rule.canonical();
    TramontelMappingRule again;
    std::string reason;
    if (TramontelMappingParser::parseLine(canonical, again, reason) != TramontelMappingParser::Outcome::rule) {
      fail("a canonical form that does not read back", canonical + " : " + reason);
    }
    if (again.canonical() != canonical) fail("a canonical form that reads as another", canonical);
    canonicalText += canonical + "\n";
  }
  const auto canonicalSet = TramontelMappingSet::fromText(canonicalText);
  if (canonicalSet->rules().size() != set->rules().size() || !canonicalSet->skipped().empty()) {
    fail("canonical forms that do not read back whole", canonicalText);
  }

  // MIDI messages: every status of the input's last 48 bytes, with data
  // bytes from it too, and a few fixed ones around the rules' numbers.
  std::vector<unsigned char> midi;
  const std::size_t tail = size < 48 ? size : 48;
  for (std::size_t i = size - tail; i + 3 <= size; i += 3) {
    midi.push_back(static_cast<unsigned char>(data[i] | 0x80));
    midi.push_back(data[i + 1]);
    midi.push_back(data[i + 2]);
  }
  for (const TramontelMappingRule& rule : set->rules()) {
    if (midi.size() > 600) break;
    const unsigned char numbers[] = {static_cast<unsigned char>(rule.numberLow & 0x7F),
                                     static_cast<unsigned char>((rule.numberLow >> 7) & 0x7F)};
    for (unsigned char status : {0x90, 0x80, 0xB0, 0xE0, 0xC0}) {
      const unsigned char bytes[] = {static_cast<unsigned char>(status | ((rule.channelLow - 1) & 0x0F)), numbers[0], 127};
      midi.insert(midi.end(), bytes, bytes + 3);
    }
  }
  for (const char* device : {static_cast<const char*>(nullptr), "nanokontrol2", "evil/dev{ice}\x01"}) {
    if (madeOf(set, midi, device) != madeOf(canonicalSet, midi, device)) {
      fail("rules that do other than their canonical forms", canonicalText);
    }
  }
  return 0;
}
