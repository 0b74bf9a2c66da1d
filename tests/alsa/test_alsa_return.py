"""OSC back to the controller on a real ALSA sequencer: the kernel's virtual
card is the controller (one sequencer port, read and written, as a USB
device's), played to from liblo's `oscsend` and a liblo bundle timed ahead;
what it is played lands on its raw MIDI device. Another output named by
MIDI_OUT_DEVICE gets its last values again when it comes back (the card's
module cannot be unloaded while the program writes to it). Runs inside the
ALSA test machine (alsa_vm.py; ctest -L alsa)."""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import AlsaProgramTest, RawMidiReader, wait_until  # noqa: E402
from e2e_support import free_udp_port  # noqa: E402

import liblo  # noqa: E402
import rtmidi  # noqa: E402  (python3-rtmidi)


class ReturnTest(AlsaProgramTest):
    def start_return(self):
        self.in_port = free_udp_port()
        peer = self.start_bridge(more_settings="OSC_IN_PORT:%d\n" % self.in_port)
        self.program.wait_for_line(
            "ofxMidiOut: OSC input goes to MIDI output [%s]" % self.virmidi.port_name)
        return peer

    def oscsend(self, address, types, *values):
        subprocess.run(["oscsend", "127.0.0.1", str(self.in_port), address, types]
                       + [str(value) for value in values], check=True, timeout=10)

    def test_played_to_the_card_itself(self):
        peer = self.start_return()
        reader = RawMidiReader(self.virmidi.DEVICE)
        self.addCleanup(reader.close)
        self.oscsend("/midi/cc", "iif", 1, 7, 0.5)
        self.oscsend("/midi/note_on", "iii", 2, 36, 127)
        liblo.send(("127.0.0.1", self.in_port), "/midi/sysex",
                   ("b", bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])))
        expected = bytes([0xB0, 7, 64, 0x91, 36, 127, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        self.assertEqual(reader.read(len(expected)), expected, self.console())
        self.program.wait_for_line("OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]")

        # A bundle timed 0.5 s ahead.
        sent = time.monotonic()
        liblo.send(("127.0.0.1", self.in_port),
                   liblo.Bundle(liblo.time() + 0.5, liblo.Message("/midi/cc", ("i", 1), ("i", 8), ("i", 9))))
        self.assertEqual(reader.read(3), bytes([0xB0, 8, 9]))
        self.assertGreater(time.monotonic() - sent, 0.4)

        # Nothing of it went out as OSC (the card does not echo).
        peer.assert_silent(0.5)

        self.stop()

    def test_another_output_by_name_gets_its_state_again_when_back(self):
        """MIDI_OUT_DEVICE names an output of another client (a synth, say),
        which leaves the sequencer and comes back."""
        received = []

        def open_synth():
            synth = rtmidi.MidiIn(rtmidi.API_LINUX_ALSA, name="Feedback Synth")
            synth.ignore_types(sysex=False)
            synth.set_callback(lambda event, _data: received.append(bytes(event[0])))
            synth.open_virtual_port("in")
            return synth

        synth = open_synth()
        self.in_port = free_udp_port()
        self.start_bridge(more_settings="OSC_IN_PORT:%d\nMIDI_OUT_DEVICE:feedback\n" % self.in_port)
        self.program.wait_for_line(lambda line: line.startswith(
            "ofxMidiOut: OSC input goes to MIDI output [Feedback Synth:in "))
        self.oscsend("/midi/cc", "iii", 3, 1, 100)
        self.oscsend("/midi/program", "ii", 3, 4)
        self.assertTrue(wait_until(lambda: len(received) == 2), self.console())
        self.assertEqual(received, [bytes([0xB2, 1, 100]), bytes([0xC2, 4])])

        synth.close_port()
        synth.delete()
        self.program.wait_for_line(lambda line: line.startswith("ofxMidiOut: MIDI output [Feedback Synth:in ")
                                   and "is closed" in line)
        received.clear()
        synth = open_synth()
        self.addCleanup(synth.delete)
        self.program.wait_for_line("ofxMidiOut: 2 remembered control value(s) sent again")
        self.assertTrue(wait_until(lambda: len(received) == 2), self.console())
        self.assertEqual(received, [bytes([0xB2, 1, 100]), bytes([0xC2, 4])])
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
