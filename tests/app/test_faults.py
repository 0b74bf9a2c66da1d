"""Faults the running program must survive: the MIDI server dying, nobody
listening for OSC, a settings folder it may not write, broken settings files,
a stop signal in a flood of messages. It never opens a listening UDP port.
When its display goes away it ends, as X programs do."""

import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (LAST, OscPeer, ProgramTest, midi_datagram,  # noqa: E402
                         settings, text_extent)


def free_udp_port():
    peer = OscPeer()
    port = peer.port
    peer.close()
    return port


def listening_udp_sockets(pid):
    """UDP sockets of process `pid` that are bound but not connected: the ones
    that would take datagrams from anybody."""
    output = subprocess.run(["ss", "-H", "-u", "-a", "-n", "-p"], check=True,
                            capture_output=True, text=True).stdout
    return [line for line in output.splitlines()
            if "pid=%d," % pid in line and line.split()[0] == "UNCONN"]


class MidiFaultsTest(ProgramTest):
    def test_midi_server_dies_while_running(self):
        peer, kontrol = self.start_bridge()
        kontrol.send(bytes([0x90, 60, 100]))
        self.assertEqual(peer.next_datagram(), midi_datagram(1, 60, 100 / 127))

        kontrol.close()
        self.jack.stop()  # the MIDI server goes away under the program
        time.sleep(1)
        self.assertIsNone(self.program.process.poll(), "the program ended with the server")
        # Frames go on: a resized window is filled again.
        self.x.xdotool("windowsize", "--sync", self.window, 400, 300)
        time.sleep(0.3)
        shot = self.shot()
        self.assertEqual((shot.width, shot.height), (400, 300))
        self.assertAlmostEqual(shot.pixel(390, 1)[2], 50, delta=3)
        self.assertIsNotNone(text_extent(shot, LAST))
        self.assertEqual(self.escape(), 0)

    def test_sigterm_during_a_flood(self):
        peer, kontrol = self.start_bridge()
        flooding = threading.Event()
        flooding.set()

        def flood():
            while flooding.is_set():
                try:
                    kontrol.send(*[bytes([0xB0, n % 128, n % 128]) for n in range(200)])
                except RuntimeError:
                    return  # the source outlived its readers

        sender = threading.Thread(target=flood)
        sender.start()
        try:
            peer.next_datagram()
            time.sleep(0.3)
            self.program.send_signal(signal.SIGTERM)
            self.assertEqual(self.program.wait_for_exit(), 0)
        finally:
            flooding.clear()
            sender.join()

    def test_no_listening_udp_port(self):
        self.start_bridge(channel=1)
        self.assertEqual(listening_udp_sockets(self.program.process.pid), [])
        self.assertEqual(self.escape(), 0)


class OscFaultsTest(ProgramTest):
    def test_nobody_listening_then_a_peer_starts(self):
        port = free_udp_port()
        self.start(settings(channel=0, host="127.0.0.1", port=port), sources=["nanoKONTROL2"])
        kontrol, = self.sources
        kontrol.wait_connected(1)
        # Sends into the void: each is still converted and logged, none stalls.
        kontrol.send(*[bytes([0x90, note, 1]) for note in range(20)])
        self.program.wait_for_line(
            "MIDI IN ch[1] note[19] = [1] prog[0.01] >> OSC [/midi 1 19 0.007874]")
        peer = OscPeer(port)
        self.addCleanup(peer.close)
        kontrol.send(bytes([0x90, 100, 127]))
        self.assertEqual(peer.next_datagram(), midi_datagram(1, 100, 1.0))
        self.assertIsNone(self.program.process.poll())
        self.assertEqual(self.escape(), 0)


class DisplayFaultsTest(ProgramTest):
    use_jack = False

    def test_the_display_going_away_ends_the_program(self):
        # The X server drops the program's connection (as when it ends):
        # Xlib ends the program, with status 1, rather than leave it
        # running without its window or stuck. (A sanitizer build then
        # reports the graphics driver's memory: see lsan.supp.)
        self.start(settings())
        self.x.xdotool("windowkill", self.window)
        status = self.program.wait_for_exit()
        self.assertEqual(status, 1, "\n".join(self.program.lines))


class SettingsFaultsTest(ProgramTest):
    use_jack = False

    def test_unwritable_resources_folder(self):
        # A bundle the user may not write, like an installed one: the user's
        # own settings file takes the save, and the bundle stays as it was.
        original = settings(channel=5, port=3333)
        home = tempfile.mkdtemp(prefix="tramontel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        if os.geteuid() == 0:
            # Root may write anywhere; run the program as an ordinary user.
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chown(home, 65534, 65534)

            def share_read_only(bundle):
                for folder, _subfolders, _files in os.walk(bundle.folder):
                    os.chmod(folder, 0o755)
        else:
            prefix = []

            def share_read_only(bundle):
                os.chmod(os.path.dirname(bundle.settings_path), 0o555)
                os.chmod(bundle.settings_path, 0o444)

        user_file = os.path.join(home, "config", "tramontel", "Tramontel.cfg")
        self.start(original, command_prefix=prefix, before_start=share_read_only,
                   env_changes={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config")})
        self.x.key(self.window, "s")
        self.program.wait_for_line("SAVE config [%s] OK!" % user_file)
        self.assertEqual(self.bundle.read_settings(), original)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle.settings_path))),
                         ["Tramontel.cfg", "frabk.ttf"])
        with open(user_file) as saved:
            lines = saved.read().splitlines()
        self.assertIn("MIDI_CHANNEL:5", lines)
        self.assertIn("OSC_PORT:3333", lines)
        self.assertEqual(self.escape(), 0)

    def test_broken_settings_files(self):
        rng = random.Random(1234)
        cases = {
            "random bytes": bytes(rng.randrange(256) for _ in range(4096)),
            "one line of a megabyte": b"OSC_HOST:" + b"h" * 1000000 + b"\nOSC_PORT:1500\n",
            "nan and inf": b"MIDI_CHANNEL:nan\nOSC_PORT:inf\nOSC_HOST:nan\n",
            "huge numbers": b"MIDI_CHANNEL:-1e30\nOSC_PORT:1e30\n",
            "port outside 1 to 65535": b"OSC_PORT:70000\n",
            "negative port": b"OSC_PORT:-5\n",
        }
        for name, content in cases.items():
            with self.subTest(name):
                self.doCleanups()

                def write_raw(bundle, content=content):
                    with open(bundle.settings_path, "wb") as settings_file:
                        settings_file.write(content)

                self.start("", before_start=write_raw)
                time.sleep(0.3)
                self.assertIsNone(self.program.process.poll())
                self.assertIsNotNone(text_extent(self.shot(), LAST))
                if name in ("nan and inf", "huge numbers", "port outside 1 to 65535",
                            "negative port"):
                    self.program.wait_for_line(
                        lambda l: l.startswith("TramontelConverter: cannot send OSC to ["))
                self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
