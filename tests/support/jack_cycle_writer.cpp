// A JACK source for the tests, in a process of its own (so that a sanitizer
// of the test's process does not take JACK's shared port buffers for its
// memory):
//   jack_cycle_writer CLIENT_NAME
// opens an active client CLIENT_NAME with one MIDI output "out" and prints
// "ready <the port's full name>". It then reads cycles from its standard
// input, one a line: the cycle's events separated by blanks, each its bytes
// in hex ("-" for a cycle without events), up to a line "go"; from the next
// cycle on it writes them, one line's events per cycle at frame offsets 0,
// 1, 2..., prints "done" once all are written, and ends with its input.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Message = std::vector<unsigned char>;

// The writing client. The cycles are fixed before started_ is set; JACK's
// process thread alone reads them then, and publishes how many it wrote in
// written_ (both atomic).
struct Writer {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::vector<std::vector<Message>> cycles;
  std::atomic<bool> started{false};
  std::atomic<std::size_t> written{0};

  static int process(jack_nframes_t frames, void* self) {
    auto* writer = static_cast<Writer*>(self);
    void* buffer = jack_port_get_buffer(writer->port, frames);
    jack_midi_clear_buffer(buffer);
    const std::size_t cycle = writer->written.load();
    if (!writer->started.load() || cycle == writer->cycles.size()) return 0;
    jack_nframes_t frame = 0;
    for (const Message& message : writer->cycles[cycle]) {
      jack_midi_event_write(buffer, frame++, message.data(), message.size());
    }
    writer->written.store(cycle + 1);
    return 0;
  }
};

Message parseHex(const std::string& text) {
  Message bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jack_cycle_writer CLIENT_NAME\n");
    return 2;
  }
  Writer writer;
  writer.client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (writer.client == nullptr) {
    std::fprintf(stderr, "jack_cycle_writer: no JACK server\n");
    return 1;
  }
  writer.port = jack_port_register(writer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(writer.client, &Writer::process, &writer);
  if (writer.port == nullptr || jack_activate(writer.client) != 0) {
    std::fprintf(stderr, "jack_cycle_writer: the server refused the port\n");
    return 1;
  }
  std::cout << "ready " << jack_port_name(writer.port) << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "go") {
    std::vector<Message> cycle;
    std::istringstream events(line);
    std::string event;
    while (events >> event) {
      if (event != "-") cycle.push_back(parseHex(event));
    }
    writer.cycles.push_back(cycle);
  }
  writer.started.store(true);
  while (writer.written.load() < writer.cycles.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "done" << std::endl;
  while (std::getline(std::cin, line)) {
  }
  jack_client_close(writer.client);
  return 0;
}
