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
"""

import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import liblo

from jack_bench import JackServer, MidiSource
from program_runner import RunningProgram
from xvfb import XvfbSession

BUNDLE = os.environ.get("TRAMONTEL_BUNDLE", "")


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


class OscPeer:
    def __init__(self, port=0):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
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


def midi_datagram(channel, note, value):
    """The 48 bytes of "/midi" channel, note, value in an immediate bundle."""
    import struct
    return (b"#bundle\0" + struct.pack(">Q", 1) + struct.pack(">i", 28)
            + b"/midi\0\0\0,iif\0\0\0\0"
            + struct.pack(">iif", channel, note, value))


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


def settings(channel=1, host="localhost", port=1122):
    return "MIDI_CHANNEL:%s\nOSC_HOST:%s\nOSC_PORT:%s\n" % (channel, host, port)


def is_green(pixel):
    return pixel[1] > 150 and pixel[0] < 80 and pixel[2] < 80


class ProgramTest(unittest.TestCase):
    """Starts the program from a private bundle, with or without JACK."""

    use_jack = True

    def start(self, settings_text, sources=(), command_prefix=(), before_start=None):
        """Starts the program; `command_prefix` goes in front of its path (for
        example to run it as another user), `before_start(bundle)` may change
        the private bundle first."""
        self.bundle = Bundle(settings_text)
        self.addCleanup(self.bundle.remove)
        self.x = XvfbSession().__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        env = self.x.env()
        self.sources = []
        if self.use_jack:
            self.jack = JackServer().start()
            self.addCleanup(self.jack.stop)
            env = self.x.env(self.jack.env)
            for name in sources:
                source = MidiSource(name)
                self.addCleanup(source.close)
                self.sources.append(source)
        if before_start is not None:
            before_start(self.bundle)
        self.program = RunningProgram(list(command_prefix) + [self.bundle.program], env=env,
                                      cwd="/").__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line(lambda line: line.startswith(("READ config", "ERROR reading")))
        self.window = self.x.wait_for_window("Tramontel")
        self.x.xdotool("windowmove", "--sync", self.window, 0, 0)
        time.sleep(0.3)  # a few frames

    def start_bridge(self, channel=0, host="localhost", peer_port=0,
                     sources=("nanoKONTROL2",)):
        """Starts the program bridging the virtual `sources` to a new OscPeer
        (on `peer_port`, or any free port) and waits until the program's two
        inputs, the registry's and the converter's, read the last source.
        Returns the peer and that source."""
        peer = OscPeer(peer_port)
        self.addCleanup(peer.close)
        self.start(settings(channel=channel, host=host, port=peer.port), sources=sources)
        self.sources[-1].wait_connected(2)
        return peer, self.sources[-1]

    def shot(self):
        return self.x.screenshot(self.window)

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
        return self.program.wait_for_exit()


