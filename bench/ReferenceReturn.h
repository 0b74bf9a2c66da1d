#pragma once

#include <oscpack/osc/OscPacketListener.h>
#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>

// The floor of the return-path benchmark: the least an OSC-to-MIDI bridge
// can do. An OSC packet listener that writes every "/midi/cc" message with
// int32 channel 1..16, int32 controller and float32 value 0..1 at once as a
// control change (B0 | channel - 1, controller, round(value * 127)) to a MIDI
// output of the MIDI library; anything else is ignored. Bundles are taken
// apart without looking at their time tag.
//
// Owns the MIDI library's output object. Threads: the owning thread
// constructs, opens and destroys it; ProcessPacket runs on the thread that
// runs the listening socket (in reference_return, the same thread), after
// open() and before destruction.
class ReferenceReturn : public osc::OscPacketListener {
 public:
  // Makes the output on `api`. RtMidiError when the MIDI library cannot.
  explicit ReferenceReturn(RtMidi::Api api = RtMidi::UNIX_JACK);
  ~ReferenceReturn() override;
  ReferenceReturn(const ReferenceReturn&) = delete;
  ReferenceReturn& operator=(const ReferenceReturn&) = delete;

  // Opens the first MIDI destination whose name contains `name`. False when
  // there is none; RtMidiError when it cannot be opened.
  bool open(const std::string& name);

 protected:
  void ProcessMessage(const osc::ReceivedMessage& message,
                      const IpEndpointName& remoteEndpoint) override;

 private:
  std::unique_ptr<RtMidiOut> output_;
};
