"""Runs a program under test and follows its standard output line by line.

Usage:
    with RunningProgram([path, arg], env=env) as program:
        program.wait_for_line("setup 320 220")
        program.send_signal(signal.SIGTERM)
        assert program.wait_for_exit() == 0
        print(program.lines)
"""

import queue
import signal
import subprocess
import threading
import time

import jack_bench


class RunningProgram:
    def __init__(self, command, env=None, cwd=None):
        self.command = [str(part) for part in command]
        self.env = env
        self.cwd = cwd
        self.process = None
        self.lines = []
        self._queue = queue.Queue()
        self._reader = None

    def __enter__(self):
        # The program may open JACK clients: they stay in this process's own
        # /dev/shm, whatever happens to the program.
        jack_bench.isolate_jack_files()
        self.process = subprocess.Popen(
            self.command, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def __exit__(self, *exc):
        # Ended through its exit path first (killed only when that takes
        # long): a killed JACK client is noticed by a synchronous server only
        # after its timeout (about 5 s per client), which holds up every
        # client after it.
        jack_bench._stop(self.process)
        self._reader.join(timeout=5)
        self.process.stdout.close()
        return False

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _drain(self, timeout):
        try:
            line = self._queue.get(timeout=timeout)
        except queue.Empty:
            return False
        if line is None:
            self._queue.put(None)
            return None
        self.lines.append(line)
        return True

    def wait_for_line(self, predicate, timeout=15):
        """Waits for a line equal to `predicate` (a string) or for which
        `predicate` (a callable) is true, among all lines seen so far."""
        test = predicate if callable(predicate) else (lambda line: line == predicate)
        for line in self.lines:
            if test(line):
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self._drain(min(0.1, max(deadline - time.monotonic(), 0.001)))
            if got is None:
                break
            if got and test(self.lines[-1]):
                return self.lines[-1]
        raise AssertionError("no line matching %r; output so far:\n%s"
                             % (predicate, "\n".join(self.lines)))

    def send_signal(self, number=signal.SIGTERM):
        self.process.send_signal(number)

    def wait_for_exit(self, timeout=15):
        status = self.process.wait(timeout=timeout)
        self._reader.join(timeout=5)
        while self._drain(0.01):
            pass
        return status
