// Benchmarks 1 and 2: the cost of one MIDI event in the program's own code,
// against a bare send() of the same datagram measured in the same run.
//
//   MidiToWire: a 3-byte note on, as the input's delivery thread takes it
//     (ofxMidiIn::manageNewMessage) -> decoder, delivery gate and dispatch
//     of ofxMidiIn -> a listener doing the converter's steps
//     up to the send (WireListener) -> ofxOscSender -> the kernel.
//   WholeEvent: the same entry through the real TramontelConverter, with its
//     text and console line; the console line goes through the console's
//     queue to its writer thread, and from there to /dev/null; the report
//     goes to the original standard output.
//   MidiToWire_Typed, WholeEvent_Typed: the same in the typed OSC format
//     ("/midi/note_on", 56 bytes).
//   WholeEvent_TypedBend: the whole event of a pitch bend in the typed
//     format, an address longer than a string holds without the heap.
//   WholeEvent_Mapped1000: the whole event through a converter with a
//     mapping file of 1,000 rules in force, one of which takes the note on
//     ("/pad/1/60" and its float): the rules' index, their state and the
//     mapped message's own text and console line.
//   WholeEvent_MappingsEmpty: the whole "/midi" event with the mapping
//     hooks in place and no rules in force.
//   Read_10000Rules (not paired): a mapping file of 10,000 rules read into
//     a compiled set and put in force.
//   The floor: send() of the prebuilt datagram of the same message on a
//     connected loopback UDP socket (BareUdpSender), timed in blocks
//     alternating with the path's.
//
// Every sender sends to one loopback peer whose thread drains the socket.
// Within a repetition the path and the floor alternate in short blocks
// (PairedBlocks); repetitions of the benchmarks are interleaved in random
// order. The summary gives medians over the repetitions and the ratios.
#include "BareUdpSender.h"
#include "MedianRatioReporter.h"
#include "NullListener.h"
#include "PairedBlocks.h"
#include "TramontelConverter.h"
#include "TramontelMappings.h"
#include "TramontelMidiFormat.h"
#include "TramontelTypedFormat.h"
#include "UdpDrain.h"
#include "WireListener.h"
#include "ofConsole.h"
#include "ofxMidiIn.h"
#include "ofxOscMessage.h"
#include "ofxOscSender.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kNoteOn[3] = {0x90, 60, 100};
constexpr unsigned char kPitchBend[3] = {0xE0, 0x10, 0x50};
// Alternating blocks per repetition of a paired benchmark (about 0.1 s).
constexpr benchmark::IterationCount kIterations = 2000;

// The datagram the program's sender makes of `message`: an immediate bundle
// holding it.
std::vector<char> bundleOf(ofxOscMessage& message) {
  alignas(8) char buffer[ofxOscSender::kMaxPacketSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate;
  ofxOscSender sender;
  sender.appendMessage(message, packet);
  packet << osc::EndBundle;
  return std::vector<char>(packet.Data(), packet.Data() + packet.Size());
}

// The datagram the program sends for the MIDI message `midi` in `format`,
// built by the program's format and sender.
std::vector<char> datagramOf(const TramontelOscFormat& format, const unsigned char (&midi)[3]) {
  ofxMidiEventArgs args;
  args.channel = (midi[0] & 0x0F) + 1;
  args.status = midi[0] & 0xF0;
  args.byteOne = midi[1];
  args.byteTwo = midi[2];
  args.bytes = midi;
  args.size = sizeof midi;
  ofxOscMessage message;
  format.build(args, message);
  return bundleOf(message);
}

// A converter (TramontelConverter, or WireListener for the way to the wire
// alone) sending to loopback `port` in the OSC format `format`, fed through
// an input of its own whose port stays closed.
template <class Converter>
struct FedConverter {
  FedConverter(int port, const char* format) {
    converter.setOsc("127.0.0.1", port);
    converter.setFormat(format);
    input.addListener(&converter);
  }
  Converter converter;
  ofxMidiIn input;  // destroyed first: no event reaches the converter afterwards
};

// A mapping file of `count` rules, each taking the note on of one note on
// one channel (channel 1, note 60 among them): "note C N -> /pad/C/N
// value(0..1)".
std::string noteRules(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int channel = 1 + i / 128 % 16;
    const int note = i % 128;
    text += "note " + std::to_string(channel) + " " + std::to_string(note) + " -> /pad/" + std::to_string(channel) +
            "/" + std::to_string(note) + "/" + std::to_string(i / 2048) + " value(0..1)\n";
  }
  return text;
}

// The datagram a mapped note on of note 60 on channel 1 gives.
std::vector<char> mappedDatagram() {
  ofxOscMessage message;
  message.address = "/pad/1/60/0";
  message.addFloatArg(100 / 127.0f);
  return bundleOf(message);
}

// One paired benchmark: `midi` through the callback of `input` against a
// bare send of `floor`'s datagram.
void registerPaired(const char* name, ofxMidiIn& input, BareUdpSender& floor, const unsigned char (&midi)[3]) {
  benchmark::RegisterBenchmark(name, [&input, &floor, &midi](benchmark::State& state) {
    std::vector<unsigned char> bytes(midi, midi + 3);
    PairedBlocks::run(state, [&floor] { floor.send(); }, [&] { input.manageNewMessage(0.0, &bytes); });
  })->Iterations(kIterations)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  // No JACK server is started on behalf of the converter's own MIDI ports.
  setenv("JACK_NO_START_SERVER", "1", 1);

  // Standard output to /dev/null for the converter's console lines; the
  // report goes to what standard output was.
  const int console = dup(STDOUT_FILENO);
  const int devnull = open("/dev/null", O_WRONLY);
  if (console < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) {
    std::perror("event_path_benchmark: redirecting standard output");
    return 1;
  }
  close(devnull);
  // The converter's lines go out as in the program: through the console's
  // queue and its writer thread (here to /dev/null).
  ofConsole::start();
  std::ofstream report("/proc/self/fd/" + std::to_string(console));

  std::vector<std::string> arguments = {argv[0], "--benchmark_repetitions=25",
                                        "--benchmark_min_time=0.05",
                                        "--benchmark_enable_random_interleaving=true"};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  int count = static_cast<int>(pointers.size());
  benchmark::Initialize(&count, pointers.data());
  if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) return 1;

  // One peer for every sender: its reading thread is in the same state
  // whichever sender's block runs.
  UdpDrain peer;
  if (peer.port() == 0) return 1;

  const TramontelMidiFormat midiFormat;
  const TramontelTypedFormat typedFormat;
  BareUdpSender bareNoteOn(peer.port(), datagramOf(midiFormat, kNoteOn));
  BareUdpSender bareTypedNoteOn(peer.port(), datagramOf(typedFormat, kNoteOn));
  BareUdpSender bareTypedBend(peer.port(), datagramOf(typedFormat, kPitchBend));

  FedConverter<WireListener> wire(peer.port(), "midi");
  registerPaired("MidiToWire", wire.input, bareNoteOn, kNoteOn);
  FedConverter<TramontelConverter> whole(peer.port(), "midi");
  registerPaired("WholeEvent", whole.input, bareNoteOn, kNoteOn);
  FedConverter<WireListener> typedWire(peer.port(), "typed");
  registerPaired("MidiToWire_Typed", typedWire.input, bareTypedNoteOn, kNoteOn);
  FedConverter<TramontelConverter> typedWhole(peer.port(), "typed");
  registerPaired("WholeEvent_Typed", typedWhole.input, bareTypedNoteOn, kNoteOn);
  registerPaired("WholeEvent_TypedBend", typedWhole.input, bareTypedBend, kPitchBend);

  TramontelMappings noRules;
  FedConverter<TramontelConverter> emptyMapped(peer.port(), "midi");
  emptyMapped.converter.setMappings(&noRules);
  registerPaired("WholeEvent_MappingsEmpty", emptyMapped.input, bareNoteOn, kNoteOn);
  TramontelMappings thousandRules;
  thousandRules.use(TramontelMappingSet::fromText(noteRules(1000)));
  FedConverter<TramontelConverter> mapped(peer.port(), "midi");
  mapped.converter.setMappings(&thousandRules);
  BareUdpSender bareMapped(peer.port(), mappedDatagram());
  registerPaired("WholeEvent_Mapped1000", mapped.input, bareMapped, kNoteOn);

  const std::string tenThousand = noteRules(10000);
  benchmark::RegisterBenchmark("Read_10000Rules", [&tenThousand](benchmark::State& state) {
    TramontelMappings inForce;
    for (auto _ : state) {
      inForce.use(TramontelMappingSet::fromText(tenThousand));
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime();

  // Pieces of the path, for finding where the time goes.
  NullListener nothing;
  ofxMidiIn nullInput;
  nullInput.addListener(&nothing);
  benchmark::RegisterBenchmark("Piece_DecodeDispatch", [&nullInput](benchmark::State& state) {
    std::vector<unsigned char> bytes(kNoteOn, kNoteOn + 3);
    for (auto _ : state) nullInput.manageNewMessage(0.0, &bytes);
  })->UseRealTime();
  benchmark::RegisterBenchmark("Piece_BuildMessage", [](benchmark::State& state) {
    for (auto _ : state) {
      ofxOscMessage message;
      message.address = "/midi";
      message.addIntArg(1);
      message.addIntArg(60);
      message.addFloatArg(100 / 127.0f);
      benchmark::DoNotOptimize(message);
    }
  })->UseRealTime();
  benchmark::RegisterBenchmark("Piece_OscpackStreamEncode", [](benchmark::State& state) {
    ofxOscMessage message;
    message.address = "/midi";
    message.addIntArg(1);
    message.addIntArg(60);
    message.addFloatArg(100 / 127.0f);
    ofxOscSender sender;
    for (auto _ : state) {
      alignas(8) char buffer[ofxOscSender::kMaxPacketSize];
      osc::OutboundPacketStream packet(buffer, sizeof buffer);
      packet << osc::BeginBundleImmediate;
      sender.appendMessage(message, packet);
      packet << osc::EndBundle;
      benchmark::DoNotOptimize(packet.Data());
      benchmark::ClobberMemory();
    }
  })->UseRealTime();

  MedianRatioReporter reporter({{"MidiToWire", 1.15},
                               {"WholeEvent", 1.25},
                               {"MidiToWire_Typed", 1.15},
                               {"WholeEvent_Typed", 1.5},
                               {"WholeEvent_TypedBend", 1.5},
                               {"WholeEvent_MappingsEmpty", 1.25},
                               {"WholeEvent_Mapped1000", 1.5}});
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  report << "datagrams drained by the peer: " << peer.received() << "\n";
  return reporter.goalsMet() ? 0 : 2;
}
