"""The console and the OSC socket under unusual conditions: a console pipe
nobody reads during a flood, standard output or error closed at the start, a
peer that starts after messages went into the void, the limited broadcast
address, the P form of the channel on the window."""

import os
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (CHANNEL, LAST, OscPeer, ProgramTest, collect_numbers,  # noqa: E402
                         drain, free_udp_port, midi_datagram, numbered_note, settings)

FLOOD = 3000


def is_midi_datagram(data):
    """An immediate bundle of one "/midi" message with int, int, float."""
    return (len(data) == 48 and data.startswith(b"#bundle\0" + bytes(7) + b"\x01")
            and data[20:36] == b"/midi\0\0\0,iif\0\0\0\0")


def numbered_text(number):
    note = numbered_note(number)
    return "/midi 1 %d %f" % (note[1], note[2] / 127)


def closing(*descriptors):
    """A preexec_fn that really closes `descriptors` in the child, so the
    program starts with them free for the first files and sockets it opens."""
    def close():
        for descriptor in descriptors:
            os.close(descriptor)
    return close


def limited_broadcast_reaches_this_machine():
    """Whether the kernel here hands a datagram sent to 255.255.255.255 to a
    socket of this machine bound to 0.0.0.0."""
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        receiver.bind(("0.0.0.0", 0))
        receiver.settimeout(2)
        sender.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sender.sendto(b"probe", ("255.255.255.255", receiver.getsockname()[1]))
        return receiver.recv(16) == b"probe"
    except OSError:
        return False
    finally:
        receiver.close()
        sender.close()


class LaunchedBridgeTest(ProgramTest):
    def launch_bridge(self, **popen_options):
        """A fresh program with standard streams of the test's choosing
        (see launch), bridging a nanoKONTROL2 source to a new peer, once
        messages pass. Returns the peer, the source, the process and the
        datagrams that showed that messages pass."""
        self.doCleanups()
        peer = OscPeer()
        self.addCleanup(peer.close)
        process = self.launch(settings(channel=0, host="127.0.0.1", port=peer.port),
                              sources=("nanoKONTROL2",), **popen_options)
        kontrol = self.sources[0]
        return peer, kontrol, process, self.wait_until_flowing(kontrol, peer)


class UnreadConsoleTest(LaunchedBridgeTest):
    """The console goes into a pipe that nobody reads: it fills within a few
    hundred messages, and neither MIDI nor the window nor the end may wait
    for it."""

    def test_flood_into_a_full_console_pipe(self):
        for ending in ("SIGTERM", "Escape"):
            with self.subTest(ending=ending):
                peer, kontrol, process, _ = self.launch_bridge(stdout=subprocess.PIPE,
                                                               stderr=subprocess.STDOUT)
                self.addCleanup(process.stdout.close)

                kontrol.send(*[numbered_note(n) for n in range(FLOOD)])
                received, = collect_numbers([peer], FLOOD)
                self.assert_each_once(received, FLOOD)
                self.assertIsNone(process.poll())

                # The window goes on: it shows the last message and fills a
                # larger size.
                self.wait_until_shown(LAST, numbered_text(FLOOD - 1))
                self.x.xdotool("windowsize", "--sync", self.window, 400, 300)

                def filled(shot):
                    self.assertEqual((shot.width, shot.height), (400, 300))
                    self.assertAlmostEqual(shot.pixel(390, 1)[2], 50, delta=3)
                self.wait_for_shot(filled)

                if ending == "SIGTERM":
                    process.send_signal(signal.SIGTERM)
                else:
                    self.x.key(self.window, "Escape")
                self.assertEqual(process.wait(timeout=30), 0)


class ClosedStreamsTest(LaunchedBridgeTest):
    """Started with standard output or error closed, the program's first
    files and sockets take their numbers: console text must still not end up
    in the OSC socket, nor in the settings file it saves."""

    def test_console_text_stays_out_of_the_osc_socket(self):
        for closed in ((1,), (2,), (1, 2)):
            with self.subTest(closed=closed):
                peer, kontrol, process, datagrams = self.launch_bridge(
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    preexec_fn=closing(*closed))

                kontrol.send(*[numbered_note(n) for n in range(20)])
                self.x.key(self.window, "x", "s")  # a save prints a line too
                deadline = time.monotonic() + 15
                while "SAVE_TIME:" not in self.bundle.read_settings():
                    self.assertLess(time.monotonic(), deadline, "no save")
                    time.sleep(0.1)
                kontrol.send(*[numbered_note(n) for n in range(20, 40)])
                received, = collect_numbers([peer], 40)
                datagrams += drain(peer.datagrams, 0.5)

                strays = [d for d in datagrams if not is_midi_datagram(d)]
                self.assertEqual(strays, [])
                self.assert_each_once(received, 40)
                saved = self.bundle.read_settings()
                self.assertNotIn("MIDI IN", saved)
                self.assertIn("OSC_PORT:%d\n" % peer.port, saved)

                self.x.key(self.window, "Escape")
                self.assertEqual(process.wait(timeout=30), 0)


class PeerStartsLateTest(ProgramTest):
    """Messages sent while nobody listens leave an error pending on the
    socket (the "port unreachable" of the last one): after an odd number of
    them, the first message to a peer that has started must not pay for it."""

    def test_all_messages_reach_a_peer_that_starts_late(self):
        for lost in (1, 3):
            with self.subTest(lost=lost):
                self.doCleanups()
                port = free_udp_port()
                self.start(settings(channel=0, host="127.0.0.1", port=port),
                           sources=("nanoKONTROL2",))
                kontrol = self.sources[0]
                kontrol.wait_connected(1)
                for number in range(lost):
                    kontrol.send(numbered_note(1000 + number))
                    self.program.wait_for_line(
                        lambda line: line.endswith(">> OSC [%s]" % numbered_text(1000 + number)))
                    time.sleep(0.3)  # the port-unreachable answer comes back
                peer = OscPeer(port)
                self.addCleanup(peer.close)
                for number in range(3):
                    kontrol.send(numbered_note(number))
                    time.sleep(0.3)
                received, = collect_numbers([peer], 3)
                self.assertEqual(received, [0, 1, 2], self.console_tail())
                self.assertEqual(self.escape(), 0)


class BroadcastTest(ProgramTest):
    def test_limited_broadcast_address(self):
        peer = OscPeer(address="0.0.0.0")
        self.addCleanup(peer.close)
        self.start(settings(channel=0, host="255.255.255.255", port=peer.port),
                   sources=("nanoKONTROL2",))
        kontrol = self.sources[0]
        kontrol.wait_connected(1)
        kontrol.send(bytes([0x90, 60, 127]))
        self.program.wait_for_line(lambda line: line.endswith(">> OSC [/midi 1 60 1.000000]"))
        self.assertFalse([line for line in self.program.lines if "unable to connect" in line
                          or "cannot send OSC" in line or "send failed" in line],
                         "\n".join(self.program.lines))
        if limited_broadcast_reaches_this_machine():
            self.assertEqual(peer.next_datagram(), midi_datagram(1, 60, 1.0))
        else:
            # The kernel here keeps the limited broadcast off loopback: only
            # the absence of an error line above can be checked.
            print("limited broadcast does not reach this machine; checked the console only")
        self.assertEqual(self.escape(), 0)


class ChannelOnTheWindowTest(ProgramTest):
    use_jack = False

    def test_prog_form_of_the_channel_shows_as_a_number(self):
        cases = [("P0", "1"), ("P1", "10"), ("P0.5", "5"), ("0", "All"), ("12", "12")]
        for value, shown in cases:
            with self.subTest(value=value):
                self.doCleanups()
                self.start(settings(channel=value))
                self.wait_until_shown(CHANNEL, "MIDI Channel  : " + shown)
                self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
