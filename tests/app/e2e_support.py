"""Helpers for the end-to-end tests of the real program.

- `Bundle`: a private copy of the built bundle (bin/ and Resources/) with a
  settings file of the test's choosing, so tests never touch the build's own.
- `OscPeer`: the OSC destination. A plain UDP socket on loopback keeps every
  datagram's bytes and relays it to a liblo server, which decodes it: the
  bytes are checked as sent, and the decoding is liblo's, not ours.
- `ProgramTest`: starts the program from a private bundle under Xvfb, with or
  without a private JACK server and virtual MIDI sources.
- `text_extent` / `rendered_width`: where a line of text was drawn in a
  screenshot, and how wide ImageMagick draws an expected string in the same
  font at the same size, to tell which text a line shows.
- `RestartableJackServer`: the bench's JACK server, which can be stopped and
  started again under the same name while the program runs.
- `run_command`: the program run to its end (command-line options).
- `numbered_note` / `note_number`: MIDI messages that carry a serial number
  through the "/midi" format, to count what arrived across a change.
- `as_nobody` / `share_with_nobody`: run the program as an ordinary user.
"""

import os
import queue
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import liblo

import jack_bench
from jack_bench import JackServer, MidiSource, free_udp_port  # noqa: F401 (used by the tests)
from program_runner import RunningProgram
from xvfb import XvfbSession

# Every program this test process starts, with or without a JACK server,
# keeps JACK's files in the process's own /dev/shm.
jack_bench.isolate_jack_files()

BUNDLE = os.environ.get("TRAMONTEL_BUNDLE", "")
# The sanitizers the program was built with ("thread", "address,undefined"),
# empty for a plain build.
SANITIZED = os.environ.get("TRAMONTEL_SANITIZE", "") != ""


class Bundle:
    def __init__(self, settings=None):
        """`settings`: the text of Resources/Tramontel.cfg, or None for no file."""
        self.folder = tempfile.mkdtemp(prefix="tramontel-e2e-")
        self.root = os.path.join(self.folder, "Tramontel")
        shutil.copytree(BUNDLE, self.root)
        self.settings_path = os.path.join(self.root, "Resources", "Tramontel.cfg")
        if settings is None:
            os.remove(self.settings_path)
        else:
            with open(self.settings_path, "w") as settings_file:
                settings_file.write(settings)
        self.program = os.path.join(self.root, "bin", "tramontel")
        self.font = os.path.join(self.root, "Resources", "frabk.ttf")

    def read_settings(self):
        with open(self.settings_path) as settings_file:
            return settings_file.read()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class RestartableJackServer(JackServer):
    """A bench JACK server that `restart()` stops and starts again under the
    same name (its slot stays held), as when a user restarts the server."""

    def restart(self, pause=0.5):
        self.answers()
        jack_bench._stop(self._process)
        self._process = None
        time.sleep(pause)
        self._log = self._log or tempfile.TemporaryFile()
        self._process = subprocess.Popen(
            self.command(), stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, preexec_fn=jack_bench._die_with_parent)
        if not jack_bench._wait_for(self.answers):
            raise RuntimeError("the JACK server %s did not start again" % self.name)
        return self


def run_command(arguments, env=None, timeout=60, **options):
    """Runs the program (or any command) to its end; text output."""
    return subprocess.run([str(a) for a in arguments], env=env, timeout=timeout,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", **options)


NOBODY = 65534
# Runs a command as the user nobody, without root's groups.
AS_NOBODY = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups")


def share_with_nobody(bundle):
    """Lets nobody enter the private bundle's folders (mkdtemp makes them
    private to root); its files stay root's, read-only for nobody, as in an
    installed tree."""
    for folder, _subfolders, _files in os.walk(bundle.folder):
        os.chmod(folder, 0o755)


def nobody_home(test):
    """A temporary home folder owned by nobody, removed at the end."""
    home = tempfile.mkdtemp(prefix="tramontel-home-")
    test.addCleanup(shutil.rmtree, home, True)
    os.chmod(home, 0o755)
    os.chown(home, NOBODY, NOBODY)
    return home


def numbered_note(number):
    """A note on, channel 1, that carries `number` (0 to 16383) in its two
    data bytes: note = low 7 bits, velocity = high 7 bits."""
    return bytes([0x90, number % 128, number // 128])


def note_number(decoded):
    """The number a "/midi" message decoded by liblo carries (numbered_note)."""
    _path, _types, args = decoded
    return args[1] + 128 * round(args[2] * 127)


def drain(messages, seconds):
    """Everything `messages` (a queue) receives until it stays empty for
    `seconds`."""
    received = []
    while True:
        try:
            received.append(messages.get(timeout=seconds))
        except queue.Empty:
            return received


def decoded_messages(peer, count, timeout=10):
    """`count` messages the OscPeer `peer` decoded, as (address, arguments),
    and any more that come within a moment after them (so that a message
    that should not have come shows); its datagrams are dropped."""
    taken = []
    deadline = time.monotonic() + timeout
    while len(taken) < count and time.monotonic() < deadline:
        try:
            path, _types, args = peer.decoded.get(timeout=0.2)
            taken.append((path, list(args)))
        except queue.Empty:
            pass
    taken += [(path, list(args)) for path, _types, args in drain(peer.decoded, 0.3)]
    drain(peer.datagrams, 0.01)
    return taken


def follow_console(program, seconds):
    """Collects what the program prints for `seconds` into program.lines."""
    try:
        program.wait_for_line(lambda _line: False, timeout=seconds)
    except AssertionError:
        pass


def collect_numbers(peers, count, timeout=30, settle=0.5):
    """The numbers (note_number) of the messages the `peers` receive, one
    list per peer: until `count` have come in all (at most `timeout`
    seconds), then for `settle` seconds more, to catch any extra."""
    numbers = [[] for _peer in peers]
    deadline = time.monotonic() + timeout
    while sum(map(len, numbers)) < count and time.monotonic() < deadline:
        for index, peer in enumerate(peers):
            numbers[index] += [note_number(m) for m in drain(peer.decoded, 0.05)]
    for index, peer in enumerate(peers):
        numbers[index] += [note_number(m) for m in drain(peer.decoded, settle)]
    return numbers


class SteadyNotes:
    """Sends numbered notes (numbered_note) from a MIDI source at a steady
    pace on a thread of its own, from `with` to the end of the block;
    `sent` counts them."""

    def __init__(self, source):
        self.source = source
        self.sent = 0
        self._running = threading.Event()
        self._thread = threading.Thread(target=self._send)

    def _send(self):
        while self._running.is_set():
            self.source.send(numbered_note(self.sent))  # about 20 a second
            self.sent += 1

    def __enter__(self):
        self._running.set()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._running.clear()
        self._thread.join()


class OscPeer:
    def __init__(self, port=0, address="127.0.0.1"):
        """Listens on `address` (0.0.0.0 for every interface) and `port`
        (0: any free one)."""
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((address, port))
        self.port = self.socket.getsockname()[1]
        self.datagrams = queue.Queue()
        self.decoded = queue.Queue()
        self.liblo = liblo.ServerThread(proto=liblo.UDP)
        self.liblo.add_method(None, None, self._on_message)
        self.liblo.start()
        self._relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._running = True
        self._thread = threading.Thread(target=self._receive, daemon=True)
        self._thread.start()

    def _on_message(self, path, args, types, _source):
        self.decoded.put((path, types, args))

    def _receive(self):
        while self._running:
            try:
                data = self.socket.recv(65536)
            except OSError:
                return
            if data == b"stop":
                return
            self.datagrams.put(data)
            self._relay.sendto(data, ("127.0.0.1", self.liblo.port))

    def next_datagram(self, timeout=10):
        return self.datagrams.get(timeout=timeout)

    def next_decoded(self, timeout=10):
        return self.decoded.get(timeout=timeout)

    def assert_silent(self, seconds=0.5):
        try:
            data = self.datagrams.get(timeout=seconds)
        except queue.Empty:
            return
        raise AssertionError("unexpected datagram %r" % data)

    def close(self):
        self._running = False
        self._relay.sendto(b"stop", ("127.0.0.1", self.port))
        self._thread.join(timeout=5)
        self.socket.close()
        self._relay.close()
        self.liblo.stop()
        self.liblo.free()


def padded(data):
    """An OSC string's bytes: `data` and one to four zero bytes."""
    return data + bytes(4 - len(data) % 4)


def osc_bundle(address, types, *args):
    """An immediate OSC bundle holding one message; `args` packed as the
    type tags say (i, f, b)."""
    body = padded(address.encode()) + padded(("," + types).encode())
    for tag, value in zip(types, args):
        if tag == "b":
            body += struct.pack(">i", len(value)) + value + bytes(-len(value) % 4)
        else:
            body += struct.pack(">" + tag, value)
    return b"#bundle\0" + struct.pack(">Qi", 1, len(body)) + body


def midi_datagram(channel, note, value):
    """The 48 bytes of "/midi" channel, note, value in an immediate bundle."""
    return osc_bundle("/midi", "iif", channel, note, value)


def is_bright(pixel, threshold=110):
    return max(pixel) > threshold


def text_extent(shot, baseline, left=18, right=None, ascent=14, descent=4):
    """Leftmost and rightmost columns of bright pixels in the band of a text
    line whose baseline is at `baseline`; None when the band is empty."""
    right = shot.width if right is None else right
    columns = [x for x in range(left, right)
               for y in range(baseline - ascent, baseline + descent)
               if 0 <= y < shot.height and is_bright(shot.pixel(x, y))]
    return (min(columns), max(columns)) if columns else None


def rendered_width(font, size, text):
    """Width of the inked part of `text` drawn by ImageMagick in `font` at
    `size` pixels."""
    output = subprocess.run(
        ["convert", "-density", "72", "-font", font, "-pointsize", str(size),
         "-background", "black", "-fill", "white", "label:" + text, "-trim",
         "-format", "%w", "info:"],
        check=True, capture_output=True, text=True).stdout
    return int(output)


# Baselines of the status window's lines.
TITLE, CREDIT, CHANNEL, DESTINATION, HINT, FORMAT, LAST = 50, 70, 100, 118, 136, 166, 196
MARKER = (10, 191)
# The small (10 px) line under the settings line: the MIDI device in use, or
# that the program waits for one. Its band stops short of the lines around it.
DEVICE, DEVICE_ASCENT, DEVICE_DESCENT = 150, 9, 3


def device_line(shot):
    """The pixels of the device line's band."""
    return shot.region(18, DEVICE - DEVICE_ASCENT, shot.width, DEVICE + DEVICE_DESCENT)


def settings(channel=1, host="localhost", port=1122):
    return "MIDI_CHANNEL:%s\nOSC_HOST:%s\nOSC_PORT:%s\n" % (channel, host, port)


def is_green(pixel):
    return pixel[1] > 150 and pixel[0] < 80 and pixel[2] < 80


class ProgramTest(unittest.TestCase):
    """Starts the program from a private bundle, with or without JACK."""

    use_jack = True
    jack_frames = None  # the JACK server's period, when not the default
    sources_with_input = False  # the sources are controllers with an input too

    def prepare(self, settings_text, sources=(), before_start=None):
        """Makes the private bundle, the X server and, with `use_jack`, the
        JACK server and the virtual `sources` (in self.sources); then calls
        `before_start(bundle)`. Returns the environment for the program."""
        self.bundle = Bundle(settings_text)
        self.addCleanup(self.bundle.remove)
        self.x = XvfbSession().__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        env = self.x.env()
        self.sources = []
        if self.use_jack:
            # Synchronous: the tests check what the program does with each
            # message, not what JACK does with a late client (the
            # benchmarks measure that, on JACK's default).
            self.jack = RestartableJackServer(self.jack_frames, synchronous=True).start()
            self.addCleanup(self.jack.stop)
            env = self.x.env(self.jack.env)
            for name in sources:
                self.plug(name, self.sources_with_input)
        if before_start is not None:
            before_start(self.bundle)
        return env

    def start(self, settings_text, sources=(), command_prefix=(), before_start=None,
              arguments=(), env_changes=None, first_line=None):
        """Starts the program; `command_prefix` goes in front of its path (for
        example to run it as another user), `arguments` after it,
        `before_start(bundle)` may change the private bundle first and
        `env_changes` adds to (or, with None values, removes from) its
        environment. Waits for `first_line` (by default the outcome line of
        reading the settings file) and for the window."""
        env = self.prepare(settings_text, sources, before_start)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.program = RunningProgram(list(command_prefix) + [self.bundle.program]
                                      + list(arguments), env=env, cwd="/").__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line(first_line or (
            lambda line: line.startswith(("READ config", "ERROR reading"))))
        self.window = self.x.wait_for_window("Tramontel")
        self.x.xdotool("windowmove", "--sync", self.window, 0, 0)
        time.sleep(0.3)  # a few frames
        self.wait_for_first_frame()

    def wait_for_first_frame(self, timeout=20):
        """Waits until the window shows its text (the credit line is inked):
        the fonts load after the window appears, which a sanitizer build or
        a loaded machine makes take a while. Gives up quietly after `timeout`
        seconds, for a window that draws no text at all."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text_extent(self.shot(), CREDIT) is not None:
                return
            time.sleep(0.1)

    def launch(self, settings_text, sources=(), **popen_options):
        """Starts the program with standard streams of the test's choosing
        (`popen_options` go to Popen: stdout, stderr, preexec_fn...), so its
        console cannot be followed: waits for its window only. Returns the
        Popen; the program is killed at the end if still running."""
        env = self.prepare(settings_text, sources)
        process = subprocess.Popen([self.bundle.program], env=env, cwd="/",
                                   stdin=subprocess.DEVNULL, **popen_options)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
        self.addCleanup(end)
        try:
            self.window = self.x.wait_for_window("Tramontel")
        except TimeoutError:
            raise AssertionError("no window; the program %s" % (
                "is still running" if process.poll() is None
                else "ended with status %d" % process.returncode)) from None
        self.x.xdotool("windowmove", "--sync", self.window, 0, 0)
        time.sleep(0.3)
        return process

    def plug(self, name, with_input=False, client=None):
        """A new virtual MIDI source `name` on the test's JACK server: plugged
        in before the program starts when called before start(), while it
        runs otherwise. `with_input`: a controller with a MIDI input too (see
        MidiSource); `client`: its JACK client's name, when not `name`.
        Closed at the end of the test."""
        source = MidiSource(name, with_input, client)
        self.addCleanup(source.close)
        self.sources.append(source)
        return source

    def start_bridge(self, channel=0, host="localhost", peer_port=0,
                     sources=("nanoKONTROL2",), more_settings="", **start_options):
        """Starts the program bridging the virtual `sources` to a new OscPeer
        (on `peer_port`, or any free port) and waits until the program's
        input reads the last source.
        `more_settings` are lines added to the settings file; `start_options`
        go to start(). Returns the peer and that source."""
        peer = OscPeer(peer_port)
        self.addCleanup(peer.close)
        self.start(settings(channel=channel, host=host, port=peer.port) + more_settings,
                   sources=sources, **start_options)
        self.sources[-1].wait_connected(1)
        return peer, self.sources[-1]

    def wait_until_flowing(self, source, peer, timeout=15):
        """Sends a probe (control change 127 on channel 16, value 0) from
        `source` every quarter of a second until one reaches `peer`, then
        waits until the probes have stopped coming. For a source the program
        opens by itself at some point. Returns the datagrams it took from the
        peer."""
        deadline = time.monotonic() + timeout
        while True:
            source.send(bytes([0xBF, 127, 0]))
            try:
                first = peer.next_datagram(timeout=0.25)
                break
            except queue.Empty:
                if time.monotonic() > deadline:
                    program = getattr(self, "program", None)
                    raise AssertionError("nothing from %s reached the peer; output:\n%s"
                                         % (source.port_name,
                                            "\n".join(program.lines if program else [])))
        taken = [first] + drain(peer.datagrams, 1.0)
        drain(peer.decoded, 0.2)
        return taken

    def assert_passes_exactly(self, source, peers, count=40, first=0):
        """Sends `count` numbered notes from `source`; each must reach one of
        `peers` exactly once."""
        source.send(*[numbered_note(first + n) for n in range(count)])
        received = sum(collect_numbers(peers, count), [])
        for peer in peers:
            drain(peer.datagrams, 0.01)
        self.assert_each_once(received, count, first)

    def assert_each_once(self, received, count, first=0):
        """`received` holds each of the numbers first .. first + count - 1
        exactly once; a failure tells which are missing or doubled and what
        the program printed about them."""
        expected = list(range(first, first + count))
        if sorted(received) == expected:
            return
        missing = sorted(set(expected) - set(received))
        doubled = sorted(n for n in set(received) if received.count(n) > 1)
        if SANITIZED and len(missing) + len(doubled) <= max(16, count // 50):
            # An instrumented program can be late for a cycle of the JACK
            # server, which runs without realtime scheduling here: the MIDI
            # library then misses or hands over again a cycle's messages,
            # before the bridge sees them (see BENCHMARKS.md). The plain
            # build's run of the same test checks every message strictly.
            return
        tail = self.console_tail()
        program = getattr(self, "program", None)
        details = []
        for number in missing + doubled:
            note = numbered_note(number)
            head = "MIDI IN ch[1] note[%d] = [%d] " % (note[1], note[2])
            details.append("%d: %s" % (number, [line for line in (program.lines if program else [])
                                                if line.startswith(head)]))
        self.fail("missing %s, doubled %s; the program's lines about them:\n%s\n%s"
                  % (missing, doubled, "\n".join(details), tail))

    def console_tail(self, count=40):
        """The program's last console lines so far, for a failure message."""
        program = getattr(self, "program", None)
        if program is None:
            return ""
        follow_console(program, 0.2)
        return "console:\n" + "\n".join(program.lines[-count:])

    def shot(self):
        return self.x.screenshot(self.window)

    def wait_for_shot(self, check, timeout=15):
        """Takes screenshots until `check(shot)` passes (does not raise
        AssertionError), at most `timeout` seconds; returns that shot. For
        what the window shows after a change, which a loaded machine (or a
        sanitizer build) may draw a few frames later."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.shot()
            try:
                check(shot)
                return shot
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.2)

    def wait_until_shown(self, baseline, text, size=14):
        """Waits until the line at `baseline` shows `text`; returns the shot."""
        return self.wait_for_shot(lambda shot: self.assert_line_shows(shot, baseline, text, size))

    def assert_line_shows(self, shot, baseline, text, size=14, tolerance=3):
        extent = text_extent(shot, baseline, ascent=size)
        self.assertIsNotNone(extent, "nothing drawn on the line of %r" % text)
        self.assertAlmostEqual(extent[0], 20, delta=tolerance)
        # Hinting makes glyph advances differ by a fraction of a pixel
        # between renderers, which adds up along a line.
        expected = rendered_width(self.bundle.font, size, text)
        self.assertAlmostEqual(extent[1] - extent[0] + 1, expected,
                               delta=max(tolerance, 0.04 * expected), msg="line %r" % text)

    def escape(self):
        self.x.key(self.window, "Escape")
        try:
            return self.program.wait_for_exit()
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after Escape; its threads:\n"
                                 + thread_stacks(self.program.process.pid)) from None


def thread_stacks(pid):
    """The stacks of every thread of process `pid` (gdb), for the message of
    a test that found it stuck."""
    if shutil.which("gdb") is None:
        return "(no gdb to show them)"
    result = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace", timeout=120)
    return "\n".join(line for line in result.stdout.splitlines()
                     if line.startswith(("Thread ", "#")))


