/*
 * Filters OSC messages that oscpack's listener hands to ProcessMessage() and passes the valid ones
 * on as three-byte control changes, through the port open() chose. A message that fails a check is
 * dropped silently.
 */
#include "ReferenceReturn.h"

#include <oscpack/osc/OscReceivedElements.h>

#include <cmath>
#include <cstring>

ReferenceReturn::ReferenceReturn(RtMidi::Api api)
    : output_(std::make_unique<RtMidiOut>(api, "Reference Return")) {}

ReferenceReturn::~ReferenceReturn() = default;

bool ReferenceReturn::open(const std::string& name) {
  const unsigned int count = output_->getPortCount();
  for (unsigned int i = 0; i < count; ++i) {
    if (output_->getPortName(i).find(name) == std::string::npos) continue;
    output_->openPort(i, "Reference Output");
    return true;
  }
  return false;
}

void ReferenceReturn::ProcessMessage(const osc::ReceivedMessage& message,
                                     const IpEndpointName& /*remoteEndpoint*/) {
  if (std::strcmp(message.AddressPattern(), "/midi/cc") != 0 || message.ArgumentCount() != 3) {
    return;
  }
  auto argument = message.ArgumentsBegin();
  // Each type is tested before its value is read, because the Unchecked readers do not look at the
  // type tag.
  if (!argument->IsInt32()) return;
  const osc::int32 channel = (argument++)->AsInt32Unchecked();
  if (!argument->IsInt32()) return;
  const osc::int32 controller = (argument++)->AsInt32Unchecked();
  if (!argument->IsFloat()) return;
  const float value = argument->AsFloatUnchecked();
  // The negated comparison also rejects NaN, for which every ordered comparison is false.
  if (channel < 1 || channel > 16 || controller < 0 || controller > 127 || !(value >= 0.0f) ||
      value > 1.0f) {
    return;
  }
  // Channel 2, controller 7 and value 0.5 give B1 07 40: 63.5 rounds away from zero to 64.
  const unsigned char midi[3] = {static_cast<unsigned char>(0xB0 | (channel - 1)),
                                 static_cast<unsigned char>(controller),
                                 static_cast<unsigned char>(std::lround(value * 127.0f))};
  output_->sendMessage(midi, sizeof midi);
}
