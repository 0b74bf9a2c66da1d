"""The framework's window, keys, text drawing and exit path, for real under Xvfb."""

import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_runner import RunningProgram  # noqa: E402
from xvfb import XvfbSession  # noqa: E402

PROBE = os.environ["WINDOW_PROBE"]
CLOSER = os.environ["WINDOW_CLOSER"]
MAP_RECORDER = os.environ["MAP_RECORDER"]
FONT = os.environ["PROBE_FONT"]

EXIT_PATH = ["exit", "exit event", "app deleted"]


def exit_lines(program):
    return [line for line in program.lines if line in EXIT_PATH]


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.x = XvfbSession().__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.program = RunningProgram([PROBE, FONT], env=self.x.env()).__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line("first frame")
        self.window = self.x.wait_for_window("Tramontel")
        # Without a window manager the window sits at -1,-1; move it fully
        # onto the screen so that screenshots hold all of it.
        self.x.xdotool("windowmove", "--sync", self.window, 10, 10)

    def test_window_size_title_and_drawing(self):
        info = self.x.window_info(self.window)
        self.assertEqual(info["title"], "Tramontel")
        self.assertEqual((info["width"], info["height"]), ("320", "220"))
        self.program.wait_for_line("font loaded")
        self.program.wait_for_line("setup 320 220")

        shot = self.x.screenshot(self.window)
        self.assertEqual((shot.width, shot.height), (320, 220))
        # Background where nothing else is drawn.
        self.assertEqual(shot.pixel(300, 200), (0, 0, 0x40))
        # The red disc of radius 20 centred at (60, 160), origin top left.
        self.assertEqual(shot.pixel(60, 160), (255, 0, 0))
        self.assertEqual(shot.pixel(60, 145), (255, 0, 0))
        self.assertEqual(shot.pixel(60, 185), (0, 0, 0x40))
        # "HELLO" at 32 px with its baseline at y 50 from x 20: bright pixels
        # in the band above the baseline, none below the baseline or left of x.
        text_band = shot.region(20, 22, 140, 50)
        bright = [p for p in text_band if min(p) > 200]
        self.assertGreater(len(bright), 150)
        self.assertFalse([p for p in shot.region(0, 52, 320, 120) if min(p) > 200])
        self.assertFalse([p for p in shot.region(0, 0, 18, 60) if min(p) > 200])

    def test_window_class_is_tramontel(self):
        output = self.x.run("xprop", "-id", str(self.window), "WM_CLASS").stdout
        self.assertEqual(output.strip(), 'WM_CLASS(STRING) = "tramontel", "tramontel"')

    def test_keys_reach_keyPressed_with_their_codes(self):
        self.x.key(self.window, "a")
        self.program.wait_for_line("keyPressed 97")
        self.x.key(self.window, "S")
        self.program.wait_for_line("keyPressed 83")
        self.x.key(self.window, "F1")  # GLUT_KEY_F1 (1) + 256
        self.program.wait_for_line("keyPressed 257")
        self.x.key(self.window, "Left")  # GLUT_KEY_LEFT (100) + 256
        self.program.wait_for_line("keyPressed 356")
        self.assertEqual(exit_lines(self.program), [])

    def wait_until_frame_kept(self):
        """Waits until the probe keeps its frame and has for a while: the move
        onto the screen in setUp exposes the window once more, a little
        later. Returns how often it has reported keeping it so far."""
        intact = "lastFrameIntact 1"
        self.program.wait_for_line(intact)
        deadline = time.monotonic() + 15
        while True:
            seen = len(self.program.lines)
            try:
                self.program.wait_for_line(
                    lambda _line: len(self.program.lines) > seen, timeout=0.5)
            except AssertionError:
                pass
            reports = [line for line in self.program.lines if line.startswith("lastFrameIntact")]
            if len(self.program.lines) == seen and reports[-1] == intact:
                return reports.count(intact)
            self.assertLess(time.monotonic(), deadline, "the frame is never kept")

    def test_resize_calls_windowResized_and_redraws_a_kept_frame(self):
        # The probe keeps its last frame whenever the framework allows it.
        kept = self.wait_until_frame_kept()
        before = len(self.program.lines)
        self.x.xdotool("windowsize", self.window, 400, 300)
        self.program.wait_for_line("windowResized 400 300")
        self.program.wait_for_line(
            lambda line: line == "lastFrameIntact 1" and self.program.lines.count(line) == kept + 1)
        self.assertIn("lastFrameIntact 0", self.program.lines[before:])
        shot = self.x.screenshot(self.window)
        self.assertEqual((shot.width, shot.height), (400, 300))
        self.assertEqual(shot.pixel(390, 290), (0, 0, 0x40))
        self.assertEqual(shot.pixel(60, 160), (255, 0, 0))

    def test_escape_ends_through_the_exit_path(self):
        self.x.key(self.window, "Escape")
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.assertIn("keyPressed 27", self.program.lines)
        self.assertEqual(exit_lines(self.program), EXIT_PATH)

    def test_window_manager_close_ends_through_the_exit_path(self):
        subprocess.run([CLOSER, str(self.window)], env=self.x.env(), check=True)
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.assertEqual(exit_lines(self.program), EXIT_PATH)

    def test_sigint_ends_through_the_exit_path(self):
        self.program.send_signal(signal.SIGINT)
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.assertEqual(exit_lines(self.program), EXIT_PATH)


class WindowManagerTest(unittest.TestCase):
    def test_window_manager_sees_the_class_when_it_takes_the_window(self):
        with XvfbSession() as x, \
                RunningProgram([MAP_RECORDER], env=x.env()) as manager:
            manager.wait_for_line("ready")
            with RunningProgram([PROBE, FONT], env=x.env()) as program:
                program.wait_for_line("first frame")
                window = x.wait_for_window("Tramontel")
                program.send_signal(signal.SIGTERM)
                self.assertEqual(program.wait_for_exit(), 0)
            manager.send_signal(signal.SIGTERM)
            manager.wait_for_exit()
            requests = [line.split()[2:] for line in manager.lines
                        if line.startswith("map-request %d " % window)]
            # The last time the window was mapped, its class was set.
            self.assertTrue(requests)
            self.assertEqual(requests[-1], ["tramontel", "tramontel"])


def bytes_in_pipe(reader):
    return struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0"))[0]


class FullOutputTest(unittest.TestCase):
    """The exit path while standard output is a pipe that is full and not
    read: the program must still end, at once and with status 0."""

    EXIT_BOUND_SECONDS = 3.0  # a second is the goal; slow sanitizer builds

    def start_with_full_output(self, x):
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        process = subprocess.Popen([PROBE, FONT], env=x.env(), stdin=subprocess.DEVNULL,
                                   stdout=writer, stderr=writer)
        os.close(writer)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        seen = b""
        deadline = time.monotonic() + 30
        while b"first frame\n" not in seen:
            self.assertLess(time.monotonic(), deadline, "no first frame: %r" % seen)
            if select.select([reader], [], [], 0.1)[0]:
                seen += os.read(reader, 4096)
        window = x.wait_for_window("Tramontel")
        # From here on nobody reads: "f" prints more than the pipe holds.
        x.key(window, "f")
        # Full: well filled, and no longer growing although 400 kB are on
        # their way.
        capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
        deadline = time.monotonic() + 30
        held = -1
        while held != bytes_in_pipe(reader) or held < capacity // 2:
            self.assertLess(time.monotonic(), deadline, "the pipe did not fill")
            held = bytes_in_pipe(reader)
            time.sleep(0.3)
        return process, window

    def test_escape_and_sigterm_end_it_within_a_second(self):
        for how in ["Escape", "SIGTERM"]:
            with self.subTest(how), XvfbSession() as x:
                process, window = self.start_with_full_output(x)
                started = time.monotonic()
                if how == "Escape":
                    x.key(window, "Escape")
                else:
                    process.send_signal(signal.SIGTERM)
                try:
                    status = process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail("the program did not end")
                self.assertLess(time.monotonic() - started, self.EXIT_BOUND_SECONDS)
                self.assertEqual(status, 0)


class HeadlessTest(unittest.TestCase):
    def test_runs_without_display_and_sigterm_ends_it(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        with RunningProgram([PROBE, FONT], env=env) as program:
            program.wait_for_line(lambda line: line.startswith("No display available"))
            program.wait_for_line("setup 320 220")
            program.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait_for_exit(), 0)
            self.assertEqual(exit_lines(program), EXIT_PATH)

    def test_unreachable_display_counts_as_none(self):
        env = dict(os.environ, DISPLAY=":999")
        with RunningProgram([PROBE, FONT], env=env) as program:
            program.wait_for_line(lambda line: line.startswith("No display available"))
            program.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait_for_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
