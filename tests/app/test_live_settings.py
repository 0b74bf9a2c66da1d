"""The settings file of the running program: where an ordinary user of an
installed tree keeps it (made by a save or by hand), changes made to it while
messages flow, lines deleted from it, files that cannot be read or are too
large, a folder that goes and comes back, --config, Windows line ends and a
byte order mark, a FIFO."""

import os
import shutil
import signal
import stat
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (AS_NOBODY, DESTINATION, HINT, NOBODY, OscPeer,  # noqa: E402
                         ProgramTest, SteadyNotes, collect_numbers, drain, follow_console,
                         free_udp_port, nobody_home, settings, share_with_nobody)

BUNDLE_FILE = "../Resources/Tramontel.cfg"
READ = "READ config [%s] OK!"
SAVE = "SAVE config [%s] OK!"
TOO_LARGE = "Config: [%s] is larger than 1 MiB: not read"
GONE = "ERROR reading config file [%s] errno [2/No such file or directory]"


def write_in_place(path, text):
    with open(path, "w") as settings_file:
        settings_file.write(text)


def write_by_rename(path, text):
    """As editors and configuration tools do: a new file renamed over the
    old one."""
    write_in_place(path + ".new", text)
    os.rename(path + ".new", path)


def read_lines(path):
    with open(path) as settings_file:
        return settings_file.read().splitlines()


def wait_for_count(program, line, count, timeout=15):
    """Waits until the program has printed `line` `count` times in all."""
    program.wait_for_line(lambda printed: printed == line and program.lines.count(line) == count,
                          timeout=timeout)


class UserSettingsTest(ProgramTest):
    """An ordinary user (nobody) runs an installed tree whose Resources
    folder it may not write: the bundle's file gives the defaults, the
    user's own file lives under $XDG_CONFIG_HOME (~/.config)."""

    use_jack = False

    def start_as_nobody(self, bundle_settings, env_changes, arguments=()):
        self.start(bundle_settings, command_prefix=AS_NOBODY, before_start=share_with_nobody,
                   env_changes=env_changes, arguments=arguments)

    def test_defaults_from_the_bundle_and_saving_to_the_user_file(self):
        cases = [  # XDG_CONFIG_HOME below the home folder (None: unset), file shown
            (".config", "~/.config/tramontel/Tramontel.cfg"),
            (None, "~/.config/tramontel/Tramontel.cfg"),
            ("cfg", "~/cfg/tramontel/Tramontel.cfg"),
        ]
        for config_home, shown in cases:
            with self.subTest(XDG_CONFIG_HOME=config_home):
                self.doCleanups()
                home = nobody_home(self)
                config_folder = os.path.join(home, config_home or ".config")
                user_file = os.path.join(config_folder, "tramontel", "Tramontel.cfg")
                self.start_as_nobody(settings(channel=4, port=4321), {
                    "HOME": home,
                    "XDG_CONFIG_HOME": None if config_home is None else config_folder})
                self.program.wait_for_line(READ % BUNDLE_FILE)
                shot = self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:4321")
                self.assert_line_shows(shot, HINT, shown)
                self.assertFalse(os.path.exists(config_folder))

                self.x.key(self.window, "s")
                self.program.wait_for_line(SAVE % user_file)
                with open(user_file) as saved:
                    lines = saved.read().splitlines()
                for line in ("MIDI_CHANNEL:4", "OSC_HOST:localhost", "OSC_PORT:4321"):
                    self.assertIn(line, lines)
                self.assertEqual(os.stat(user_file).st_uid, NOBODY)
                self.assertEqual(self.bundle.read_settings(), settings(channel=4, port=4321))

                # From now on the user's file is the one in force and watched.
                write_in_place(user_file, settings(channel=4, port=2345))
                self.program.wait_for_line(READ % user_file)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:2345")
                self.assertEqual(self.escape(), 0)

    def test_a_user_file_made_while_running_is_read_and_kept_by_save(self):
        """The user makes ~/.config/tramontel/Tramontel.cfg by hand while the
        program runs on the bundle's file: it is read at once, as a start
        with it would read it, and "S" keeps it, even when pressed before the
        program noticed the file; from then on it is watched."""
        for notice_first in (True, False):
            with self.subTest(noticed_before_the_save=notice_first):
                self.doCleanups()
                home = nobody_home(self)
                user_file = os.path.join(home, ".config", "tramontel", "Tramontel.cfg")
                self.start_as_nobody(settings(channel=4, port=1111),
                                     {"HOME": home, "XDG_CONFIG_HOME": None})
                self.program.wait_for_line(READ % BUNDLE_FILE)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:1111")

                # As the user would: the folders, then the file, all theirs.
                for folder in (os.path.dirname(os.path.dirname(user_file)), os.path.dirname(user_file)):
                    os.mkdir(folder)
                    os.chown(folder, NOBODY, NOBODY)
                write_in_place(user_file, "OSC_PORT:4321\nOSC_FORMAT:typed\n")
                os.chown(user_file, NOBODY, NOBODY)
                if notice_first:
                    self.program.wait_for_line(READ % user_file)
                    self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:4321")

                self.x.key(self.window, "s")
                self.program.wait_for_line(SAVE % user_file)
                lines = read_lines(user_file)
                # The bundle's channel is not the user file's: its default.
                for line in ("OSC_PORT:4321", "OSC_FORMAT:typed", "MIDI_CHANNEL:1"):
                    self.assertIn(line, lines)
                self.assertEqual(self.program.lines.count(READ % user_file), 1)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:4321")
                self.assertEqual(self.bundle.read_settings(), settings(channel=4, port=1111))

                write_by_rename(user_file, settings(port=2345))
                wait_for_count(self.program, READ % user_file, 2)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:2345")
                self.assertEqual(self.escape(), 0)

    def test_a_file_that_cannot_be_read_keeps_the_values_in_force(self):
        cases = {
            "no permission": lambda path: os.chmod(path, 0),
            "a folder in its place": lambda path: (os.remove(path), os.mkdir(path)),
            "a FIFO in its place": lambda path: (os.remove(path), os.mkfifo(path)),
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                self.doCleanups()
                home = nobody_home(self)
                path = os.path.join(home, "mine.cfg")
                write_in_place(path, settings(port=4321))
                os.chown(path, NOBODY, NOBODY)
                self.start_as_nobody(settings(port=1111), {"HOME": home},
                                     arguments=["--config", path])
                self.program.wait_for_line(READ % path)

                spoil(path)
                follow_console(self.program, 4)
                complaints = [line for line in self.program.lines
                              if line.startswith("ERROR reading config file [%s]" % path)]
                self.assertEqual(len(complaints), 1, "\n".join(self.program.lines))
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:4321")

                # Readable again: read at once.
                if os.path.isdir(path):
                    os.rmdir(path)
                write_by_rename(path, settings(port=4444))
                self.program.wait_for_line(
                    lambda line: line == READ % path and self.program.lines.count(line) == 2)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:4444")
                self.assertEqual(self.escape(), 0)


class LiveSettingsTest(ProgramTest):
    def test_destination_follows_the_file_without_loss(self):
        """Numbered notes flow at a steady pace while the file changes its
        port: each arrives exactly once, the earlier ones at the first peer,
        the later ones at the second."""
        cases = [  # how the file changes, whether it is named with --config
            (write_in_place, False),
            (write_by_rename, False),
            (write_in_place, True),
            (write_by_rename, True),
        ]
        for change, named in cases:
            with self.subTest(change=change.__name__, config_option=named):
                self.doCleanups()
                first, second = OscPeer(), OscPeer()
                self.addCleanup(first.close)
                self.addCleanup(second.close)
                if named:
                    folder = tempfile.mkdtemp(prefix="tramontel-settings-")
                    self.addCleanup(shutil.rmtree, folder, True)
                    path = os.path.join(folder, "live.cfg")
                    write_in_place(path, settings(channel=0, port=first.port))
                    self.start(settings(port=free_udp_port()), sources=("nanoKONTROL2",),
                               arguments=["--config", path])
                    read_line = READ % path
                else:
                    self.start(settings(channel=0, port=first.port), sources=("nanoKONTROL2",))
                    path = self.bundle.settings_path
                    read_line = READ % BUNDLE_FILE
                kontrol = self.sources[0]
                self.program.wait_for_line(read_line)
                self.wait_until_flowing(kontrol, first)

                with SteadyNotes(kontrol) as notes:
                    time.sleep(1)
                    change(path, settings(channel=0, port=second.port))
                    self.program.wait_for_line(
                        lambda line: line == read_line and self.program.lines.count(line) == 2)
                    time.sleep(1.5)
                at_first, at_second = collect_numbers([first, second], notes.sent)
                self.assert_each_once(at_first + at_second, notes.sent)
                self.assertTrue(at_first and at_second, (at_first, at_second))
                self.assertLess(max(at_first), min(at_second), (at_first, at_second))
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:%d" % second.port)
                self.assertEqual(self.escape(), 0)

    def test_save_key_keeps_an_edit_made_outside(self):
        """"S" right after another program edited the file: the file is read
        first, so the edit is kept, whether or not it was noticed yet."""
        peer, _kontrol = self.start_bridge(channel=0)
        write_in_place(self.bundle.settings_path,
                       settings(channel=7, port=peer.port) + "# my note\n")
        self.x.key(self.window, "S")
        self.program.wait_for_line(SAVE % BUNDLE_FILE)
        lines = self.bundle.read_settings().splitlines()
        self.assertIn("MIDI_CHANNEL:7", lines)
        self.assertIn("OSC_PORT:%d" % peer.port, lines)
        self.assertEqual(self.escape(), 0)

    def test_deleted_lines_take_their_defaults_again(self):
        """OSC_FORMAT:typed and MIDI_DEVICE:minilab deleted while the program
        runs: it goes back to the "/midi" form and the usual device, as a
        start with the file would, and "S" does not write them back."""
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.start(settings(channel=0, port=peer.port) + "MIDI_DEVICE:minilab\nOSC_FORMAT:typed\n",
                   sources=("nanoKONTROL2", "Arturia MiniLab mkII"))
        kontrol, minilab = self.sources
        self.wait_until_flowing(minilab, peer)
        minilab.send(bytes([0x90, 60, 100]))
        self.assertEqual(peer.next_decoded()[:2], ("/midi/note_on", "iif"))
        drain(peer.datagrams, 0.2)  # its datagram: not a probe of the next wait

        write_by_rename(self.bundle.settings_path, settings(channel=0, port=peer.port))
        wait_for_count(self.program, READ % BUNDLE_FILE, 2)
        self.wait_until_flowing(kontrol, peer)
        kontrol.send(bytes([0x90, 60, 100]))
        self.assertEqual(peer.next_decoded()[:2], ("/midi", "iif"))

        self.x.key(self.window, "s")
        self.program.wait_for_line(SAVE % BUNDLE_FILE)
        lines = self.bundle.read_settings().splitlines()
        self.assertIn("MIDI_DEVICE:", lines)
        self.assertIn("OSC_FORMAT:midi", lines)
        self.assertEqual(self.escape(), 0)

    def test_watching_goes_on_when_the_folder_is_made_again(self):
        """The folder of the settings file is removed (a synced folder, a
        checkout) and made again, by hand or by "S": edits made afterwards
        apply as before."""
        for by_save in (False, True):
            with self.subTest(made_again_by_save=by_save):
                self.doCleanups()
                top = tempfile.mkdtemp(prefix="tramontel-settings-")
                self.addCleanup(shutil.rmtree, top, True)
                folder = os.path.join(top, "synced", "tramontel")
                path = os.path.join(folder, "live.cfg")
                os.makedirs(folder)
                write_in_place(path, settings(port=1111))
                self.start(settings(port=free_udp_port()), arguments=["--config", path])
                self.program.wait_for_line(READ % path)

                shutil.rmtree(os.path.join(top, "synced"))
                self.program.wait_for_line(GONE % path)
                if by_save:
                    self.x.key(self.window, "s")
                    self.program.wait_for_line(SAVE % path)
                    self.assertIn("OSC_PORT:1111", read_lines(path))
                    reads = 1
                else:
                    os.makedirs(folder)
                    write_in_place(path, settings(port=2222))
                    wait_for_count(self.program, READ % path, 2)
                    self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:2222")
                    reads = 2

                for port, change in ((3333, write_by_rename), (4444, write_in_place)):
                    change(path, settings(port=port))
                    reads += 1
                    wait_for_count(self.program, READ % path, reads)
                    self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:%d" % port)
                self.assertFalse([line for line in self.program.lines if "cannot watch" in line],
                                 "\n".join(self.program.lines))
                self.assertEqual(self.escape(), 0)

    def test_config_option_reads_and_saves_that_file(self):
        folder = tempfile.mkdtemp(prefix="tramontel-settings-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "other.cfg")
        write_in_place(path, settings(channel=2, port=3456))
        self.start(settings(port=1111), sources=(), arguments=["--config", path])
        self.program.wait_for_line(READ % path)
        self.assertNotIn(READ % BUNDLE_FILE, self.program.lines)
        self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:3456")
        self.x.key(self.window, "s")
        self.program.wait_for_line(SAVE % path)
        with open(path) as saved:
            self.assertIn("SAVE_TIME:", saved.read())
        self.assertEqual(self.bundle.read_settings(), settings(port=1111))
        self.assertEqual(self.escape(), 0)


class UnusualFilesTest(ProgramTest):
    def test_windows_line_ends_and_byte_order_mark(self):
        cases = {
            "CRLF": ("", "\r\n"),
            "BOM": ("\ufeff", "\n"),
            "BOM and CRLF": ("\ufeff", "\r\n"),
        }
        for name, (mark, line_end) in cases.items():
            with self.subTest(name):
                self.doCleanups()
                peer = OscPeer()
                self.addCleanup(peer.close)
                # The port first: a mark taken for part of its key would
                # leave the default port, which nobody listens to here.
                text = mark + line_end.join(["OSC_PORT:%d" % peer.port, "OSC_HOST:127.0.0.1",
                                             "MIDI_CHANNEL:0", ""])

                def write_raw(bundle, text=text):
                    with open(bundle.settings_path, "wb") as settings_file:
                        settings_file.write(text.encode("utf-8"))

                self.start("", sources=("nanoKONTROL2",), before_start=write_raw)
                kontrol = self.sources[0]
                self.wait_until_flowing(kontrol, peer)
                self.assertFalse([line for line in self.program.lines if "resolve" in line],
                                 "\n".join(self.program.lines))
                self.wait_until_shown(DESTINATION, "OSC Host:Port : 127.0.0.1:%d" % peer.port)
                self.assertEqual(self.escape(), 0)

    def test_a_file_larger_than_a_mebibyte_is_refused(self):
        """A huge file renamed over the settings file is not read: one line
        says so, the values in force stay, the program stays responsive and
        reads the next proper file at once."""
        def empty_lines(path):
            write_in_place(path, "\n" * (8 << 20) + "OSC_PORT:4444\n")

        def sparse(path):
            write_in_place(path, "OSC_PORT:4444\n")
            os.truncate(path, 20 * 10**9)

        for make in (empty_lines, sparse):
            with self.subTest(make.__name__):
                self.doCleanups()
                self.start(settings(port=1111))
                path = self.bundle.settings_path
                make(path + ".new")
                os.rename(path + ".new", path)
                self.program.wait_for_line(TOO_LARGE % BUNDLE_FILE, timeout=30)
                follow_console(self.program, 1)
                self.assertEqual(self.program.lines.count(TOO_LARGE % BUNDLE_FILE), 1)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:1111")

                write_by_rename(path, settings(port=2222))
                wait_for_count(self.program, READ % BUNDLE_FILE, 2)
                self.wait_until_shown(DESTINATION, "OSC Host:Port : localhost:2222")
                self.program.send_signal(signal.SIGTERM)
                self.assertEqual(self.program.wait_for_exit(timeout=10), 0)

    def test_fifo_in_place_of_the_settings_file(self):
        def make_fifo(bundle):
            os.remove(bundle.settings_path)
            os.mkfifo(bundle.settings_path)

        self.start("", before_start=make_fifo, first_line=lambda _line: True)
        time.sleep(2)  # the file is looked at again meanwhile
        self.assertIsNone(self.program.process.poll())
        self.assertTrue(stat.S_ISFIFO(os.stat(self.bundle.settings_path).st_mode))
        self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
