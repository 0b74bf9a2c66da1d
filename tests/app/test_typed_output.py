"""OSC_FORMAT:typed: one OSC address per kind of MIDI message, checked
through the real program from a JACK source to a liblo peer, byte for byte
for a few of them; the channel filter in that form; an unknown format."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import ProgramTest, drain, midi_datagram, osc_bundle  # noqa: E402

TYPED = "OSC_FORMAT:typed\n"
SYSEX = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])


# MIDI message, address, type tags, arguments, whether the datagram is
# checked byte for byte.
CASES = [
    (bytes([0x90, 60, 100]), "/midi/note_on", "iif", [1, 60, 100 / 127], True),
    (bytes([0x80, 60, 64]), "/midi/note_off", "iif", [1, 60, 64 / 127], False),
    (bytes([0x92, 61, 0]), "/midi/note_off", "iif", [3, 61, 0.0], False),
    (bytes([0xB1, 7, 127]), "/midi/cc", "iif", [2, 7, 1.0], False),
    (bytes([0xC4, 5]), "/midi/program", "ii", [5, 5], True),
    (bytes([0xD0, 90]), "/midi/pressure", "if", [1, 90 / 127], False),
    (bytes([0xA5, 64, 33]), "/midi/poly_pressure", "iif", [6, 64, 33 / 127], False),
    (bytes([0xE0, 0, 64]), "/midi/pitch_bend", "if", [1, 0.0], False),
    (bytes([0xEF, 127, 127]), "/midi/pitch_bend", "if", [16, 8191 / 8192], True),
    (bytes([0xE3, 0, 0]), "/midi/pitch_bend", "if", [4, -1.0], False),
    (bytes([0xE0, 1, 32]), "/midi/pitch_bend", "if", [1, (1 + 128 * 32 - 8192) / 8192], False),
    (bytes([0xF8]), "/midi/clock", "", [], True),
    (bytes([0xFA]), "/midi/start", "", [], False),
    (bytes([0xFC]), "/midi/stop", "", [], False),
    (SYSEX, "/midi/sysex", "b", [SYSEX], True),
]


class TypedOutputTest(ProgramTest):
    def test_each_kind_of_message_has_its_address(self):
        peer, kontrol = self.start_bridge(channel=0, more_settings=TYPED)
        kontrol.send(*[case[0] for case in CASES])
        for message, address, types, args, exact in CASES:
            with self.subTest(message=message.hex()):
                datagram = peer.next_datagram()
                path, decoded_types, decoded = peer.next_decoded()
                self.assertEqual((path, decoded_types), (address, types))
                self.assertEqual(len(decoded), len(args))
                for got, wanted in zip(decoded, args):
                    if isinstance(wanted, float):
                        self.assertAlmostEqual(got, wanted, places=6)
                    else:
                        self.assertEqual(got, wanted)
                if exact:
                    self.assertEqual(datagram, osc_bundle(address, types, *args))
        peer.assert_silent()
        self.program.wait_for_line(
            "MIDI IN ch[1] note[60] = [100] prog[0.79] >> OSC [/midi/note_on 1 60 0.787402]")
        self.program.wait_for_line(
            lambda line: line.endswith(">> OSC [/midi/sysex f0 7e 7f 06 01 f7]"))
        self.assertEqual(self.escape(), 0)

    def test_channel_filter_passes_only_its_channel(self):
        peer, kontrol = self.start_bridge(channel=3, more_settings=TYPED)
        kontrol.send(bytes([0x93, 40, 100]), bytes([0x92, 41, 100]), bytes([0xF8]),
                     bytes([0xFA]), SYSEX, bytes([0xB3, 1, 2]), bytes([0xB2, 1, 2]),
                     bytes([0xC2, 9]), bytes([0xFC]))
        received = drain(peer.decoded, 1.5)
        self.assertEqual([(path, args[:2]) for path, _types, args in received],
                         [("/midi/note_on", [3, 41]), ("/midi/cc", [3, 1]),
                          ("/midi/program", [3, 9])])
        self.assertEqual(self.escape(), 0)

    def test_unknown_format_falls_back_to_midi(self):
        peer, kontrol = self.start_bridge(channel=0, more_settings="OSC_FORMAT:fancy\n")
        kontrol.send(bytes([0x90, 60, 127]), bytes([0xB1, 7, 0]))
        self.assertEqual(peer.next_datagram(), midi_datagram(1, 60, 1.0))
        self.assertEqual(peer.next_datagram(), midi_datagram(2, 7, 0.0))
        self.program.wait_for_line(lambda line: line.endswith(">> OSC [/midi 2 7 0.000000]"))
        complaints = [line for line in self.program.lines if "OSC_FORMAT" in line]
        self.assertEqual(complaints, [
            "TramontelConverter: OSC_FORMAT [fancy] is not known (midi or typed); using midi"])
        self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
