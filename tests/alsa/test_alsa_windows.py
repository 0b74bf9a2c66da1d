"""The Windows program with real MIDI: tramontel.exe under wine in the ALSA
test machine, whose sequencer wine's ALSA MIDI driver turns into WinMM
devices (each port of a client that can be read an input, each one that can
be written an output, named "<client> - <port>" when that fits in WinMM's 31
characters, else by the port alone). Runs inside the machine
(alsa_vm.py; ctest -L windows_midi), against an OSC peer decoded by liblo
and controllers made with python3-rtmidi.

What wine sets the terms of:
- Wine's MIDI driver lists the sequencer's ports once, when the process
  first asks (wine 8.0, dlls/winealsa.drv/alsamidi.c: alsa_midi_init runs
  once): every controller is made before the program starts, and a device
  that leaves or comes while it runs cannot be shown here.
- Workaround: every process that loaded that driver dies with SIGSEGV once
  its work is done (wine 8.0; a C program of a few lines does too): the
  tests judge the console and the datagrams, never wine's exit status.
  It can go with a wine whose driver ends cleanly (then the status should
  be 0, as on the host).
- Workaround: wine's own processes (the wine server) inherit the program's
  standard output, so a pipe would not close (wine 8.0): the console goes
  to a file, followed as it grows. It can go when the server no longer
  keeps the descriptors it was started with.
- Workaround: wine maps an .exe on a 9p share mounted with cache=mmap or
  none as zeros (wine 8.0, Linux 6.1's 9p): the bundle is copied into the
  machine's /tmp first. It can go when the shares are mounted with
  cache=loose. The prefix (made on the host, about 10 s, against 70-80 s
  in the machine) stays on the share; its programs are wine's own.
- An X server (Xvfb) runs in the machine: the program opens its window, as
  on a desktop.

The controllers, in the order the sequencer numbers their clients: a
"nanoKONTROL2" (a source and, in a client of its own as on Windows, a
destination of the same name), a "Feedback Synth" (a destination), a
"nanoPAD2" (a source only), beside the kernel's Midi Through and VirMIDI.
Wine lists the programs' ports before the kernel's, so the nanoKONTROL2 is
input 0 and output 1, and output 0 is the synth: the nanoKONTROL2's output has
another number than its input, and the output of its input's number is
another device.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import Controller, RawMidiReader, Synth, VirMidi  # noqa: E402
from e2e_support import (OscPeer, drain, free_udp_port, midi_datagram,  # noqa: E402
                         osc_bundle)
from xvfb import XvfbSession  # noqa: E402

import liblo  # noqa: E402

BUNDLE = os.environ.get("TRAMONTEL_WINDOWS_BUNDLE", "")
PREFIX = os.environ.get("TRAMONTEL_WINDOWS_MIDI_PREFIX", "")
START_TIMEOUT = 60  # the first program in the machine starts the wine server
WAIT_SECONDS = 15
SYSEX = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
LONG_SYSEX = bytes([0xF0, 0x00, 0x21, 0x09]) + bytes(n % 128 for n in range(300)) + b"\xf7"
NO_OUTPUT = "no MIDI output open"


class WineProgram:
    """tramontel.exe (or --list-ports) under wine, its console in a file."""

    def __init__(self, program, arguments, env):
        self.lines = []
        self._log = tempfile.NamedTemporaryFile(prefix="tramontel-wine-", suffix=".log",
                                                delete=False)
        self._reader = open(self._log.name, "rb")
        self._partial = b""
        self.process = subprocess.Popen(["wine", program] + list(arguments), env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=subprocess.STDOUT)

    def _read(self):
        data = self._reader.read()
        if data:
            *whole, self._partial = (self._partial + data).split(b"\n")
            self.lines += [line.decode(errors="replace").rstrip("\r") for line in whole]

    def wait_for_line(self, predicate, timeout=WAIT_SECONDS):
        test = predicate if callable(predicate) else (lambda line: line == predicate)
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            self._read()
            for line in self.lines[seen:]:
                if test(line):
                    return line
            seen = len(self.lines)
            if self.process.poll() is not None:
                self._read()
                if not any(test(line) for line in self.lines[seen:]):
                    break
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        raise AssertionError("no line matching %r; console:\n%s" % (predicate, self.console()))

    def wait_for_exit(self, timeout=30):
        """Waits for the end; the status is wine's (see above), not judged."""
        try:
            self.process.wait(timeout)
        finally:
            self._read()
        return self.lines

    def console(self):
        self._read()
        return "\n".join(self.lines)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._reader.close()
        self._log.close()
        os.remove(self._log.name)


class WindowsMidiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "TRAMONTEL_ALSA_GUEST" not in os.environ:
            raise unittest.SkipTest("runs inside the ALSA test machine (ctest -L windows_midi)")
        if not os.path.exists(os.path.join(BUNDLE, "bin", "tramontel.exe")):
            raise AssertionError("no Windows build at TRAMONTEL_WINDOWS_BUNDLE=%r" % BUNDLE)
        if not os.path.exists(os.path.join(PREFIX, "system.reg")):
            raise AssertionError("no wine prefix at TRAMONTEL_WINDOWS_MIDI_PREFIX=%r" % PREFIX)
        cls.folder = tempfile.mkdtemp(prefix="tramontel-windows-midi-")
        cls.bundle = os.path.join(cls.folder, "Tramontel")
        shutil.copytree(BUNDLE, cls.bundle)
        cls.program = os.path.join(cls.bundle, "bin", "tramontel.exe")
        cls.settings_path = os.path.join(cls.bundle, "Resources", "Tramontel.cfg")
        # The machine has no /etc/fonts; wine asks fontconfig all the same.
        fonts = os.path.join(cls.folder, "fonts.conf")
        with open(fonts, "w") as conf:
            conf.write('<?xml version="1.0"?>\n<fontconfig><dir>/usr/share/fonts</dir>'
                       '<cachedir>%s/fontconfig</cachedir></fontconfig>\n' % cls.folder)
        cls.x = XvfbSession().__enter__()
        cls.env = cls.x.env()
        # With wine's ALSA driver (the Windows tests on the host turn it off).
        cls.env.update(WINEPREFIX=PREFIX, WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all",
                       FONTCONFIG_FILE=fonts, LANG="C.UTF-8")
        # One wine server for every program of the class: each then starts
        # in a few seconds.
        subprocess.run(["wineserver", "-p"], env=cls.env, check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False)
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.virmidi = VirMidi()
        self.virmidi.plug()
        # --list-ports reads the settings too: none of another test's.
        self.write_settings(MIDI_CHANNEL=0)

    def controllers(self):
        """The controllers of the module's docstring, in that order; they go
        at the end of the test."""
        made = {}
        for key, make in [("kontrol", lambda: Controller("nanoKONTROL2")),
                          ("synth", lambda: Synth("Feedback Synth", "in")),
                          ("kontrol_output", lambda: Synth("nanoKONTROL2", "nanoKONTROL2 MIDI 1")),
                          ("pad", lambda: Controller("nanoPAD2"))]:
            made[key] = make()
            self.addCleanup(made[key].close)
        return made

    def run_program(self, *arguments):
        program = WineProgram(self.program, arguments, self.env)
        self.addCleanup(program.close)
        return program

    def start(self, **settings):
        """Starts the program with these settings, sending to a new peer."""
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.in_port = free_udp_port()
        self.write_settings(MIDI_CHANNEL=0, OSC_HOST="127.0.0.1", OSC_PORT=peer.port,
                            OSC_IN_PORT=self.in_port, **settings)
        program = self.run_program()
        program.wait_for_line("READ config [../Resources/Tramontel.cfg] OK!", timeout=START_TIMEOUT)
        return program, peer

    def write_settings(self, **settings):
        with open(self.settings_path, "w") as out:
            out.write("".join("%s:%s\n" % item for item in settings.items()))

    def change_settings(self, program, **settings):
        """Writes the settings file anew; waits until the program read it."""
        reads = sum(1 for line in program.lines if line.startswith("READ config"))
        # A later modification time than the file the program read last.
        time.sleep(1.1)
        self.write_settings(**settings)
        program.wait_for_line(lambda _line: sum(
            1 for seen in program.lines if seen.startswith("READ config")) > reads)

    def oscsend(self, address, types, *values):
        subprocess.run(["oscsend", "127.0.0.1", str(self.in_port), address, types]
                       + [str(value) for value in values], check=True, timeout=10)

    def stop(self, program):
        """Ctrl+C: the program leaves through its exit path."""
        program.process.send_signal(signal.SIGINT)
        program.wait_for_exit()

    def test_the_ports_listed_and_the_one_that_would_be_used(self):
        """Midi Through comes first and is passed over for VirMIDI; with the
        controllers, the nanoKONTROL2 is chosen. An alias leaves out the
        MIDI library's number in WinMM's list: VirMIDI keeps its alias when
        the controllers move it down the list."""
        listing = self.run_program("--list-ports").wait_for_exit()
        ports = [line for line in listing if line[:1] in ("*", " ")]
        self.assertEqual(len(ports), 2, "\n".join(listing))
        self.assertEqual(ports[0], "  0: Midi Through Port-0 0")
        self.assertEqual(ports[1], "* 1: VirMIDI 0-0 1  (alias virmidi_0_0)")

        self.controllers()
        listing = self.run_program("--list-ports").wait_for_exit()
        chosen = [line for line in listing if line.startswith("* ")]
        self.assertEqual(chosen, ["* 0: nanoKONTROL2 MIDI 1 0  (alias nanokontrol2_midi_1)"],
                         "\n".join(listing))
        virmidi = [line for line in listing if "VirMIDI 0-0" in line]
        self.assertEqual(len(virmidi), 1, "\n".join(listing))
        self.assertNotIn("VirMIDI 0-0 1 ", virmidi[0])
        self.assertTrue(virmidi[0].endswith("  (alias virmidi_0_0)"), virmidi[0])

    def test_a_controller_to_osc_and_osc_back_to_it(self):
        devices = self.controllers()
        kontrol, kontrol_output, synth = devices["kontrol"], devices["kontrol_output"], devices["synth"]
        program, peer = self.start(OSC_FORMAT="typed")
        program.wait_for_line("ofxMidiIn: Best device : [nanoKONTROL2 MIDI 1 0] port 0")
        # Its own output, whose number is not its input's.
        program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [nanoKONTROL2 MIDI 1 1]")

        # Each kind of message, byte for byte.
        cases = [
            (bytes([0x90, 60, 100]), "/midi/note_on", "iif", [1, 60, 100 / 127]),
            (bytes([0x80, 60, 64]), "/midi/note_off", "iif", [1, 60, 64 / 127]),
            (bytes([0xB1, 7, 127]), "/midi/cc", "iif", [2, 7, 1.0]),
            (bytes([0xE3, 0, 0]), "/midi/pitch_bend", "if", [4, -1.0]),
            (bytes([0xEF, 127, 127]), "/midi/pitch_bend", "if", [16, 8191 / 8192]),
            (SYSEX, "/midi/sysex", "b", [SYSEX]),
            (LONG_SYSEX, "/midi/sysex", "b", [LONG_SYSEX]),
        ]
        kontrol.send(*[case[0] for case in cases])
        for message, address, types, args in cases:
            with self.subTest(message=message[:8].hex()):
                self.assertEqual(peer.next_datagram(), osc_bundle(address, types, *args),
                                 program.console())
        # A burst: each once, in order.
        kontrol.send(*[bytes([0xB0, n % 128, n // 128]) for n in range(200)])
        burst = [peer.next_datagram() for _ in range(200)]
        self.assertEqual(burst, [osc_bundle("/midi/cc", "iif", 1, n % 128, (n // 128) / 127)
                                 for n in range(200)])
        peer.assert_silent()
        drain(peer.decoded, 0.2)

        # OSC back to the controller itself.
        self.oscsend("/midi/cc", "iif", 1, 7, 0.5)
        liblo.send(("127.0.0.1", self.in_port), "/midi/sysex", ("b", SYSEX))
        self.assertEqual(kontrol_output.wait_for(2), [bytes([0xB0, 7, 64]), SYSEX],
                         program.console())
        program.wait_for_line("OSC IN [/midi/cc 1 7 0.500000] >> MIDI [B0 07 40]")

        # MIDI_OUT_DEVICE names the synth, the output of the controller's
        # input number: it gets the last value again, then what comes.
        self.change_settings(program, MIDI_CHANNEL=0, OSC_HOST="127.0.0.1", OSC_PORT=peer.port,
                             OSC_IN_PORT=self.in_port, OSC_FORMAT="typed",
                             MIDI_OUT_DEVICE="feedback")
        program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [Feedback Synth - in 0]")
        program.wait_for_line("ofxMidiOut: 1 remembered control value(s) sent again")
        self.oscsend("/midi/note_on", "iii", 2, 36, 127)
        self.assertEqual(synth.wait_for(2), [bytes([0xB0, 7, 64]), bytes([0x91, 36, 127])],
                         program.console())
        self.assertEqual(len(kontrol_output.received), 2, "nothing more to the controller")
        self.assertNotIn(NO_OUTPUT, program.console())
        self.stop(program)

    def test_midi_device_chooses_and_its_own_output_is_played(self):
        """MIDI_DEVICE over the nano preference. A controller without an
        output is said to have none; VirMIDI, read and written through one
        port, is listed under the same number among the inputs and the
        outputs."""
        self.controllers()
        program, peer = self.start(MIDI_DEVICE="nanopad")
        program.wait_for_line(lambda line: line.startswith(
            "ofxMidiIn: Best device : [nanoPAD2 - nanoPAD2 MIDI 1 1]"))
        program.wait_for_line("ofxMidiOut: no MIDI output of the device [nanoPAD2 - nanoPAD2 MIDI 1 1] "
                              "found; "
                              "OSC input waits for an output")
        self.oscsend("/midi/cc", "iif", 1, 7, 0.5)
        program.wait_for_line(lambda line: line.startswith("OSC IN [/midi/cc 1 7 0.500000]")
                              and NO_OUTPUT in line)

        # The card passes on what it is played only once it is read.
        reader = RawMidiReader(self.virmidi.DEVICE)
        self.addCleanup(reader.close)
        self.change_settings(program, MIDI_CHANNEL=0, OSC_HOST="127.0.0.1", OSC_PORT=peer.port,
                             OSC_IN_PORT=self.in_port, MIDI_DEVICE="virmidi")
        program.wait_for_line("ofxMidiIn: MIDI device [VirMIDI 0-0 3] opened")
        program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [VirMIDI 0-0 3]")

        # The "/midi" form, from the card's raw bytes (running status too).
        self.virmidi.send(bytes([0x90, 60, 100, 62, 0]), bytes([0xB2, 7, 90]),
                          bytes([0xE0, 0, 64]))
        expected = [midi_datagram(1, 60, 100 / 127), midi_datagram(1, 62, 0.0),
                    midi_datagram(3, 7, 90 / 127), midi_datagram(1, 0, 64 / 127)]
        self.assertEqual([peer.next_datagram() for _ in expected], expected, program.console())

        # Back to the card: the value kept while there was no output, sent
        # when the output opened, then what comes.
        program.wait_for_line("ofxMidiOut: 1 remembered control value(s) sent again")
        self.oscsend("/midi/note_on", "iii", 2, 36, 127)
        self.assertEqual(reader.read(6), bytes([0xB0, 7, 64, 0x91, 36, 127]), program.console())
        self.stop(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
