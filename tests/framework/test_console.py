"""The console against standard output that nobody reads, for real: a probe
program prints from two threads into a pipe or a terminal that does not take
its text, and must keep running, stop on SIGTERM, and report what it dropped
once its output flows again."""

import os
import pty
import re
import resource
import signal
import subprocess
import tempfile
import threading
import time
import unittest

PROBE = os.environ["CONSOLE_PROBE"]

# Small enough that the queue fills within a second of a blocked output.
CAPACITY = 64 * 1024
PAUSE_MICROS = 100
# Far more than the queue, a pipe's buffer and a terminal's together hold.
LINES_TO_BLOCK = 8000
# SIGTERM must end the program within a second; this bound only keeps slow
# sanitizer builds from failing it.
EXIT_BOUND_SECONDS = 3.0

LINE = re.compile(r"^([AB]) (\d{8}) (printf|stderr|cout|cerr) \.+$")
REPORT = re.compile(
    r"^Console: (\d+) lines? (?:was|were) dropped while standard output was blocked$")


def wait_until(condition, timeout=60, message="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + message)


class Collector:
    """Reads a descriptor on a thread of its own once started."""

    def __init__(self, descriptor):
        self.descriptor = descriptor
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def _run(self):
        while True:
            try:
                chunk = os.read(self.descriptor, 65536)
            except OSError:  # EIO: the terminal's other side is closed
                break
            if not chunk:
                break
            with self.lock:
                self.data += chunk

    def lines(self):
        with self.lock:
            text = bytes(self.data).decode("ascii", "replace")
        return text.replace("\r", "").split("\n")[:-1]

    def finish(self):
        self.thread.join(timeout=30)
        os.close(self.descriptor)


class BlockedOutput:
    """Standard output and error of the probe that take no text until
    resume(). `kind`: "pipe" (nobody reads it), "terminal" (a pseudo-terminal
    nobody reads), "paused terminal" (read, but stopped with Ctrl+S)."""

    def __init__(self, kind):
        self.kind = kind
        if kind == "pipe":
            self.ours, self.theirs = os.pipe()
        else:
            self.ours, self.theirs = pty.openpty()
        self.collector = Collector(self.ours)
        if kind == "paused terminal":
            os.write(self.ours, b"\x13")  # Ctrl+S: the terminal stops output
            self.collector.start()

    def resume(self):
        if self.kind == "paused terminal":
            os.write(self.ours, b"\x11")  # Ctrl+Q
        else:
            self.collector.start()


class FloodingProbe:
    """The probe in flood mode, printing into `descriptor` (closed here)."""

    def __init__(self, test, descriptor):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.progress_path = os.path.join(folder.name, "progress")
        self.process = subprocess.Popen(
            [PROBE, "flood", self.progress_path, str(CAPACITY), str(PAUSE_MICROS)],
            stdin=subprocess.DEVNULL, stdout=descriptor, stderr=descriptor)
        os.close(descriptor)
        test.addCleanup(self._kill)

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def progress(self):
        try:
            with open(self.progress_path) as file:
                return int(file.read() or 0)
        except (OSError, ValueError):
            return 0

    def wait_until_blocked(self, test):
        wait_until(lambda: self.progress() >= LINES_TO_BLOCK, message="lines printed")
        # Still printing, although its output has long been full.
        before = self.progress()
        wait_until(lambda: self.progress() > before + 100, timeout=10, message="progress")
        test.assertIsNone(self.process.poll())

    def stop(self, test):
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            test.fail("SIGTERM did not end the program")
        test.assertLess(time.monotonic() - started, EXIT_BOUND_SECONDS)
        test.assertEqual(status, 0)


OUTPUTS = ["pipe", "terminal", "paused terminal"]


class BlockedOutputTest(unittest.TestCase):
    def test_keeps_running_and_sigterm_ends_it(self):
        for kind in OUTPUTS:
            with self.subTest(kind):
                output = BlockedOutput(kind)
                probe = FloodingProbe(self, output.theirs)
                probe.wait_until_blocked(self)
                probe.stop(self)
                os.close(output.ours)

    def test_output_resumes_with_one_report_and_whole_lines(self):
        for kind in OUTPUTS:
            with self.subTest(kind):
                output = BlockedOutput(kind)
                probe = FloodingProbe(self, output.theirs)
                probe.wait_until_blocked(self)
                output.resume()

                def lines_after_report():
                    lines = output.collector.lines()
                    reports = [i for i, line in enumerate(lines) if REPORT.match(line)]
                    return len(lines) - reports[0] if reports else 0
                wait_until(lambda: lines_after_report() > 2000, message="report and lines")
                probe.stop(self)
                output.collector.finish()
                self.check_lines(output.collector.lines())

    def check_lines(self, lines):
        self.assertEqual(lines[-1], "stopped")
        reports = [int(REPORT.match(line).group(1)) for line in lines if REPORT.match(line)]
        self.assertEqual(len(reports), 1, "one report of dropped lines")
        numbers = {"A": [], "B": []}
        for line in lines[:-1]:
            if REPORT.match(line):
                continue
            match = LINE.match(line)
            self.assertTrue(match and len(line) == 79, "not a whole line: %r" % line)
            numbers[match.group(1)].append(int(match.group(2)))
            if match.group(1) == "B":
                # B's way of printing follows its number: printf, standard
                # error, std::cout, std::cerr.
                self.assertEqual(match.group(3), ["printf", "stderr", "cout", "cerr"][
                    int(match.group(2)) % 4])
        missing = 0
        for thread, seen in numbers.items():
            self.assertEqual(seen, sorted(set(seen)), "order of thread " + thread)
            missing += seen[-1] + 1 - len(seen)
        # Every line that did not come out is counted in the report.
        self.assertEqual(missing, reports[0])


class FailingOutputTest(unittest.TestCase):
    def test_reader_gone_neither_kills_nor_stops_the_program(self):
        reader, writer = os.pipe()
        os.close(reader)
        probe = FloodingProbe(self, writer)
        wait_until(lambda: probe.progress() >= 2000, message="lines printed")
        before = probe.progress()
        wait_until(lambda: probe.progress() > before + 100, timeout=10, message="progress")
        # Not killed by SIGPIPE: the signal ends it the usual way.
        probe.stop(self)

    def test_abort_still_writes_the_lines_before_it(self):
        result = subprocess.run(
            [PROBE, "abort"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=30, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.assertEqual(result.returncode, -signal.SIGABRT)
        self.assertIn("last line on standard output\n", result.stdout)
        self.assertIn("last line on standard error\n", result.stderr)


class ClosedDescriptorTest(unittest.TestCase):
    """Started with standard input, output or error closed, the program must
    not print into the file that takes the descriptor next."""

    def test_console_text_never_reaches_a_file_opened_later(self):
        for closed in (0, 1, 2):
            with self.subTest(closed=closed), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "file")
                result = subprocess.run(
                    [PROBE, "descriptors", path], capture_output=True, text=True, timeout=30,
                    preexec_fn=lambda: os.close(closed))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path) as file:
                    self.assertRegex(file.read(), r"^fd ([3-9]|\d\d+)\n$")
                if closed != 1:
                    self.assertIn("console line after the file was opened", result.stdout)
                if closed != 2:
                    self.assertIn("console line after the file was opened", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
