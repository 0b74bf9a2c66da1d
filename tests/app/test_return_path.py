"""The return path: OSC received by the real program is played to the
controller's MIDI input (a JACK controller with an input and an output),
from liblo's `oscsend` and from liblo bundles, scheduled ones included;
what cannot be played; the controller's state sent again when it comes
back; its echoes kept from the OSC software."""

import os
import socket
import struct
import subprocess
import sys
import time
import unittest

import liblo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (OscPeer, ProgramTest, drain, follow_console, free_udp_port,  # noqa: E402
                         settings, text_extent)

CONTROLLER_OUTPUT = "nanoKONTROL2-01:nanoKONTROL2 MIDI 1"


def oscsend(port, address, types="", *values):
    subprocess.run(["oscsend", "127.0.0.1", str(port), address, types]
                   + [str(value) for value in values], check=True, timeout=10)


def osc_padded(text):
    """An OSC string: `text`, its zero, and zeros to a multiple of 4."""
    return text + b"\x00" * (4 - len(text) % 4)


class ReturnPathTest(ProgramTest):
    sources_with_input = True

    def start_return(self, more_settings=""):
        """The program bridging a controller both ways; returns the OSC
        peer, the controller and the OSC input's port."""
        self.in_port = free_udp_port()
        peer, kontrol = self.start_bridge(
            channel=0, more_settings="OSC_IN_PORT:%d\n%s" % (self.in_port, more_settings))
        self.program.wait_for_line(
            "ofxMidiOut: OSC input goes to MIDI output [%s]" % CONTROLLER_OUTPUT)
        return peer, kontrol

    def wait_received(self, kontrol, count, timeout=10):
        taken = []
        deadline = time.monotonic() + timeout
        while len(taken) < count and time.monotonic() < deadline:
            taken += kontrol.received()
            time.sleep(0.05)
        return taken

    def test_each_address_reaches_the_controller(self):
        peer, kontrol = self.start_return()
        self.program.wait_for_line(
            "OSC IN: listening on 127.0.0.1:%d; messages are played to the MIDI output" % self.in_port)
        # address, types, values, the MIDI message the controller gets
        cases = [
            ("/midi/cc", "iif", (1, 7, 0.5), bytes([0xB0, 7, 64])),
            ("/midi/cc", "iii", (16, 1, 127), bytes([0xBF, 1, 127])),
            ("/midi/note_on", "iif", (2, 60, 1.0), bytes([0x91, 60, 127])),
            ("/midi/note_off", "iii", (2, 60, 0), bytes([0x81, 60, 0])),
            ("/midi/program", "ii", (3, 9), bytes([0xC2, 9])),
            ("/midi/pitch_bend", "if", (1, 0.0), bytes([0xE0, 0, 64])),
            ("/midi/start", "", (), bytes([0xFA])),
            ("/midi", "iif", (4, 20, 0.0), bytes([0xB3, 20, 0])),
        ]
        for address, types, values, _midi in cases:
            oscsend(self.in_port, address, types, *values)
        got = self.wait_received(kontrol, len(cases))
        self.assertEqual([data for _at, data in got], [case[3] for case in cases])
        self.program.wait_for_line("OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]")
        # A sysex from a liblo blob, whole.
        sysex = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        liblo.send(("127.0.0.1", self.in_port), "/midi/sysex", ("b", sysex))
        self.assertEqual([data for _at, data in self.wait_received(kontrol, 1)], [sysex])
        # Nothing of it went out as OSC: the controller did not echo.
        peer.assert_silent()
        self.assertIsNotNone(text_extent(self.shot(), 180), "no return line in the window")
        self.assertEqual(self.escape(), 0)

    def test_datagrams_of_any_size_are_read_whole(self):
        _peer, kontrol = self.start_return()
        # Sysex as long as the program itself sends, and longer, whole.
        for length in (4076, 8000, 16344):
            with self.subTest(sysex=length):
                sysex = bytes([0xF0] + [i % 128 for i in range(length - 2)] + [0xF7])
                liblo.send(("127.0.0.1", self.in_port), "/midi/sysex", ("b", sysex))
                self.assertEqual([data for _at, data in self.wait_received(kontrol, 1)], [sysex])
        # A bundle of 300 messages (over 8 KB), every one played in order.
        messages = [liblo.Message("/midi/cc", ("i", 1), ("i", k % 128), ("i", k // 128)) for k in range(300)]
        liblo.send(("127.0.0.1", self.in_port), liblo.Bundle(1, *messages))
        got = self.wait_received(kontrol, 300)
        self.assertEqual([data for _at, data in got],
                         [bytes([0xB0, k % 128, k // 128]) for k in range(300)])
        # One refused is said with its true size and why.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
            raw.sendto(b"/midi/cc\x00\x00\x00\x00" + b"x" * 9989, ("127.0.0.1", self.in_port))
            sender_port = raw.getsockname()[1]
        self.program.wait_for_line(lambda line: line.startswith("OSC IN dropped 1 message(s)") and line.endswith(
            ": a packet of 10001 bytes from 127.0.0.1:%d: size is not a positive multiple of 4"
            % sender_port))
        self.assertEqual(self.escape(), 0)

    def test_the_window_lines_fit_and_the_typed_legend_shows(self):
        # "OSC In 127.0.0.1:N >> nanoKONTROL2-01:nanoKONTROL2 MIDI 1": longer
        # than the window, so it is cut, with "...".
        legends = {}
        for form in ("midi", "typed"):
            with self.subTest(form=form):
                if form == "typed":
                    self.doCleanups()
                self.start_return("OSC_FORMAT:%s\n" % form)
                shot = self.shot()
                extent = text_extent(shot, 180)
                self.assertIsNotNone(extent, "no return line in the window")
                self.assertLess(extent[1], shot.width - 4, "the return line runs off the window")
                legends[form] = [shot.pixel(x, y) for x in range(18, shot.width) for y in range(152, 170)]
                self.assertEqual(self.escape(), 0)
        self.assertNotEqual(legends["midi"], legends["typed"], "the legend is the same in both forms")

    def test_what_cannot_be_played_is_dropped_and_said(self):
        peer, kontrol = self.start_return()
        bad = [("/midi/cc", "iif", (17, 7, 0.5)),   # channel 17
               ("/midi/cc", "iif", (1, 7, 1.5)),    # value above 1
               ("/midi/cc", "if", (1, 0.5)),        # an argument short
               ("/midi/note_on", "sss", ("a", "b", "c")),
               ("/midi/unknown", "i", (1,))]
        for address, types, values in bad:
            oscsend(self.in_port, address, types, *values)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
            raw.sendto(b"\x00\x01garbage", ("127.0.0.1", self.in_port))
            raw.sendto(b"/midi/sysex\x00,b\x00\x00\x00\x00\x00\x02\x90\x40\x00\x00",
                       ("127.0.0.1", self.in_port))
        oscsend(self.in_port, "/midi/cc", "iif", 1, 1, 0.0)
        got = self.wait_received(kontrol, 1)
        self.assertEqual([data for _at, data in got], [bytes([0xB0, 1, 0])])
        # The drops not said yet are said within a second.
        self.program.wait_for_line(lambda line: line.startswith("OSC IN dropped"))
        follow_console(self.program, 2.5)
        self.assertEqual(kontrol.received(), [])
        reports = [line for line in self.program.lines if line.startswith("OSC IN dropped")]
        self.assertTrue(reports, "\n".join(self.program.lines))
        self.assertEqual(sum(int(line.split()[3]) for line in reports), len(bad) + 2,
                         "\n".join(self.program.lines))
        self.assertLessEqual(len(reports), 2)  # at most once a second
        peer.assert_silent()
        self.assertEqual(self.escape(), 0)

    def test_a_burst_is_counted_whole_in_the_drop_lines(self):
        _peer, _kontrol = self.start_return()
        # 800 datagrams of 1,500 messages for an alias no device has (each
        # dropped and counted), sent far faster than they are read: what
        # the system drops unread is counted too, so every message is told.
        datagrams, per_datagram = 800, 1500
        message = b"/midi/nosuch/cc\x00,iii\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00\x09"
        element = len(message).to_bytes(4, "big") + message
        bundle = b"#bundle\x00" + (1).to_bytes(8, "big") + element * per_datagram
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
            for _ in range(datagrams):
                raw.sendto(bundle, ("127.0.0.1", self.in_port))
        expected = datagrams * per_datagram
        told = lost = seen = 0
        deadline = time.monotonic() + 60
        while told + lost * per_datagram < expected and time.monotonic() < deadline:
            follow_console(self.program, 0.5)
            for line in self.program.lines[seen:]:
                if not line.startswith("OSC IN dropped "):
                    continue
                words = line.split()
                if words[4] == "datagram(s)":
                    lost += int(words[3])
                    continue
                told += int(words[3])
                if "; and " in line:
                    lost += int(line.rsplit("; and ", 1)[1].split()[0])
            seen = len(self.program.lines)
        self.assertEqual(told + lost * per_datagram, expected, "\n".join(
            line for line in self.program.lines if line.startswith("OSC IN dropped")))
        self.assertGreater(lost, 0, "the burst fitted the receive queue: no test of the count")
        self.assertEqual(self.escape(), 0)

    def test_what_is_dropped_is_said_rightly(self):
        _peer, _kontrol = self.start_return()
        # address, the end of the drop line
        cases = [("/midi/" + "x" * 3000, "...] from 127.0.0.1:%d: unknown address"),
                 ("/midi/cx", "] from 127.0.0.1:%d: unknown address (no kind, nor a MIDI device alias, of that name)"),
                 ("/midi/nosuch/cc", "] from 127.0.0.1:%d: no MIDI device of that alias")]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
            raw.bind(("127.0.0.1", 0))
            for address, ending in cases:
                with self.subTest(address=address[:20]):
                    raw.sendto(osc_padded(address.encode()) + osc_padded(b",iif")
                               + struct.pack(">iif", 1, 7, 0.5), ("127.0.0.1", self.in_port))
                    self.program.wait_for_line(lambda line: line.startswith("OSC IN dropped") and line.endswith(
                        ending % raw.getsockname()[1]))
        self.assertEqual(self.escape(), 0)

    def test_an_output_of_no_such_name_is_said(self):
        self.start_bridge(channel=0, more_settings="OSC_IN_PORT:%d\nMIDI_OUT_DEVICE:nosuchsynth\n" % free_udp_port())
        line = "ofxMidiOut: no MIDI output matches MIDI_OUT_DEVICE [nosuchsynth]; OSC input waits for one"
        self.program.wait_for_line(line)
        follow_console(self.program, 1.0)
        self.assertEqual(self.program.lines.count(line), 1)
        self.assertEqual(self.escape(), 0)

    def test_a_bundle_ahead_is_played_at_its_time(self):
        _peer, kontrol = self.start_return()
        target = liblo.time() + 0.8
        bundle = liblo.Bundle(target, liblo.Message("/midi/cc", ("i", 1), ("i", 10), ("f", 1.0)),
                              liblo.Message("/midi/cc", ("i", 1), ("i", 11), ("f", 1.0)))
        sent_at = time.monotonic()
        liblo.send(("127.0.0.1", self.in_port), bundle)
        # Meanwhile an unscheduled message is not held up.
        oscsend(self.in_port, "/midi/cc", "iif", 1, 12, 1.0)
        got = self.wait_received(kontrol, 3)
        self.assertEqual([data for _at, data in got],
                         [bytes([0xB0, 12, 127]), bytes([0xB0, 10, 127]), bytes([0xB0, 11, 127])])
        # Not before its time (the clocks of the time tag and of the test
        # agree within a few milliseconds), and not long after.
        self.assertGreater(got[1][0] - sent_at, 0.78)
        self.assertLess(got[1][0] - sent_at, 1.3)
        # Immediately (time tag 1) and the past: now.
        for timetag in (1, liblo.time() - 5):
            liblo.send(("127.0.0.1", self.in_port),
                       liblo.Bundle(timetag, liblo.Message("/midi/cc", ("i", 2), ("i", 1), ("i", 5))))
        got = self.wait_received(kontrol, 2, timeout=2)
        self.assertEqual([data for _at, data in got], [bytes([0xB1, 1, 5])] * 2)
        self.assertEqual(self.escape(), 0)

    def test_state_is_sent_again_when_the_controller_comes_back(self):
        _peer, kontrol = self.start_return()
        oscsend(self.in_port, "/midi/cc", "iii", 1, 7, 10)
        oscsend(self.in_port, "/midi/cc", "iii", 1, 7, 20)   # the last value counts
        oscsend(self.in_port, "/midi/program", "ii", 2, 5)
        oscsend(self.in_port, "/midi/pitch_bend", "ii", 3, 100)
        oscsend(self.in_port, "/midi/pressure", "ii", 4, 60)
        # A held note, and a note's pressure: never played again (a stuck
        # note on a synth).
        oscsend(self.in_port, "/midi/note_on", "iii", 1, 36, 127)
        oscsend(self.in_port, "/midi/poly_pressure", "iii", 1, 36, 90)
        self.assertEqual(len(self.wait_received(kontrol, 7)), 7)
        kontrol.unplug()
        self.program.wait_for_line(lambda line: "is gone" in line)
        kontrol.plug()
        self.program.wait_for_line("ofxMidiOut: 4 remembered control value(s) sent again", timeout=20)
        got = self.wait_received(kontrol, 4)
        follow_console(self.program, 0.5)
        got += kontrol.received()
        self.assertEqual(sorted(data for _at, data in got),
                         sorted([bytes([0xB0, 7, 20]), bytes([0xC1, 5]), bytes([0xE2, 100, 0]),
                                 bytes([0xD3, 60])]))
        self.assertEqual(self.escape(), 0)

    def test_the_controller_echo_is_not_sent_back(self):
        # echo window in ms, whether the echo reaches the OSC peer; the window
        # is wider than the default so that a slow (sanitized, loaded) round
        # trip through the controller still falls inside it
        for window, echo_sent in ((500, False), (0, True)):
            with self.subTest(window=window):
                if window == 0:
                    self.doCleanups()
                peer, kontrol = self.start_return("OSC_IN_ECHO_MS:%d\n" % window)
                kontrol.echo(True)
                oscsend(self.in_port, "/midi/cc", "iii", 1, 7, 99)
                self.assertEqual(len(self.wait_received(kontrol, 1)), 1)
                echoes = drain(peer.datagrams, 1.0)
                self.assertEqual(len(echoes), 1 if echo_sent else 0)
                if not echo_sent:
                    self.program.wait_for_line(lambda line: line.endswith(
                        "the controller's echo of OSC IN"))
                # A move of the hand, another value, goes out.
                kontrol.echo(False)
                kontrol.send(bytes([0xB0, 7, 98]))
                self.assertEqual(len(drain(peer.datagrams, 1.0)), 1)
                self.assertEqual(self.escape(), 0)

    def test_system_messages_echoed_are_not_sent_back(self):
        # The window is wider than the default, as above, for slow builds.
        peer, kontrol = self.start_return("OSC_FORMAT:typed\nOSC_IN_ECHO_MS:500\n")
        kontrol.echo(True)
        sysex = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        for address in ("/midi/clock", "/midi/start", "/midi/stop"):
            oscsend(self.in_port, address)
        liblo.send(("127.0.0.1", self.in_port), "/midi/sysex", ("b", sysex))
        self.assertEqual([data for _at, data in self.wait_received(kontrol, 4)],
                         [b"\xf8", b"\xfa", b"\xfc", sysex])
        self.assertEqual(drain(peer.datagrams, 1.0), [])
        # The controller's own start, later, goes out.
        kontrol.echo(False)
        kontrol.send(bytes([0xFA]))
        self.assertEqual(len(drain(peer.datagrams, 1.0)), 1)
        self.assertEqual(self.escape(), 0)

    def test_the_program_never_sends_to_its_own_input(self):
        # The first destination, or a further one, on OSC_IN_PORT of this
        # machine: skipped whatever the echo window, so that nothing circles.
        for case in ("first", "further"):
            with self.subTest(case=case):
                if case == "further":
                    self.doCleanups()
                in_port = free_udp_port()
                if case == "first":
                    peer = None
                    text = settings(channel=0, host="127.0.0.1", port=in_port)
                    label = "127.0.0.1:%d" % in_port
                else:
                    peer = OscPeer()
                    self.addCleanup(peer.close)
                    text = settings(channel=0, port=peer.port) + (
                        "OSC_MORE_DESTINATIONS:localhost:%d\n" % in_port)
                    label = "localhost:%d" % in_port
                self.start(text + "OSC_IN_PORT:%d\nOSC_IN_ECHO_MS:0\nOSC_FORMAT:typed\n" % in_port,
                           sources=("nanoKONTROL2",))
                kontrol = self.sources[-1]
                kontrol.wait_connected(1)
                self.program.wait_for_line(
                    "TramontelConverter: OSC destination [%s] is skipped: it is this program's own OSC input "
                    "(OSC_IN_PORT), which would play back all it is sent" % label)
                self.program.wait_for_line(
                    "ofxMidiOut: OSC input goes to MIDI output [%s]" % CONTROLLER_OUTPUT)
                kontrol.echo(True)
                oscsend(in_port, "/midi/start")
                follow_console(self.program, 1.5)
                self.assertEqual([data for _at, data in kontrol.received()], [b"\xfa"],
                                 "\n".join(self.program.lines[-20:]))
                self.assertEqual(sum("is skipped: it is this program's own OSC input" in line
                                     for line in self.program.lines), 1)
                if peer is not None:
                    # The other destinations go on.
                    self.assertEqual(len(drain(peer.datagrams, 0.5)), 1)
                else:
                    # The window says it where the problems go.
                    self.assertIsNotNone(text_extent(self.shot(), 213), "no skip line in the window")
                self.assertEqual(self.escape(), 0)

    def test_switched_on_and_off_by_the_settings_file(self):
        peer, kontrol = self.start_bridge(channel=0)
        port = free_udp_port()
        for more, line in (("OSC_IN_PORT:%d\n" % port,
                            "OSC IN: listening on 127.0.0.1:%d; messages are played to the MIDI output" % port),
                           ("", "OSC IN: off")):
            with self.subTest(more=more):
                fresh = self.bundle.settings_path + ".new"
                with open(fresh, "w") as settings_file:
                    settings_file.write(settings(channel=0, port=peer.port) + more)
                os.rename(fresh, self.bundle.settings_path)
                self.program.wait_for_line(line)
        self.program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [%s]" % CONTROLLER_OUTPUT)
        # Off: nothing listens any more, and MIDI to OSC goes on.
        oscsend(port, "/midi/cc", "iii", 1, 1, 1)
        kontrol.send(bytes([0xB0, 2, 3]))
        self.assertEqual(len(drain(peer.datagrams, 1.0)), 1)
        self.assertEqual(kontrol.received(), [])
        self.assertEqual(self.escape(), 0)

    def test_a_port_that_is_no_port_is_said_with_the_files_text(self):
        peer, kontrol = self.start_bridge(channel=0, more_settings="OSC_IN_PORT:abc\n")
        self.program.wait_for_line(
            "TramontelConfig: OSC_IN_PORT [abc] is not a UDP port (0 to 65535); the OSC input is off")
        for text in ("99999999999", "70000"):
            with self.subTest(text=text):
                fresh = self.bundle.settings_path + ".new"
                with open(fresh, "w") as settings_file:
                    settings_file.write(settings(channel=0, port=peer.port) + "OSC_IN_PORT:%s\n" % text)
                os.rename(fresh, self.bundle.settings_path)
                self.program.wait_for_line("TramontelConfig: OSC_IN_PORT [%s] is not a UDP port "
                                           "(0 to 65535); the OSC input is off" % text)
        kontrol.send(bytes([0xB0, 1, 2]))
        self.assertEqual(len(drain(peer.datagrams, 1.0)), 1)
        self.assertFalse([line for line in self.program.lines if "2147483647" in line])
        self.assertEqual(self.escape(), 0)

    def test_a_port_that_cannot_be_bound_is_said_and_midi_goes_on(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind(("127.0.0.1", 0))
            port = taken.getsockname()[1]
            peer, kontrol = self.start_bridge(channel=0, more_settings="OSC_IN_PORT:%d\n" % port)
            self.program.wait_for_line(lambda line: line.startswith(
                "OSC IN: cannot listen on 127.0.0.1:%d: " % port))
            kontrol.send(bytes([0xB0, 1, 2]))
            self.assertEqual(len(drain(peer.datagrams, 1.0)), 1)
        self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
