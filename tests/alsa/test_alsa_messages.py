"""MIDI messages through a real ALSA sequencer to OSC: from a controller's
client (whose bytes the MIDI library encodes into sequencer events and back)
and from the kernel's virtual card (raw MIDI bytes that the kernel parses:
running status, clock inside a message, system exclusive), in the "/midi"
form and the typed form, with the channel filter. Runs inside the ALSA test
machine (alsa_vm.py; ctest -L alsa)."""

import os
import re
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import AlsaProgramTest  # noqa: E402
from e2e_support import (drain, midi_datagram, note_number, numbered_note,  # noqa: E402
                         osc_bundle)

TYPED = "OSC_FORMAT:typed\n"
SYSEX = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
# Longer than the sequencer's event cells and the card's buffer chunks: it
# travels in pieces and must come out whole.
LONG_SYSEX = bytes([0xF0, 0x00, 0x21, 0x09]) + bytes(n % 128 for n in range(600)) + b"\xf7"

# MIDI message, channel, first data byte, value in the "/midi" form.
MIDI_FORM = [
    (bytes([0x90, 60, 100]), 1, 60, 100 / 127),
    (bytes([0x80, 60, 64]), 1, 60, 64 / 127),
    (bytes([0x92, 61, 0]), 3, 61, 0.0),
    (bytes([0xB1, 7, 127]), 2, 7, 1.0),
    (bytes([0xBF, 0, 0]), 16, 0, 0.0),
    (bytes([0xC4, 5]), 5, 5, 0.0),
    (bytes([0xD0, 90]), 1, 90, 0.0),
    (bytes([0xA5, 64, 33]), 6, 64, 33 / 127),
    (bytes([0xE0, 0, 64]), 1, 0, 64 / 127),
    (bytes([0xEF, 127, 127]), 16, 127, 1.0),
]

# MIDI message, address, type tags, arguments.
TYPED_FORM = [
    (bytes([0x90, 60, 100]), "/midi/note_on", "iif", [1, 60, 100 / 127]),
    (bytes([0x80, 60, 64]), "/midi/note_off", "iif", [1, 60, 64 / 127]),
    (bytes([0x92, 61, 0]), "/midi/note_off", "iif", [3, 61, 0.0]),
    (bytes([0xB1, 7, 127]), "/midi/cc", "iif", [2, 7, 1.0]),
    (bytes([0xC4, 5]), "/midi/program", "ii", [5, 5]),
    (bytes([0xD0, 90]), "/midi/pressure", "if", [1, 90 / 127]),
    (bytes([0xA5, 64, 33]), "/midi/poly_pressure", "iif", [6, 64, 33 / 127]),
    (bytes([0xE0, 0, 64]), "/midi/pitch_bend", "if", [1, 0.0]),
    (bytes([0xEF, 127, 127]), "/midi/pitch_bend", "if", [16, 8191 / 8192]),
    (bytes([0xE3, 0, 0]), "/midi/pitch_bend", "if", [4, -1.0]),
    (bytes([0xF8]), "/midi/clock", "", []),
    (bytes([0xFA]), "/midi/start", "", []),
    (bytes([0xFB]), "/midi/continue", "", []),
    (bytes([0xFC]), "/midi/stop", "", []),
    (SYSEX, "/midi/sysex", "b", [SYSEX]),
    (LONG_SYSEX, "/midi/sysex", "b", [LONG_SYSEX]),
]


def float32(value):
    """`value` as the float32 an OSC message carries."""
    import struct
    return struct.unpack(">f", struct.pack(">f", value))[0]


class MidiFormTest(AlsaProgramTest):
    def test_each_kind_of_message_from_a_controller(self):
        kontrol = self.plug("nanoKONTROL2")
        peer = self.start_bridge()
        self.wait_until_flowing(kontrol, peer)
        kontrol.send(*[case[0] for case in MIDI_FORM])
        for message, channel, data, value in MIDI_FORM:
            with self.subTest(message=message.hex()):
                self.assertEqual(peer.next_datagram(), midi_datagram(channel, data, value))
        peer.assert_silent()
        self.program.wait_for_line(
            "MIDI IN ch[1] note[60] = [100] prog[0.79] >> OSC [/midi 1 60 0.787402]")
        self.program.wait_for_line(
            "MIDI IN ch[16] note[127] = [127] prog[1.00] >> OSC [/midi 16 127 1.000000]")
        self.stop()

    def test_raw_bytes_of_the_card(self):
        """The kernel turns the card's byte stream into sequencer events:
        running status gives one message per pair of data bytes, a clock byte
        inside a message is a message of its own (sent with channel 9, the
        low four bits of 0xF8) and the message around it stays whole."""
        peer = self.start_bridge()
        self.wait_until_flowing(self.virmidi, peer)
        self.virmidi.send(bytes([0x90, 60, 100, 62, 101, 64, 0]),
                          bytes([0xB2, 7, 0xF8, 90]),
                          bytes([0xC0, 3, 4]))
        expected = [midi_datagram(1, 60, 100 / 127), midi_datagram(1, 62, 101 / 127),
                    midi_datagram(1, 64, 0.0), midi_datagram(9, 0, 0.0),
                    midi_datagram(3, 7, 90 / 127), midi_datagram(1, 3, 0.0),
                    midi_datagram(1, 4, 0.0)]
        received = [peer.next_datagram() for _ in expected]
        self.assertEqual(received, expected, self.console())
        peer.assert_silent()
        self.stop()

    def test_channel_filter(self):
        kontrol = self.plug("nanoKEY2")
        peer = self.start_bridge(channel=3)
        self.wait_subscribed(kontrol)
        self.wait_until_flowing(kontrol, peer, probe=bytes([0xB2, 127, 0]))
        kontrol.send(bytes([0x93, 40, 100]), bytes([0x92, 41, 100]), bytes([0xF8]),
                     bytes([0xB2, 1, 2]), bytes([0xB0, 1, 2]), bytes([0xC2, 9]))
        self.assertEqual([args for _path, _types, args in drain(peer.decoded, 1.5)],
                         [[3, 41, float32(100 / 127)], [3, 1, float32(2 / 127)],
                          [3, 9, 0.0]])
        # The settings registry sees every message, whatever the filter.
        self.program.wait_for_line("MIDI IN ch[4] note[40] = [0.79] >> unassigned")
        self.assertNotIn("ch[4] note[40] = [100]", "\n".join(self.program.lines))
        self.stop()


class TypedFormTest(AlsaProgramTest):
    def check_typed(self, peer, cases):
        for message, address, types, args in cases:
            with self.subTest(message=message[:8].hex()):
                datagram = peer.next_datagram()
                self.assertEqual(datagram, osc_bundle(address, types, *args))
                path, decoded_types, decoded = peer.next_decoded()
                self.assertEqual((path, decoded_types), (address, types))
        peer.assert_silent()

    def test_each_kind_of_message_from_a_controller(self):
        kontrol = self.plug("nanoKONTROL2")
        peer = self.start_bridge(more_settings=TYPED)
        self.wait_until_flowing(kontrol, peer)
        kontrol.send(*[case[0] for case in TYPED_FORM])
        self.check_typed(peer, TYPED_FORM)
        self.program.wait_for_line(
            "MIDI IN ch[1] note[60] = [100] prog[0.79] >> OSC [/midi/note_on 1 60 0.787402]")
        self.program.wait_for_line(
            lambda line: line.endswith(">> OSC [/midi/sysex f0 7e 7f 06 01 f7]"))
        self.stop()

    def test_system_exclusive_through_the_card(self):
        """The card delivers a long system-exclusive message to the
        sequencer in pieces; it comes out as one blob."""
        peer = self.start_bridge(more_settings=TYPED)
        self.wait_until_flowing(self.virmidi, peer)
        self.virmidi.send(SYSEX, LONG_SYSEX[:300], LONG_SYSEX[300:], bytes([0x91, 60, 100]))
        self.check_typed(peer, [
            (SYSEX, "/midi/sysex", "b", [SYSEX]),
            (LONG_SYSEX, "/midi/sysex", "b", [LONG_SYSEX]),
            (b"\x91", "/midi/note_on", "iif", [2, 60, 100 / 127]),
        ])
        self.stop()

    # The sequencer hands the clock over as an event of its own between the
    # system-exclusive message's chunks (see ofxMidiAlsaDispatch).
    def test_clock_inside_system_exclusive(self):
        """MIDI lets real-time messages (clock, 0xF8) come between the bytes
        of a system-exclusive message: both must come out whole, the clock
        first."""
        peer = self.start_bridge(more_settings=TYPED)
        self.wait_until_flowing(self.virmidi, peer)
        self.virmidi.send(LONG_SYSEX[:300], bytes([0xF8]), LONG_SYSEX[300:],
                          bytes([0x91, 60, 100]))
        self.check_typed(peer, [
            (b"\xf8", "/midi/clock", "", []),
            (LONG_SYSEX, "/midi/sysex", "b", [LONG_SYSEX]),
            (b"\x91", "/midi/note_on", "iif", [2, 60, 100 / 127]),
        ])
        self.stop()


class StartTest(AlsaProgramTest):
    def test_messages_while_the_program_starts(self):
        """A controller that plays while the program starts: each message the
        program says it sent reaches the peer, once; one it could not send
        yet (its OSC destination not known yet) is said to be not sent."""
        kontrol = self.plug("nanoKONTROL2")
        sent = []
        playing = threading.Event()
        playing.set()

        def play():
            while playing.is_set() and len(sent) < 16000:
                kontrol.send(numbered_note(len(sent)))
                sent.append(len(sent))
                time.sleep(0.005)
        player = threading.Thread(target=play)
        player.start()
        try:
            peer = self.start_bridge()
            self.wait_subscribed(kontrol)
            time.sleep(1.5)
        finally:
            playing.clear()
            player.join()
        received = []
        while True:
            got = [note_number(m) for m in drain(peer.decoded, 1)]
            if not got:
                break
            received += got
        self.follow(0.5)
        said_sent, said_unsent = [], []
        for line in self.program.lines:
            match = re.match(r"MIDI IN ch\[1\] note\[(\d+)\] = \[(\d+)\] prog\[[0-9.]+\] "
                             r">> OSC (not sent )?\[", line)
            if match:
                number = int(match.group(1)) + 128 * int(match.group(2))
                (said_unsent if match.group(3) else said_sent).append(number)
        self.assertTrue(said_sent, self.console())
        self.assertEqual(sorted(received), sorted(said_sent), self.console())
        self.assertEqual(len(set(received)), len(received), "a message sent twice")
        # Those not sent come first, before the destination was known.
        self.assertTrue(all(n < min(said_sent) for n in said_unsent), self.console())
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
