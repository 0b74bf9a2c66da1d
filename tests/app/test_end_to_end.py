"""The whole program for real: MIDI from virtual sources on a private JACK
server, the window under Xvfb, OSC to a liblo peer on loopback."""

import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (CHANNEL, CREDIT, DESTINATION, FORMAT, HINT, LAST,  # noqa: E402
                         MARKER, TITLE, ProgramTest, is_green, midi_datagram,
                         settings, text_extent)

HEADER = (
    "#\n"
    "# ofxConfig file\n"
    "#\n"
    "# Format:\n"
    "#\tPARAM_NAME[.channel]:[P]value\n"
    "# Examples:\n"
    "#\tPARAM_VALUE:10.0\t(parameter with value)\n"
    "#\tPARAM_PROG:P1.0\t\t(parameter with prog: from 0.0(vmin) to 1.0(vmax))\n"
    "#\tPARAM_VECTOR:150.0,150.0,0.0\t(vector: x,y,z)\n"
    "#\tPARAM_VECTOR:P0.5,0.5,0.0\t\t(vector with prog: x,y,z)\n"
    "#\tPARAM_COLOR:255,255,255\t\t\t(color: r,g,b)\n"
    "#\tPARAM_COLOR:P0.0,0.5,1.0\t\t(color with prog: r,g,b)\n"
    "#\n")

class MidiToOscTest(ProgramTest):
    def test_every_kind_of_message_reaches_the_peer_byte_for_byte(self):
        peer, kontrol = self.start_bridge(sources=("nanoPAD", "nanoKONTROL2"))
        line = self.program.wait_for_line(
            lambda l: l.startswith("ofxMidiIn: Best device : [nanoKONTROL2:"))
        self.assertRegex(line, r"^ofxMidiIn: Best device : \[nanoKONTROL2:[^\]]*\] port \d+$")

        cases = [  # bytes, channel, data byte, raw second byte, value
            (bytes([0x90, 60, 100]), 1, 60, 100, 100 / 127),   # note on
            (bytes([0xB1, 7, 127]), 2, 7, 127, 1.0),           # control change
            (bytes([0xC4, 5]), 5, 5, 0, 0.0),                  # program change
            (bytes([0xE0, 0, 64]), 1, 0, 64, 64 / 127),        # pitch bend
            (bytes([0xF8]), 9, 0, 0, 0.0),                     # timing clock
        ]
        kontrol.send(*[case[0] for case in cases])
        for message, channel, note, raw, value in cases:
            datagram = peer.next_datagram()
            self.assertEqual(len(datagram), 48)
            self.assertEqual(datagram, midi_datagram(channel, note, value), message.hex())
            path, types, args = peer.next_decoded()
            self.assertEqual((path, types, args[:2]), ("/midi", "iif", [channel, note]))
            self.assertAlmostEqual(args[2], value, places=6)
            text = "/midi %d %d %f" % (channel, note, value)
            self.program.wait_for_line(
                "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]"
                % (channel, note, raw, value, text))
            self.program.wait_for_line(
                "MIDI IN ch[%d] note[%d] = [%.2f] >> unassigned" % (channel, note, value))
        peer.assert_silent()

        shot = self.shot()
        self.assert_line_shows(shot, CHANNEL, "MIDI Channel  : All")
        self.assert_line_shows(shot, DESTINATION, "OSC Host:Port : localhost:%d" % peer.port)
        self.assert_line_shows(shot, LAST, "/midi 9 0 0.000000")

        # While messages keep coming the marker shows and the last line is
        # green; a third of a second after the last one both are gone.
        sending = threading.Event()
        sending.set()

        def keep_sending():
            note = 0
            while sending.is_set():
                kontrol.send(bytes([0x93, 64 + note % 8, 127]))
                note += 1

        sender = threading.Thread(target=keep_sending)
        sender.start()
        try:
            time.sleep(0.3)
            shot = self.shot()
        finally:
            sending.clear()
            sender.join()
        self.assertTrue(is_green(shot.pixel(*MARKER)), shot.pixel(*MARKER))
        greens = [p for p in shot.region(20, LAST - 14, 320, LAST + 4) if is_green(p)]
        self.assertGreater(len(greens), 30)

        time.sleep(0.6)
        shot = self.shot()
        self.assertFalse([p for p in shot.region(3, 184, 18, 199) if is_green(p)])
        self.assertFalse([p for p in shot.region(20, LAST - 14, 320, LAST + 4) if is_green(p)])
        self.assertIsNotNone(text_extent(shot, LAST))
        self.assertEqual(self.escape(), 0)

    def test_channel_filter_and_port_from_the_settings_file(self):
        peer, kontrol = self.start_bridge(channel=3, host="127.0.0.1", peer_port=900)
        kontrol.send(bytes([0x93, 40, 127]), bytes([0x92, 41, 127]), bytes([0x92, 42, 0]))
        self.assertEqual(peer.next_datagram(), midi_datagram(3, 41, 1.0))
        self.assertEqual(peer.next_datagram(), midi_datagram(3, 42, 0.0))
        peer.assert_silent()
        # Channel 4 leaves nothing but the registry's own line.
        self.program.wait_for_line("MIDI IN ch[3] note[42] = [0.00] >> unassigned")
        self.program.wait_for_line("MIDI IN ch[4] note[40] = [1.00] >> unassigned")
        self.assertFalse([l for l in self.program.lines if l.startswith("MIDI IN ch[4]")
                          and ">> OSC" in l])
        shot = self.shot()
        self.assert_line_shows(shot, CHANNEL, "MIDI Channel  : 3")
        self.assert_line_shows(shot, DESTINATION, "OSC Host:Port : 127.0.0.1:900")
        self.assert_line_shows(shot, LAST, "/midi 3 42 0.000000")
        self.assertEqual(self.escape(), 0)


class WindowAndKeysTest(ProgramTest):
    """No JACK server at all: the program runs without MIDI."""

    use_jack = False

    def test_status_window_without_midi(self):
        self.start(None)  # no settings file: the defaults
        shot = self.shot()
        self.assertEqual((shot.width, shot.height), (320, 220))
        for baseline in (CREDIT, HINT, FORMAT):
            self.assertIsNotNone(text_extent(shot, baseline), "line at %d" % baseline)
        self.assert_line_shows(shot, TITLE, "Tramontel", size=32)
        self.assert_line_shows(shot, CHANNEL, "MIDI Channel  : 1")
        self.assert_line_shows(shot, DESTINATION, "OSC Host:Port : localhost:1122")
        self.assert_line_shows(shot, HINT, "(config file inside bundle)")
        self.assert_line_shows(shot, FORMAT, "/midi channel note value")
        self.assert_line_shows(shot, LAST, "/no messages yet")
        self.assertFalse([p for p in shot.region(0, 0, 320, 220) if is_green(p)])
        # The gradient: dark blue along the top edge, black along the bottom.
        self.assertAlmostEqual(shot.pixel(310, 1)[2], 50, delta=3)
        self.assertLessEqual(shot.pixel(310, 218)[2], 2)
        # Nothing to open: said once by the program's one MIDI device.
        self.program.wait_for_line("ofxMidiIn: no MIDI device yet")
        time.sleep(0.5)
        self.assertEqual(self.program.lines.count("ofxMidiIn: no MIDI device yet"), 1)

        # A larger window is filled by the gradient; the texts stay put.
        self.x.xdotool("windowsize", "--sync", self.window, 500, 400)
        time.sleep(0.3)
        shot = self.shot()
        self.assertEqual((shot.width, shot.height), (500, 400))
        self.assertAlmostEqual(shot.pixel(490, 1)[2], 50, delta=3)
        self.assertAlmostEqual(shot.pixel(490, 200)[2], 25, delta=3)
        self.assertLessEqual(shot.pixel(490, 398)[2], 2)
        self.assert_line_shows(shot, LAST, "/no messages yet")

        # An idle window is left on screen between changes; when it has been
        # hidden and shown again it is drawn anew.
        self.x.xdotool("windowunmap", "--sync", self.window)
        self.x.xdotool("windowmap", "--sync", self.window)
        time.sleep(0.3)
        shot = self.shot()
        self.assertAlmostEqual(shot.pixel(490, 1)[2], 50, delta=3)
        self.assert_line_shows(shot, CHANNEL, "MIDI Channel  : 1")
        self.assert_line_shows(shot, LAST, "/no messages yet")

        self.assertEqual(self.escape(), 0)
        self.assertFalse(os.path.exists(self.bundle.settings_path))  # nothing written

    def test_save_key(self):
        self.start(settings(channel=7, port=2345))
        before = self.bundle.read_settings()
        self.x.key(self.window, "x", "a", "F1")
        time.sleep(0.3)
        self.assertEqual(self.bundle.read_settings(), before)

        self.x.key(self.window, "s")
        self.program.wait_for_line("SAVE config [../Resources/Tramontel.cfg] OK!")
        saved = self.bundle.read_settings()
        self.assertTrue(saved.startswith(HEADER), saved)
        rest = saved[len(HEADER):].split("\n")
        self.assertRegex(rest[0], r"^SAVE_TIME:[A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}$")
        self.assertEqual(rest[1:], ["MIDI_CHANNEL:7", "OSC_HOST:localhost", "OSC_PORT:2345", "MIDI_DEVICE:",
                                    "OSC_FORMAT:midi", "OSC_IN_PORT:0", "OSC_IN_ADDRESS:127.0.0.1",
                                    "MIDI_OUT_DEVICE:", "OSC_IN_ECHO_MS:50", "OSC_MORE_DESTINATIONS:",
                                    "OSC_DEVICE_IN_ADDRESS:0", "MAPPINGS:", "OSC_UNMAPPED:send", ""])

        os.remove(self.bundle.settings_path)
        self.x.key(self.window, "S")
        self.program.wait_for_line(lambda l: l == "SAVE config [../Resources/Tramontel.cfg] OK!"
                                   and self.program.lines.count(l) == 2)
        self.assertTrue(os.path.exists(self.bundle.settings_path))

        os.remove(self.bundle.settings_path)
        self.assertEqual(self.escape(), 0)
        self.assertFalse(os.path.exists(self.bundle.settings_path))


if __name__ == "__main__":
    unittest.main(verbosity=2)
