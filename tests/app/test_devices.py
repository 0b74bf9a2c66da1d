"""Which MIDI device the running program takes, and when: controllers plugged
in after the start, unplugged and plugged in again, a JACK server restarted
under it, "Midi Through" ports passed over, the MIDI_DEVICE setting, and the
window's device line."""

import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import jack_bench  # noqa: E402
from program_runner import RunningProgram  # noqa: E402
from e2e_support import (CHANNEL, DESTINATION, FORMAT, HINT, LAST, DEVICE,  # noqa: E402
                         DEVICE_ASCENT, DEVICE_DESCENT, OscPeer, ProgramTest, device_line,
                         settings, text_extent)

NO_DEVICE = "ofxMidiIn: no MIDI device yet"
NO_WINDOW = "No display available: running without a window (MIDI to OSC keeps working)"
GONE = "ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back"
OPENED = "ofxMidiIn: MIDI device [%s] opened"
THROUGH = "Midi Through Port-0"
KEYSTEP = "Arturia KeyStep 37"


def connections(source):
    return jack_bench._connection_count(source.port_name)


class HotPlugTest(ProgramTest):
    def test_plugged_in_after_the_start(self):
        """No real source at the start (only a through port): the program
        says so, opens nothing and waits; a controller plugged in later is
        opened and its messages pass, the through port stays unused. The
        window's device line changes from waiting to the device."""
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.start(settings(channel=0, port=peer.port), sources=(THROUGH,))
        through, = self.sources
        self.program.wait_for_line(NO_DEVICE)
        time.sleep(1)
        self.assertEqual(connections(through), 0)
        through.send(bytes([0x90, 60, 100]))
        peer.assert_silent(1)

        def shows_waiting(shot):
            self.assertIsNotNone(self.device_extent(shot), "no device line while waiting")
            self.assert_other_lines(shot, peer.port, "/no messages yet")
        waiting = self.wait_for_shot(shows_waiting)

        kontrol = self.plug("nanoKONTROL2")
        self.wait_until_flowing(kontrol, peer)
        self.assert_passes_exactly(kontrol, [peer])
        self.assertEqual(connections(through), 0)
        self.program.wait_for_line(OPENED % kontrol.port_name)

        def shows_device(shot):
            self.assertIsNotNone(self.device_extent(shot), "no device line with a device")
            self.assertNotEqual(device_line(shot), device_line(waiting),
                                "the device line did not change when a device came")
            self.assert_other_lines(shot, peer.port, "/midi 1 39 0.000000")
        self.wait_for_shot(shows_device)
        self.assertEqual(self.escape(), 0)

    def test_unplugged_and_plugged_in_again(self):
        peer, kontrol = self.start_bridge()
        self.assert_passes_exactly(kontrol, [peer])
        lines_before = len(self.program.lines)
        kontrol.close()
        time.sleep(3)  # a few rounds of looking for it
        self.assertIsNone(self.program.process.poll())
        gone = GONE % kontrol.port_name
        self.program.wait_for_line(gone)

        again = self.plug("nanoKONTROL2")
        self.wait_until_flowing(again, peer)
        self.assert_passes_exactly(again, [peer], first=100)
        self.program.wait_for_line(OPENED % again.port_name)
        self.assertEqual(self.program.lines[lines_before:].count(gone), 1)
        self.assertEqual(self.escape(), 0)

    def test_jack_server_restarted(self):
        peer, kontrol = self.start_bridge()
        self.assert_passes_exactly(kontrol, [peer])
        kontrol.close()
        self.jack.restart()
        time.sleep(1)
        self.assertIsNone(self.program.process.poll(), "the program ended with the server")
        again = self.plug("nanoKONTROL2")
        self.wait_until_flowing(again, peer, timeout=30)
        self.assert_passes_exactly(again, [peer], first=200)
        self.assertEqual(self.escape(), 0)

    def device_extent(self, shot):
        return text_extent(shot, DEVICE, ascent=DEVICE_ASCENT, descent=DEVICE_DESCENT)

    def assert_other_lines(self, shot, port, last):
        self.assert_line_shows(shot, CHANNEL, "MIDI Channel  : All")
        self.assert_line_shows(shot, DESTINATION, "OSC Host:Port : localhost:%d" % port)
        self.assert_line_shows(shot, HINT, "(config file inside bundle)")
        self.assert_line_shows(shot, FORMAT, "/midi channel note value")
        self.assert_line_shows(shot, LAST, last)


class DeviceChoiceTest(ProgramTest):
    """Started with several sources, the program reads the one the rules
    choose and no other."""

    def test_choice_among_sources_present_at_the_start(self):
        cases = [  # sources in port order, MIDI_DEVICE line, the one used
            ((THROUGH, KEYSTEP), "", KEYSTEP),
            (("nanoKONTROL2", KEYSTEP), "MIDI_DEVICE:keySTEP\n", KEYSTEP),
            ((KEYSTEP, "nanoKEY2"), "", "nanoKEY2"),
            ((THROUGH, KEYSTEP, "nanoPAD2"), "MIDI_DEVICE:NanoPad\n", "nanoPAD2"),
        ]
        for names, device_setting, wanted in cases:
            with self.subTest(sources=names, setting=device_setting):
                self.doCleanups()
                peer = OscPeer()
                self.addCleanup(peer.close)
                self.start(settings(channel=0, port=peer.port) + device_setting, sources=names)
                used = self.sources[names.index(wanted)]
                self.wait_until_flowing(used, peer)
                self.assert_passes_exactly(used, [peer])
                for other in self.sources:
                    if other is not used:
                        self.assertEqual(connections(other), 0, other.port_name)
                        other.send(bytes([0x90, 1, 1]))
                peer.assert_silent(1)
                self.assertNotIn(NO_DEVICE, self.program.lines)
                self.assertEqual(self.escape(), 0)


class ReplugTest(ProgramTest):
    """Re-plugging on a server with a short period, as musicians run JACK
    (64 frames: a cycle every 1.3 ms), where every race with the server's
    cycle shows."""

    jack_frames = 64

    def test_replugged_again_and_again_without_a_window(self):
        """A loose cable on stage: the controller pulled and plugged back twelve
        times, about two seconds apart, the program running without a window.
        It follows every time, still bridges at the end and ends normally on
        SIGTERM. (It was killed by a signal, mostly in the first cycle: the
        MIDI library's JACK output was destroyed while its client ran.)"""
        peer = OscPeer()
        self.addCleanup(peer.close)
        env = self.prepare(settings(channel=0, port=peer.port), sources=("nanoKONTROL2",))
        env.pop("DISPLAY", None)
        kontrol, = self.sources
        # Another program that reads MIDI (a synth, say): before the fix the
        # program opened a never-used output on it, and destroying that
        # output while its JACK client ran was the crash.
        self.synth_input()
        self.program = RunningProgram([self.bundle.program], env=env, cwd="/").__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line(NO_WINDOW)
        kontrol.wait_connected(1)  # the program reads it
        gone, opened = GONE % kontrol.port_name, OPENED % kontrol.port_name

        def count(line):
            return self.program.lines.count(line)
        for cycle in range(1, 13):
            kontrol.unplug()
            self.program.wait_for_line(lambda _line: count(gone) == cycle)
            time.sleep(1)
            kontrol.plug()
            self.program.wait_for_line(lambda _line: count(opened) == cycle)
            time.sleep(1)
            self.assertIsNone(self.program.process.poll(), "ended in cycle %d" % cycle)
        self.wait_until_flowing(kontrol, peer)
        self.assert_passes_exactly(kontrol, [peer])
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.wait_for_exit(), 0)
        # Each input's second connection hands JACK a valid buffer every
        # cycle (one that never wrote made JACK complain about every cycle).
        self.assertEqual([line for line in self.program.lines if "MidiBufferMixdown" in line], [])

    def synth_input(self):
        """A MIDI input of another program on the test's JACK server (which
        JACK_DEFAULT_SERVER names while it runs), open until the end of the
        test."""
        import rtmidi  # python3-rtmidi, in the system python
        synth = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="Synth")
        synth.open_virtual_port("Synth in")
        self.addCleanup(synth.delete)


if __name__ == "__main__":
    unittest.main(verbosity=2)
