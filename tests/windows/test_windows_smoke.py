#!/usr/bin/env python3
"""The Windows program itself, under wine on a private X server.

The portable folder (TRAMONTEL_WINDOWS_BUNDLE: bin/tramontel.exe beside
Resources/) is copied for each test, so that saves do not touch the build.
Wine has no MIDI port here, so the MIDI path cannot run; everything else
does: the command line, the window and its lines, no window without a
display (the bridge runs on), the save key, a settings
file edited while the program runs, the OSC receiving port reached from
the Linux side, Escape and Ctrl+C (on the framework's window probe, which
reports its exit path), and the save into %APPDATA% when the program's folder
may not be written (run as the user nobody, as an ordinary user under
Program Files).

Each wait has its own timeout; wine itself takes up to about 10 s to start
a program the first time in a prefix.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from program_runner import RunningProgram  # noqa: E402
from xvfb import XvfbSession  # noqa: E402
import jack_bench  # noqa: E402

BUNDLE = os.environ.get("TRAMONTEL_WINDOWS_BUNDLE", "")
PROBE = os.environ.get("TRAMONTEL_WINDOWS_WINDOW_PROBE", "")
EXIT_PATH = ["exit", "exit event", "app deleted"]
RUNNER = os.path.join(HERE, "run_under_wine.sh")
NOBODY = 65534
START_TIMEOUT = 60  # the first start in a new prefix makes the prefix


def osc_message(address, types, *values):
    """An OSC message: address, type tags, int32 'i' and float32 'f'."""
    def padded(text):
        data = text.encode() + b"\0"
        return data + b"\0" * (-len(data) % 4)
    body = b"".join(struct.pack(">i" if tag == "i" else ">f", value)
                    for tag, value in zip(types, values))
    return padded(address) + padded("," + types) + body


def bright_pixels(shot, left, top, right, bottom):
    return sum(1 for pixel in shot.region(left, top, right, bottom) if min(pixel) > 160)


def settings_text(**settings):
    return "".join("%s:%s\n" % item for item in settings.items())


class WindowsProgramTest(unittest.TestCase):
    def setUp(self):
        if not BUNDLE or not os.path.exists(os.path.join(BUNDLE, "bin", "tramontel.exe")):
            self.fail("no Windows build at TRAMONTEL_WINDOWS_BUNDLE=%r" % BUNDLE)
        self.folder = tempfile.mkdtemp(prefix="tramontel-windows-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.bundle = os.path.join(self.folder, "Tramontel")
        shutil.copytree(BUNDLE, self.bundle)
        self.program = os.path.join(self.bundle, "bin", "tramontel.exe")
        self.settings = os.path.join(self.bundle, "Resources", "Tramontel.cfg")
        self.receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.receiver.bind(("127.0.0.1", 0))
        self.addCleanup(self.receiver.close)
        self.in_port = jack_bench.free_udp_port()
        with open(self.settings, "w") as out:
            out.write(settings_text(MIDI_CHANNEL=1, OSC_HOST="127.0.0.1",
                                    OSC_PORT=self.receiver.getsockname()[1],
                                    OSC_IN_PORT=self.in_port))

    def run_program(self, *args, env=None, prefix=()):
        return subprocess.run([*prefix, RUNNER, self.program, *args], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=START_TIMEOUT)

    def test_command_line(self):
        cases = [
            (["--version"], 0, "tramontel 1.0.0"),
            (["--help"], 0, "Usage: tramontel [--config PATH]"),
            (["--help"], 0, "the bundle's Tramontel.cfg or %APPDATA%\\Tramontel\\Tramontel.cfg"),
            (["--list-ports"], 0, "No MIDI input ports"),
            (["--bogus"], 2, "tramontel: unknown option '--bogus'"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(text, result.stdout + result.stderr)

    def wait_for_window(self, x):
        window = x.wait_for_window("Tramontel", timeout=START_TIMEOUT)
        # Wait for the first frames: the credit line's text is drawn.
        deadline = time.monotonic() + 15
        while True:
            shot = x.screenshot(window)
            if bright_pixels(shot, 20, 20, 300, 76) > 200 or time.monotonic() > deadline:
                return window, shot
            time.sleep(0.2)

    def test_window_keys_settings_and_osc_in(self):
        with XvfbSession() as x:
            with RunningProgram([RUNNER, self.program], env=x.env()) as program:
                window, shot = self.wait_for_window(x)
                program.wait_for_line("READ config [../Resources/Tramontel.cfg] OK!")
                program.wait_for_line(
                    "OSC IN: listening on 127.0.0.1:%d; messages are played to the MIDI output"
                    % self.in_port)
                # The window's lines: the title, the credit, the settings
                # and the last message, each where the Linux window has it.
                self.assertEqual((shot.width, shot.height), (320, 220))
                for name, (top, bottom) in {"title": (20, 55), "credit": (58, 76),
                                            "settings": (88, 140),
                                            "last message": (184, 202)}.items():
                    with self.subTest(line=name):
                        self.assertGreater(bright_pixels(shot, 20, top, 300, bottom), 20)

                # An OSC message from the Linux side reaches the program's
                # receiving port and is reported (no MIDI output to play it).
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(sender.close)
                sender.sendto(osc_message("/midi/cc", "iif", 1, 41, 1.0),
                              ("127.0.0.1", self.in_port))
                program.wait_for_line(lambda line: "/midi/cc" in line
                                      and "MIDI not sent" in line)

                # A settings file edited while it runs is read and applied.
                with open(self.settings, "w") as out:
                    out.write(settings_text(MIDI_CHANNEL=5, OSC_HOST="127.0.0.1",
                                            OSC_PORT=self.receiver.getsockname()[1],
                                            OSC_IN_PORT=self.in_port))
                reads = sum(1 for line in program.lines if line.startswith("READ config"))
                program.wait_for_line(lambda line: line.startswith("READ config") and
                                      sum(1 for seen in program.lines
                                          if seen.startswith("READ config")) > reads)

                # "s" saves the values in force into the program's own file.
                x.key(window, "s")
                program.wait_for_line("SAVE config [../Resources/Tramontel.cfg] OK!")
                with open(self.settings) as saved:
                    self.assertIn("MIDI_CHANNEL:5", saved.read())

                x.key(window, "Escape")
                self.assertEqual(program.wait_for_exit(timeout=20), 0)

    def test_without_a_display_the_bridge_runs_without_a_window(self):
        # Under wine without an X server the desktop window is there all
        # the same, and no window can be made on it.
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        with RunningProgram([RUNNER, self.program], env=env) as program:
            program.wait_for_line(
                "No display available: running without a window (MIDI to OSC keeps working)",
                timeout=START_TIMEOUT)
            program.wait_for_line("READ config [../Resources/Tramontel.cfg] OK!")
            program.wait_for_line(
                "OSC IN: listening on 127.0.0.1:%d; messages are played to the MIDI output"
                % self.in_port)
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(sender.close)
            sender.sendto(osc_message("/midi/cc", "iif", 1, 41, 1.0), ("127.0.0.1", self.in_port))
            program.wait_for_line(lambda line: "/midi/cc" in line and "MIDI not sent" in line)
            program.send_signal(signal.SIGINT)
            self.assertEqual(program.wait_for_exit(timeout=20), 0, "\n".join(program.lines))

    def test_ctrl_c_and_escape_end_it_through_the_exit_path(self):
        # The framework's window probe reports each step of the exit path.
        # Wine hands a SIGINT to a console program as the console's Ctrl+C
        # event, which the program's console handler turns into a stop.
        font = "Z:" + os.path.join(self.bundle, "Resources", "frabk.ttf")
        for how in ["Ctrl+C", "Escape"]:
            with self.subTest(how=how), XvfbSession() as x:
                with RunningProgram([RUNNER, PROBE, font], env=x.env()) as program:
                    window = x.wait_for_window("Tramontel", timeout=START_TIMEOUT)
                    program.wait_for_line(lambda line: line.startswith("setup"))
                    if how == "Ctrl+C":
                        program.send_signal(signal.SIGINT)
                    else:
                        x.key(window, "Escape")
                    self.assertEqual(program.wait_for_exit(timeout=20), 0)
                    self.assertEqual([line for line in program.lines if line in EXIT_PATH],
                                     EXIT_PATH)

    def test_a_folder_that_may_not_be_written_saves_to_appdata(self):
        # As an ordinary user under Program Files: the folder is root's.
        prefix = os.environ.get("TRAMONTEL_WINE_NOBODY_PREFIX", "")
        if not prefix:
            self.fail("TRAMONTEL_WINE_NOBODY_PREFIX names no wine prefix for nobody")
        os.makedirs(prefix, exist_ok=True)
        os.chown(prefix, NOBODY, NOBODY)
        os.chmod(self.folder, 0o755)
        appdata_file = os.path.join(prefix, "drive_c", "users", "nobody", "AppData",
                                    "Roaming", "Tramontel", "Tramontel.cfg")
        if os.path.exists(appdata_file):
            os.remove(appdata_file)
        with XvfbSession() as x:
            env = x.env()
            env.update(WINEPREFIX=prefix, HOME=prefix)
            command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                       "--clear-groups", RUNNER, self.program]
            with RunningProgram(command, env=env) as program:
                window, _ = self.wait_for_window(x)
                program.wait_for_line("READ config [../Resources/Tramontel.cfg] OK!")
                x.key(window, "s")
                line = program.wait_for_line(lambda line: line.startswith("SAVE config"))
                self.assertTrue(line.endswith("/AppData/Roaming/Tramontel/Tramontel.cfg] OK!"),
                                line)
                x.key(window, "Escape")
                self.assertEqual(program.wait_for_exit(timeout=20), 0)
        with open(appdata_file) as saved:
            self.assertIn("OSC_IN_PORT:%d" % self.in_port, saved.read())
        with open(self.settings) as untouched:
            self.assertNotIn("SAVE_TIME", untouched.read())


if __name__ == "__main__":
    unittest.main()
