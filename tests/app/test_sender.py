"""The OSC sender of the running program: a host name looked up while a
name server is slow or never answers, a name that resolves only later, and
messages that cannot be sent.

The program runs in a mount namespace of its own whose /etc/resolv.conf
names a name server of the test's (FakeNameServer), so that only the
program's lookups meet it."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (CREDIT, LAST, MARKER, OscPeer, ProgramTest, is_green,  # noqa: E402
                         midi_datagram, numbered_note, settings, text_extent)
from program_runner import RunningProgram  # noqa: E402

# Baseline of the window's small orange line, that the OSC host does not
# resolve, and the size of its font.
PROBLEM, PROBLEM_SIZE = 213, 10
UNRESOLVED = "ofxOscSender: host \"%s\" does not resolve; sending to 0.0.0.0 port %d"
# How long an end (Escape, SIGTERM) may take while a lookup hangs (for 30 s,
# see FakeNameServer).
END_WITHIN = 2


class FakeNameServer:
    """A DNS server on a loopback address of its own (port 53), for the
    program alone. It notes every query in `queries` (time, name, type) and
    answers as `answer` says at that moment: None never answers (a name
    server that is not there, a network not up), "nxdomain" says that the
    name does not exist, an IPv4 address as text answers with that address
    (and with no IPv6 address)."""

    _count = 0

    def __init__(self, answer=None):
        FakeNameServer._count += 1
        self.address = "127.53.%d.%d" % (os.getpid() % 250 + 1, FakeNameServer._count % 250 + 1)
        self.answer = answer
        self.queries = []
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((self.address, 53))
        self._socket.settimeout(0.2)
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        self.folder = tempfile.mkdtemp(prefix="tramontel-dns-")
        self.resolv_conf = os.path.join(self.folder, "resolv.conf")
        with open(self.resolv_conf, "w") as conf:
            # A lookup that meets no answer waits 30 s, time enough for a
            # sanitizer build to show what it does meanwhile.
            conf.write("nameserver %s\noptions timeout:30 attempts:1\n" % self.address)

    def command_prefix(self):
        """Runs a command in a mount namespace of its own whose
        /etc/resolv.conf is this server's."""
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"', "sh",
                self.resolv_conf]

    def lookups(self, name):
        """Times of the A queries for `name` so far."""
        return [when for when, asked, kind in list(self.queries) if asked == name and kind == 1]

    def wait_for_lookups(self, name, count, timeout):
        """Waits until `count` A queries for `name` have come; returns their
        times, or fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while len(self.lookups(name)) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%d lookups of %s within %s s, not %d: %s" % (
                    len(self.lookups(name)), name, timeout, count, self.queries))
            time.sleep(0.05)
        return self.lookups(name)

    def _serve(self):
        while self._running:
            try:
                query, client = self._socket.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            parsed = self._question(query)
            if parsed is None:
                continue
            name, kind, question_end = parsed
            self.queries.append((time.monotonic(), name, kind))
            answer = self.answer
            if answer is None:
                continue
            flags = 0x8180 | (3 if answer == "nxdomain" else 0)  # a response, recursion
            records = b""
            if answer != "nxdomain" and kind == 1:
                records = (struct.pack(">HHHIH", 0xC00C, 1, 1, 0, 4)
                           + socket.inet_aton(answer))
            header = struct.pack(">HHHHHH", struct.unpack(">H", query[:2])[0], flags, 1,
                                 1 if records else 0, 0, 0)
            self._socket.sendto(header + query[12:question_end] + records, client)

    @staticmethod
    def _question(query):
        """The name, type and end offset of a query's one question."""
        labels, offset = [], 12
        try:
            while query[offset]:
                length = query[offset]
                labels.append(query[offset + 1:offset + 1 + length].decode("ascii", "replace"))
                offset += 1 + length
            kind, = struct.unpack(">H", query[offset + 1:offset + 3])
        except (IndexError, struct.error):
            return None
        return ".".join(labels), kind, offset + 5

    def close(self):
        self._running = False
        self._socket.close()
        self._thread.join(timeout=5)
        os.remove(self.resolv_conf)
        os.rmdir(self.folder)


class SenderTest(ProgramTest):
    def name_server(self, answer=None):
        server = FakeNameServer(answer)
        self.addCleanup(server.close)
        return server

    def launch_with(self, server, settings_text, sources=()):
        """Starts the program with `server` as its name server and waits for
        its settings line and its window, not for anything drawn in it."""
        env = self.prepare(settings_text, sources)
        self.program = RunningProgram(server.command_prefix() + [self.bundle.program],
                                      env=env, cwd="/").__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line(lambda line: line.startswith("READ config"))
        self.window = self.x.wait_for_window("Tramontel")

    def end_within(self, how, seconds):
        """Ends the program by Escape or SIGTERM; fails unless it is gone
        within `seconds`."""
        if how == "Escape":
            self.x.key(self.window, "Escape")
        else:
            self.program.send_signal(signal.SIGTERM)
        begun = time.monotonic()
        try:
            status = self.program.wait_for_exit(timeout=30)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end") from None
        self.assertEqual(status, 0, "\n".join(self.program.lines[-60:]))
        self.assertLess(time.monotonic() - begun, seconds,
                        "%s took %.1f s to end the program" % (how, time.monotonic() - begun))

    def wait_until_drawn(self, baseline, timeout, ascent=14):
        """Waits until the window's line at `baseline` is inked; fails after
        `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while text_extent(self.shot(), baseline, ascent=ascent) is None:
            self.assertLess(time.monotonic(), deadline, "nothing drawn at %d" % baseline)
            time.sleep(0.1)

    @staticmethod
    def problem_shown(shot):
        """Whether `shot` shows the line that the OSC host does not resolve."""
        return text_extent(shot, PROBLEM, ascent=PROBLEM_SIZE, descent=3) is not None


class SlowNameServerTest(SenderTest):
    """A name server that never answers keeps a lookup waiting for the
    resolver's whole timeout (30 s here): meanwhile the window draws, messages
    go to the previous destination and Escape or SIGTERM end the program at
    once."""

    HOST = "never.answers.test"

    def test_a_hanging_lookup_holds_up_neither_the_window_nor_the_end(self):
        cases = [("at start", "Escape"), ("at start", "SIGTERM"),
                 ("by an edit", "Escape"), ("by an edit", "SIGTERM")]
        for when, end in cases:
            with self.subTest(when=when, end=end):
                self.doCleanups()
                server = self.name_server(answer=None)
                peer = OscPeer()
                self.addCleanup(peer.close)
                if when == "at start":
                    self.launch_with(server, settings(channel=0, host=self.HOST, port=peer.port))
                    asked, = server.wait_for_lookups(self.HOST, 1, timeout=10)
                    self.wait_until_drawn(CREDIT, timeout=5)
                else:
                    self.launch_with(server, settings(channel=0, host="127.0.0.1", port=peer.port),
                                     sources=("nanoKONTROL2",))
                    kontrol = self.sources[0]
                    self.wait_until_flowing(kontrol, peer)
                    with open(self.bundle.settings_path, "w") as settings_file:
                        settings_file.write(settings(channel=0, host=self.HOST, port=peer.port))
                    asked, = server.wait_for_lookups(self.HOST, 1, timeout=10)
                    # The previous destination meanwhile, and the window
                    # shows what went there.
                    kontrol.send(numbered_note(300))
                    self.assertEqual(peer.next_datagram(timeout=5), midi_datagram(1, 44, 2 / 127))
                    self.wait_for_shot(lambda shot: self.assert_line_shows(
                        shot, LAST, "/midi 1 44 0.015748"), timeout=5)
                self.assertLess(time.monotonic() - asked, 25, "the check came too late to mean anything")
                self.end_within(end, END_WITHIN)


class LateNameTest(SenderTest):
    """A host name that does not resolve at start (the network is not up
    yet) is looked up again in the background, after pauses that grow, and
    at once when the settings file is saved or touched; once it resolves,
    messages go there and the window's warning goes."""

    HOST = "late.host.test"
    # The peer listens on this address only: messages sent to 0.0.0.0 (the
    # address of a name that does not resolve) reach 127.0.0.1, not it.
    ADDRESS = "127.0.0.2"

    def test_a_name_that_resolves_later_is_used(self):
        cases = [  # what makes it looked up again, lookups before it resolves
            ("the pause", 1),
            ("a touch of the settings file", 3),
            ("the save key", 3),
        ]
        for trigger, failures in cases:
            with self.subTest(trigger=trigger):
                self.doCleanups()
                server = self.name_server(answer="nxdomain")
                peer = OscPeer(address=self.ADDRESS)
                self.addCleanup(peer.close)
                self.launch_with(server, settings(channel=0, host=self.HOST, port=peer.port),
                                 sources=("nanoKONTROL2",))
                self.program.wait_for_line(UNRESOLVED % (self.HOST, peer.port))
                self.wait_for_shot(lambda shot: self.assertTrue(self.problem_shown(shot)))
                times = server.wait_for_lookups(self.HOST, failures, timeout=30)
                pauses = [later - earlier for earlier, later in zip(times, times[1:])]
                # The pause grows, from a few seconds.
                for shorter, longer in zip(pauses, pauses[1:]):
                    self.assertGreater(longer, 1.5 * shorter, pauses)
                self.assertTrue(all(pause > 1 for pause in pauses), pauses)

                server.answer = self.ADDRESS
                if trigger == "a touch of the settings file":
                    os.utime(self.bundle.settings_path)
                elif trigger == "the save key":
                    self.x.key(self.window, "s")
                # The next pause is at least twice the last one: the touch or
                # the save must bring the lookup well before its end.
                within = 0.5 * 2 * pauses[-1] if pauses else 10
                server.wait_for_lookups(self.HOST, failures + 1, timeout=within)
                self.program.wait_for_line(
                    "TramontelConverter: OSC host [%s] resolves now; sending to %s:%d"
                    % (self.HOST, self.ADDRESS, peer.port))
                self.wait_for_shot(lambda shot: self.assertFalse(self.problem_shown(shot)))
                self.sources[0].send(bytes([0x90, 60, 100]))
                self.assertEqual(peer.next_datagram(timeout=5), midi_datagram(1, 60, 100 / 127))
                self.end_within("Escape", END_WITHIN)


class NotSentTest(SenderTest):
    """A message that did not go out is neither shown nor printed as sent:
    one console line says why, and the window keeps the last message sent,
    its marker dark. (A system-exclusive message too large for a datagram
    is the third such case; JACK cannot carry one that large here, so the
    converter's tests check it.)"""

    def test_what_is_not_sent_is_said_and_not_shown(self):
        cases = [  # name, answer of the name server, OSC_HOST, OSC_PORT, reason
            ("no socket", None, "127.0.0.1", 70000, "no OSC destination"),
            ("the host is being looked up", None, "never.answers.test", 9, "looking up the OSC host"),
        ]
        for name, answer, host, port, reason in cases:
            with self.subTest(name):
                self.doCleanups()
                server = self.name_server(answer)
                self.launch_with(server, settings(channel=0, host=host, port=port),
                                 sources=("nanoKONTROL2",))
                self.wait_for_first_frame()
                kontrol = self.sources[0]
                kontrol.wait_connected(1)
                self.wait_until_shown(LAST, "/no messages yet")

                kontrol.send(bytes([0x90, 60, 100]), bytes([0xB0, 7, 0]))
                for text in ("note[60] = [100] prog[0.79] >> OSC not sent [/midi 1 60 0.787402]",
                             "note[7] = [0] prog[0.00] >> OSC not sent [/midi 1 7 0.000000]"):
                    self.program.wait_for_line("MIDI IN ch[1] %s: %s" % (text, reason))
                # The window keeps what it showed, without a marker.
                for _shot in range(8):
                    shot = self.shot()
                    self.assertFalse(is_green(shot.pixel(*MARKER)))
                    self.assert_line_shows(shot, LAST, "/no messages yet")
                    time.sleep(0.05)
                self.assertEqual([l for l in self.program.lines if ">> OSC [" in l], [])
                self.end_within("Escape", END_WITHIN)


if __name__ == "__main__":
    unittest.main(verbosity=2)
