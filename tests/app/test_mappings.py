"""Mapping files (MAPPINGS) through the real program: a file applied at the
start, changed while notes flow, broken on one line or unreadable; a 14-bit
fader, an NRPN and an encoder from a controller; the return path playing a
controller through mapped addresses; Pure Data (`pd -nogui`) as the
software that receives the mapped messages."""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import liblo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (ProgramTest, SteadyNotes, decoded_messages, drain, free_udp_port,  # noqa: E402
                         follow_console)

CONTROLLER_OUTPUT = "nanoKONTROL2-01:nanoKONTROL2 MIDI 1"

SHOW = """\
# a lighting desk, a show controller, pads
cc 1 7 -> /eos/sub/1 value(0..1)
note 1 20 -> /cue/20/go ; press
note * 36..51 -> /pads/{number-35} value(0..1)
cc 1 10 -> /volume value(1..0)
cc 17 1 -> /never
"""


def write(path, text):
    with open(path, "w") as written:
        written.write(text)


def oscsend(port, address, types="", *values):
    subprocess.run(["oscsend", "127.0.0.1", str(port), address, types]
                   + [str(value) for value in values], check=True, timeout=10)


class MappingTest(ProgramTest):
    def start_mapped(self, text, more_settings="", name="show.map"):
        """The program with the mapping file `text` beside its settings
        file; returns the peer and the controller."""
        def put_map(bundle):
            self.map_path = os.path.join(os.path.dirname(bundle.settings_path), name)
            write(self.map_path, text)
        peer, source = self.start_bridge(channel=0, more_settings="MAPPINGS:%s\n%s" % (name, more_settings),
                                         before_start=put_map)
        return peer, source


class MappingFileTest(MappingTest):
    def test_rules_applied_at_start_and_a_bad_line_said(self):
        peer, source = self.start_mapped(SHOW)
        self.program.wait_for_line("MAPPINGS [show.map] line 6 skipped: channel 17 outside 1..16")
        # MIDI message, what the peer must get (in that order)
        cases = [
            (bytes([0xB0, 7, 127]), [("/eos/sub/1", [1.0])]),
            (bytes([0xB0, 7, 0]), [("/eos/sub/1", [0.0])]),
            (bytes([0x90, 20, 100]), [("/cue/20/go", [])]),
            (bytes([0x80, 20, 0]), []),                       # a press rule's release: nothing
            (bytes([0x95, 38, 127]), [("/pads/3", [1.0])]),    # any channel
            (bytes([0xB0, 10, 127]), [("/volume", [0.0])]),    # upside down
            (bytes([0xB0, 11, 127]), [("/midi", [1, 11, 1.0])]),  # no rule: the usual form
        ]
        for midi, expected in cases:
            source.send(midi)
            self.assertEqual(decoded_messages(peer, len(expected)), expected, midi.hex())
        self.program.wait_for_line("MIDI IN ch[1] note[7] = [127] prog[1.00] >> OSC [/eos/sub/1 1]")

    def test_the_window_shows_the_file_and_its_count(self):
        # The return path's small line is free: the mapping file's takes it.
        self.start_mapped(SHOW)
        self.wait_until_shown(180, "show.map: 4 rules, 1 skipped", size=10)
        # Written again with one more rule: the count follows.
        write(self.map_path, SHOW + "cc 1 11 -> /more\n")
        self.wait_until_shown(180, "show.map: 5 rules, 1 skipped", size=10)

    def test_a_long_name_is_cut_in_the_window(self):
        name = "a-mapping-file-of-a-show-with-a-rather-long-name-indeed.map"
        self.start_mapped("cc 1 7 -> /x\n", name=name)
        line = "%s: 1 rule" % name
        self.wait_until_shown(180, line[:51] + "...", size=10)

    def test_unmapped_dropped_and_to_only_its_destination(self):
        peer, source = self.start_mapped("cc 1 7 -> /all\n", more_settings="OSC_UNMAPPED:drop\n")
        # The peer's port is known only now: the file is written again.
        write(self.map_path, "cc 1 7 -> /all\ncc 1 7 -> /first int ; to=localhost:%d\n"
              "cc 1 8 -> /nowhere ; to=localhost:1\n" % peer.port)
        self.program.wait_for_line(
            "MAPPINGS [show.map] line 3: to=localhost:1 is none of the OSC destinations; the rule sends nothing")
        source.send(bytes([0xB0, 7, 5]), bytes([0xB0, 8, 5]), bytes([0xB0, 9, 5]))
        self.assertEqual(decoded_messages(peer, 2), [("/all", []), ("/first", [5])])
        self.program.wait_for_line(lambda line: "OSC not sent [/nowhere]: to=localhost:1 is none" in line)

    def test_changed_while_notes_flow_nothing_lost_nothing_twice(self):
        peer, source = self.start_mapped("note 1 * -> /a/{number} int\n")
        self.wait_until_flowing(source, peer)
        received = []

        def take():
            for path, _types, args in drain(peer.decoded, 0.05):
                received.append((path, int(path.rsplit("/", 1)[1]) + 128 * args[0]))
        with SteadyNotes(source) as notes:
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                take()
            write(self.map_path, "note 1 * -> /b/{number} int\n")
            self.program.wait_for_line(lambda line: "[/b/" in line)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                take()
        deadline = time.monotonic() + 3
        while len(received) < notes.sent and time.monotonic() < deadline:
            take()
        take()
        numbers = [number for _path, number in received]
        self.assert_each_once(numbers, notes.sent)
        paths = [path.split("/")[1] for path, _number in received]
        switch = paths.index("b")
        self.assertGreater(switch, 0)
        self.assertEqual(set(paths[switch:]), {"b"}, "an old rule after the new ones")

    def test_an_unreadable_file_is_said_once_and_the_rules_stay(self):
        peer, source = self.start_mapped("cc 1 7 -> /kept\n")

        def fifo(path):
            os.remove(path)
            os.mkfifo(path)

        def too_large(path):
            os.remove(path)
            write(path, "# padding\n" * 120000 + "cc 1 7 -> /too/large\n")
        # how the file is spoilt, the line that says so
        cases = [
            (fifo, "MAPPINGS [show.map] not read: is a FIFO, not a regular file"),
            (too_large, "MAPPINGS [show.map] not read: is larger than 1 MiB"),
        ]
        for spoil, line in cases:
            spoil(self.map_path)
            self.program.wait_for_line(line)
            os.utime(self.map_path)  # a change on disk, the same trouble
            follow_console(self.program, 1.0)
            self.assertEqual(self.program.lines.count(line), 1, line)
            source.send(bytes([0xB0, 7, 0]))
            self.assertEqual(decoded_messages(peer, 1), [("/kept", [])], line)
        # A regular file in its place again: read.
        os.remove(self.map_path)
        write(self.map_path, "cc 1 7 -> /new\n")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            source.send(bytes([0xB0, 7, 0]))
            got = decoded_messages(peer, 1, timeout=0.5)
            if got and got[-1] == ("/new", []):
                break
        else:
            self.fail("the new file was not read")

    def test_the_folder_removed_and_made_again(self):
        folder = tempfile.mkdtemp(prefix="tramontel-maps-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "sub", "live.map")
        os.makedirs(os.path.dirname(path))
        # An absolute path: the file is written there.
        peer, source = self.start_mapped("cc 1 7 -> /one\n", name=path)
        source.send(bytes([0xB0, 7, 0]))
        self.assertEqual(decoded_messages(peer, 1), [("/one", [])])
        shutil.rmtree(os.path.join(folder, "sub"))
        time.sleep(0.5)
        os.makedirs(os.path.dirname(path))
        write(path, "cc 1 7 -> /two\n")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            source.send(bytes([0xB0, 7, 0]))
            got = decoded_messages(peer, 1, timeout=0.5)
            if got and got[-1] == ("/two", []):
                break
        else:
            self.fail("the file in the folder made again was not read")


class ControllerTest(MappingTest):
    def test_fourteen_bit_fader_nrpn_and_encoder(self):
        peer, source = self.start_mapped(
            "cc14 1 1 -> /fader/1 int(0..16383)\n"
            "nrpn 1 1024 -> /param/1024 int(0..16383)\n"
            "cc 1 32 -> /encoder int ; relative=twos\n")
        cases = [
            # MSB sends at once (LSB cleared), the LSB the whole value
            ([bytes([0xB0, 1, 64]), bytes([0xB0, 33, 5])], [("/fader/1", [8192]), ("/fader/1", [8197])]),
            ([bytes([0xB0, 1, 127]), bytes([0xB0, 33, 127])], [("/fader/1", [16256]), ("/fader/1", [16383])]),
            # NRPN 1024 = 8 * 128: selected, then its data
            ([bytes([0xB0, 99, 8]), bytes([0xB0, 98, 0]), bytes([0xB0, 6, 10]), bytes([0xB0, 38, 3])],
             [("/param/1024", [1280]), ("/param/1024", [1283])]),
            # two's complement steps from the low end, clamped at 0
            ([bytes([0xB0, 32, 1]), bytes([0xB0, 32, 2]), bytes([0xB0, 32, 127]), bytes([0xB0, 32, 100])],
             [("/encoder", [1]), ("/encoder", [3]), ("/encoder", [2]), ("/encoder", [0])]),
        ]
        for midi, expected in cases:
            source.send(*midi)
            self.assertEqual(decoded_messages(peer, len(expected)), expected, [m.hex() for m in midi])


class MappedReturnTest(MappingTest):
    sources_with_input = True

    def wait_received(self, kontrol, count, timeout=10):
        taken = []
        deadline = time.monotonic() + timeout
        while len(taken) < count and time.monotonic() < deadline:
            taken += [midi for _time, midi in kontrol.received()]
            time.sleep(0.05)
        time.sleep(0.2)
        return taken + [midi for _time, midi in kontrol.received()]

    def test_return_path_lights_a_button_and_moves_a_fader(self):
        in_port = free_udp_port()
        peer, kontrol = self.start_mapped(
            "cc 1 41 -> /transport/play ; press\n"
            "cc 1 0..7 -> /mixer/{number+1}/fader value(0..1)\n"
            "cc14 1 2 -> /fine int(0..16383)\n"
            "cc 1 50 -> /toggle int(0..1) ; toggle\n"
            "cc 1 16 -> /out/only ; out\n",
            more_settings="OSC_IN_PORT:%d\nOSC_IN_ECHO_MS:1000\n" % in_port)
        self.program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [%s]" % CONTROLLER_OUTPUT)
        self.program.wait_for_line(lambda line: line.startswith("OSC IN: listening on"))
        # address, types, values, what the controller gets
        cases = [
            ("/transport/play", "", (), [bytes([0xB0, 41, 127])]),
            ("/mixer/3/fader", "f", (0.5,), [bytes([0xB0, 2, 64])]),
            ("/fine", "i", (8197,), [bytes([0xB0, 2, 64]), bytes([0xB0, 34, 5])]),
            ("/midi/cc", "iii", (1, 9, 9), [bytes([0xB0, 9, 9])]),   # unmapped: as ever
        ]
        for address, types, values, expected in cases:
            oscsend(in_port, address, types, *values)
            self.assertEqual(self.wait_received(kontrol, len(expected)), expected, address)
        self.program.wait_for_line("OSC IN [/mixer/3/fader 0.500000] >> MIDI [B0 02 40]")
        # A bundle timed ahead: both halves of the 14-bit value at its time.
        sent_at = time.monotonic()
        liblo.send(("127.0.0.1", in_port), liblo.Bundle(liblo.time() + 0.5, liblo.Message("/fine", ("i", 16383))))
        got = []
        deadline = time.monotonic() + 5
        while len(got) < 2 and time.monotonic() < deadline:
            got += kontrol.received()
            time.sleep(0.02)
        self.assertEqual([midi for _at, midi in got], [bytes([0xB0, 2, 127]), bytes([0xB0, 34, 127])])
        self.assertGreater(got[0][0] - sent_at, 0.48)
        # An "out" rule does not work backwards: dropped as an unknown address.
        oscsend(in_port, "/out/only", "")
        self.assertEqual(self.wait_received(kontrol, 1, timeout=1), [])
        # The controller's echo of a mapped control is not sent back.
        drain(peer.decoded, 0.3)
        oscsend(in_port, "/transport/play", "")
        self.wait_received(kontrol, 1)
        kontrol.send(bytes([0xB0, 41, 127]))
        self.assertEqual(decoded_messages(peer, 1, timeout=0.5), [])
        # The toggle goes on from the target's value: set on, the next
        # press turns it off.
        oscsend(in_port, "/toggle", "i", 1)
        self.assertEqual(self.wait_received(kontrol, 1), [bytes([0xB0, 50, 127])])
        time.sleep(1.1)  # past the echo window
        kontrol.send(bytes([0xB0, 50, 0]), bytes([0xB0, 50, 127]))
        self.assertEqual(decoded_messages(peer, 1), [("/toggle", [0])])
        # The controller back: it gets the mapped controls' last values.
        kontrol.unplug()
        self.program.wait_for_line(lambda line: "is gone" in line)
        kontrol.plug()
        self.program.wait_for_line(lambda line: line.endswith("remembered control value(s) sent again"),
                                   timeout=20)
        got = self.wait_received(kontrol, 5)
        # (the bundle's 14-bit value last on CC 2 and 34)
        for midi in (bytes([0xB0, 41, 127]), bytes([0xB0, 2, 127]), bytes([0xB0, 34, 127]),
                     bytes([0xB0, 50, 127])):
            self.assertIn(midi, got)


@unittest.skipUnless(shutil.which("pd"), "Pure Data (puredata-core) is not installed")
class PureDataTest(MappingTest):
    def test_pure_data_receives_the_mapped_messages(self):
        port = free_udp_port()
        folder = tempfile.mkdtemp(prefix="tramontel-pd-")
        self.addCleanup(shutil.rmtree, folder, True)
        patch = os.path.join(folder, "receive.pd")
        write(patch, "#N canvas 0 0 450 300 12;\n"
                     "#X obj 10 10 netreceive -u -b %d;\n"
                     "#X obj 10 40 oscparse;\n"
                     "#X obj 10 70 list trim;\n"
                     "#X obj 10 100 print MAPPED;\n"
                     "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X connect 2 0 3 0;\n" % port)
        pd = subprocess.Popen(["pd", "-nogui", "-noaudio", "-nomidi", "-stderr", "-open", patch],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)

        def end():
            pd.kill()
            pd.wait()
        self.addCleanup(end)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in pd.stderr], daemon=True).start()
        time.sleep(1.0)  # Pd opens its socket

        def put_map(bundle):
            write(os.path.join(os.path.dirname(bundle.settings_path), "pd.map"),
                  "cc 1 7 -> /eos/sub/1 value(0..1)\nnote 1 20 -> /cue/20/go ; press\n")
        self.start("MIDI_CHANNEL:0\nOSC_HOST:127.0.0.1\nOSC_PORT:%d\nMAPPINGS:pd.map\n" % port,
                   sources=("nanoKONTROL2",), before_start=put_map)
        source = self.sources[-1]
        source.wait_connected(1)
        wanted = ["MAPPED: eos sub 1 1", "MAPPED: cue 20 go"]
        got = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not all(w in got for w in wanted):
            source.send(bytes([0xB0, 7, 127]) if wanted[0] not in got else bytes([0x90, 20, 1]))
            try:
                while True:
                    got.append(lines.get(timeout=0.3))
            except queue.Empty:
                pass
        for line in wanted:
            self.assertIn(line, got)


if __name__ == "__main__":
    unittest.main()
