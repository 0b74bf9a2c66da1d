/*
 * Drives a helper process through a line-based conversation. The constructor waits for a "ready"
 * line that carries the port name; later commands go through ask(), which sends one line and
 * expects "ok" back. Reading one answer per command keeps both sides in step.
 */
#include "VirtualMidiSource.h"

#include <cstdio>
#include <stdexcept>

VirtualMidiSource::VirtualMidiSource(const std::string& name)
    : helper_({PYTHON_PROGRAM, JACK_BENCH_SCRIPT, "source", name},
              ChildProcess::Output::Channel) {
  const std::string ready = helper_.readLine();
  const std::string prefix = "ready ";
  if (ready.compare(0, prefix.size(), prefix) != 0) {
    throw std::runtime_error("MIDI source " + name + " did not start: " + ready);
  }
  portName_ = ready.substr(prefix.size());
}

VirtualMidiSource::~VirtualMidiSource() {
  try {
    helper_.writeLine("quit");
  } catch (const std::runtime_error&) {
    // The helper has already gone; stopping it below is all that is left.
  }
  helper_.closeInput();
  helper_.stop();
}

void VirtualMidiSource::send(const std::vector<std::vector<unsigned char>>& messages) {
  std::string command = "send";
  command.reserve(8 + messages.size() * 8);
  for (const auto& message : messages) {
    // Thrown before anything is written, so the helper sees no partial command.
    if (message.empty()) throw std::invalid_argument("a MIDI message has at least one byte");
    command += ' ';
    for (unsigned char byte : message) {
      char hex[3];
      // Two digits per byte, messages separated by spaces: {{0xB0, 7, 127}, {0x90, 60, 100}}
      // becomes "send b0077f 903c64".
      std::snprintf(hex, sizeof hex, "%02x", byte);
      command += hex;
    }
  }
  ask(command);
}

void VirtualMidiSource::waitUntilConnected(int count) {
  ask("connected " + std::to_string(count));
}

void VirtualMidiSource::unplug() { ask("unplug"); }

void VirtualMidiSource::plug() { ask("plug"); }

void VirtualMidiSource::ask(const std::string& command) {
  helper_.writeLine(command);
  const std::string answer = helper_.readLine(120);
  if (answer != "ok") {
    throw std::runtime_error("MIDI source " + portName_ + ": " + answer);
  }
}
