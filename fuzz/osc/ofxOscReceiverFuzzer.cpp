// Feeds arbitrary datagrams into the receiver's packet path (the function
// its listening thread calls for every datagram), then drains the queue and
// reads every argument through each typed getter.
//
// It also checks that the packet check and oscpack agree: a datagram that
// ofxOscPacketValidator accepts is walked completely with oscpack's own
// accessors, every value copied out (so that the sanitizer sees every byte
// read), and must not make oscpack throw. A disagreement aborts, since it
// marks a packet whose layout the check understands differently.
//
// Every message of such a packet also goes through the return path's
// decoder (TramontelMidiFromOsc), whose answer must be either an error and
// no bytes or one well-formed MIDI message, and whose console line must fit
// its buffer.
//
// The receiver and the getters report every bad packet and argument on the
// error output; FuzzConsole keeps that quiet.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <oscpack/ip/IpEndpointName.h>
#include <oscpack/osc/OscReceivedElements.h>

#include "FuzzConsole.h"
#include "TramontelMidiFromOsc.h"
#include "ofxOscMessage.h"
#include "ofxOscPacketValidator.h"
#include "ofxOscReceiver.h"

namespace {

volatile std::size_t sink;

// Whether `midi` is one whole MIDI message of a kind the decoder makes: a
// channel message of its length, system exclusive from F0 to F7, or one
// real-time byte; data bytes below 80.
bool isWellFormedMidi(const std::vector<unsigned char>& midi) {
  if (midi.empty()) return false;
  const unsigned char status = midi.front();
  std::size_t length = 0;
  switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: length = 3; break;
    case 0xC0: case 0xD0: length = 2; break;
    default: break;
  }
  if (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC) length = 1;
  if (status == 0xF0) {
    if (midi.size() < 2 || midi.back() != 0xF7) return false;
    length = midi.size();
  }
  if (length == 0 || midi.size() != length) return false;
  const std::size_t dataEnd = status == 0xF0 ? length - 1 : length;
  for (std::size_t i = 1; i < dataEnd; ++i) {
    if (midi[i] >= 0x80) return false;
  }
  return true;
}

// Decodes the message into MIDI bytes and writes its console line, as the
// return path does for every message it receives.
void decodeToMidi(const osc::ReceivedMessage& message) {
  static std::vector<unsigned char> midi;
  const char* error = TramontelMidiFromOsc::decode(message, midi);
  if (error != nullptr && !midi.empty()) {
    FuzzConsole::report("the decoder refuses a message (%s) yet gives bytes", error);
    std::abort();
  }
  if (error == nullptr && !isWellFormedMidi(midi)) {
    FuzzConsole::report("the decoder accepts a message yet gives no well-formed MIDI message");
    std::abort();
  }
  char line[160];
  const int length = TramontelMidiFromOsc::formatLine(line, sizeof line, message, midi.data(), midi.size());
  if (length < 1 || static_cast<std::size_t>(length) >= sizeof line || line[length] != '\0' ||
      line[length - 1] != '\n') {
    FuzzConsole::report("the console line does not fit its buffer");
    std::abort();
  }
  char text[128];
  sink = sink + static_cast<std::size_t>(
                    TramontelMidiFromOsc::formatText(text, sizeof text, message, midi.data(), midi.size()));
}

void walkMessage(const osc::ReceivedMessage& message) {
  decodeToMidi(message);
  sink = sink + std::string(message.AddressPattern()).size();
  for (auto argument = message.ArgumentsBegin(); argument != message.ArgumentsEnd(); ++argument) {
    switch (argument->TypeTag()) {
      case 'i': sink = sink + argument->AsInt32(); break;
      case 'f': sink = sink + static_cast<std::size_t>(argument->AsFloat() != 0); break;
      case 'c': sink = sink + argument->AsChar(); break;
      case 'r': sink = sink + argument->AsRgbaColor(); break;
      case 'm': sink = sink + argument->AsMidiMessage(); break;
      case 'h': sink = sink + argument->AsInt64(); break;
      case 't': sink = sink + argument->AsTimeTag(); break;
      case 'd': sink = sink + static_cast<std::size_t>(argument->AsDouble() != 0); break;
      case 's': sink = sink + std::string(argument->AsString()).size(); break;
      case 'S': sink = sink + std::string(argument->AsSymbol()).size(); break;
      case 'b': {
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        argument->AsBlob(data, size);
        const auto* bytes = static_cast<const unsigned char*>(data);
        sink = sink + std::vector<unsigned char>(bytes, bytes + size).size();
        break;
      }
      default: break;
    }
  }
}

void walkBundle(const osc::ReceivedBundle& bundle) {
  sink = sink + bundle.TimeTag();
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    if (element->IsBundle()) {
      walkBundle(osc::ReceivedBundle(*element));
    } else {
      walkMessage(osc::ReceivedMessage(*element));
    }
  }
}

void checkOscpackAgrees(const char* data, std::size_t size) {
  if (ofxOscPacketValidator::check(data, size) != nullptr) {
    return;
  }
  try {
    const osc::ReceivedPacket packet(data, size);
    if (packet.IsBundle()) {
      walkBundle(osc::ReceivedBundle(packet));
    } else {
      walkMessage(osc::ReceivedMessage(packet));
    }
  } catch (const std::exception& error) {
    FuzzConsole::report("oscpack rejects a packet the check accepts: %s", error.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzConsole::quiet(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A datagram never exceeds 64 KiB.
  if (size > 65536) {
    return 0;
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  static ofxOscReceiver receiver;
  const IpEndpointName peer(127, 0, 0, 1, 9000);
  receiver.ProcessPacket(bytes, static_cast<int>(size), peer);

  ofxOscMessage message;
  while (receiver.getNextMessage(&message)) {
    for (int i = 0; i < message.getNumArgs(); ++i) {
      message.getArgAsInt32(i);
      message.getArgAsFloat(i);
      message.getArgAsString(i);
      message.getArgAsBlob(i);
    }
    message.clear();
  }

  checkOscpackAgrees(bytes, size);
  return 0;
}
