"""Several devices at once on a real ALSA sequencer (MIDI_DEVICE with
several names, or "*"): each device delivers with its alias, the client's
name made short ("Virtual Raw MIDI 0-0" gives virtual_raw_midi_0_0), in the
address when OSC_DEVICE_IN_ADDRESS is 1; two clients of the same name keep
their aliases when the first leaves and comes back, under its old client
number or a new one; "*" reads every real source, Midi Through and the
program's own ports left out, and a controller that comes while it runs;
at idle, with one device or several, the program opens no sequencer
client. Runs inside the ALSA test machine (alsa_vm.py; ctest -L alsa)."""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import (THROUGH, WAIT_SECONDS, AlsaProgramTest, hold_client_numbers_below,  # noqa: E402
                          seq_clients, subscriber_count, wait_until)
from e2e_support import drain, free_udp_port, note_number, numbered_note, run_command, settings  # noqa: E402

OPENED = "ofxMidiIn: MIDI device [%s] opened (alias %s)"
GONE = "ofxMidiIn: MIDI device [%s] (alias %s) is gone; waiting for it to come back"
INPUT_CLIENT = "RtMidi Input Client"
CARD_ALIAS = "virtual_raw_midi_0_0"
# The devices' notes go out interleaved, this many from each at a time: the
# test's peer (Python, relaying to liblo, on the guest's one processor)
# loses datagrams past its socket's buffer when hundreds come at once, as
# they do from the sequencer, which paces nothing.
CHUNK = 10
CHUNK_SECONDS = 0.02


class SeveralDevicesCase(AlsaProgramTest):
    """The program with several devices, and what each delivers."""

    def start_several(self, device_setting, in_address=True, typed=False, more_settings=""):
        """Starts the program reading the devices of `device_setting`;
        returns its peer."""
        text = "MIDI_DEVICE:%s\n" % device_setting
        if in_address:
            text += "OSC_DEVICE_IN_ADDRESS:1\n"
        if typed:
            text += "OSC_FORMAT:typed\n"
        return self.start_bridge(more_settings=text + more_settings)

    def wait_opened(self, source, alias, after=0):
        """Waits for the console line that says `source` opened as `alias`,
        among the lines from number `after` on (a device that comes back
        under the same port name says it again), and for its subscription."""
        line = OPENED % (source.port_name, alias)
        deadline = time.monotonic() + WAIT_SECONDS
        while line not in self.program.lines[after:]:
            if time.monotonic() > deadline:
                self.fail("no line %r;\n%s" % (line, self.console()))
            self.follow(0.1)
        self.wait_subscribed(source)

    def numbered_by_address(self, peer, sends):
        """Sends numbered notes from the sources in turn (`sends`: (source,
        first, count)), CHUNK from each every CHUNK_SECONDS; returns
        {address: numbers} of what came, in order of arrival. Numbers from
        128 up: a velocity of 0 would be a note off."""
        for start in range(0, max(count for _s, _f, count in sends), CHUNK):
            for source, first, count in sends:
                source.send(*[numbered_note(first + n) for n in range(start, min(count, start + CHUNK))])
            time.sleep(CHUNK_SECONDS)
        expected = sum(count for _source, _first, count in sends)
        by_address = {}
        received = 0
        deadline = time.monotonic() + WAIT_SECONDS
        while received < expected and time.monotonic() < deadline:
            for decoded in drain(peer.decoded, 0.05):
                by_address.setdefault(decoded[0], []).append(note_number(decoded))
                received += 1
        for decoded in drain(peer.decoded, 0.5):  # anything more, twice say
            by_address.setdefault(decoded[0], []).append(note_number(decoded))
        drain(peer.datagrams, 0.01)  # the raw copies of what was decoded
        return by_address

    def assert_delivers(self, peer, sends):
        """Each source of `sends` ((source, address, first, count)) delivers
        its numbered notes at its address, each once and in order."""
        got = self.numbered_by_address(peer, [(s, first, count) for s, _a, first, count in sends])
        self.assertEqual(got, {address: list(range(first, first + count))
                               for _s, address, first, count in sends}, self.console())


class SeveralDevicesTest(SeveralDevicesCase):
    def test_card_and_controller_each_with_its_alias(self):
        """The kernel's card and a controller of this process, named in the
        other order than the ports': each message comes at its own device's
        address, once and in order, in both forms."""
        cases = [  # typed form, the address of each device's notes
            (False, "/midi/%s"),
            (True, "/midi/%s/note_on"),
        ]
        for typed, address in cases:
            with self.subTest(typed=typed):
                self.doCleanups()
                self.setUp()
                key = self.plug("nanoKEY2")
                peer = self.start_several("nanoKEY2, virtual RAW", typed=typed)
                self.wait_opened(key, "nanokey2")
                self.wait_opened(self.virmidi, CARD_ALIAS)
                self.assert_delivers(peer, [(self.virmidi, address % CARD_ALIAS, 128, 100),
                                            (key, address % "nanokey2", 1000, 100)])
                self.assertEqual(subscriber_count(14), 0, "Midi Through was read")
                self.stop()

    def test_same_client_name_keeps_the_aliases_across_replugging(self):
        """Two clients "nanoKONTROL2": nanokontrol2 for the first in port
        order, nanokontrol2_2 for the other. The first leaves (the second
        goes on delivering) and comes back: under its old client number (the
        same port name again), or under a new number that now comes after
        the second's; either way it gets its alias back."""
        for same_number in (True, False):
            with self.subTest(same_number=same_number):
                self.doCleanups()
                self.setUp()
                self.virmidi.unplug()
                first, second = self.plug("nanoKONTROL2"), self.plug("nanoKONTROL2")
                peer = self.start_several("nanoKONTROL2, nanoKONTROL2", typed=True)
                self.wait_opened(first, "nanokontrol2")
                self.wait_opened(second, "nanokontrol2_2")
                one, two = "/midi/nanokontrol2/note_on", "/midi/nanokontrol2_2/note_on"
                self.assert_delivers(peer, [(first, one, 128, 50), (second, two, 500, 50)])

                old_number = first.client
                first.close()
                self.program.wait_for_line(GONE % (first.port_name, "nanokontrol2"))
                self.assert_delivers(peer, [(second, two, 600, 50)])
                # The sequencer gives the lowest free number: the old one, or
                # (with every free one up to the second's held) one after
                # the second's.
                for holder in hold_client_numbers_below(old_number if same_number
                                                        else second.client):
                    self.addCleanup(holder.close)
                after = len(self.program.lines)
                again = self.plug("nanoKONTROL2")
                if again.client != old_number if same_number else again.client < second.client:
                    # A passing client of the program's had the number.
                    self.skipTest("came back as client %d" % again.client)
                self.wait_opened(again, "nanokontrol2", after)
                self.assert_delivers(peer, [(again, one, 200, 50), (second, two, 700, 50)])
                self.assertNotIn(OPENED % (again.port_name, "nanokontrol2_3"), self.program.lines)
                self.stop()

    def test_every_source(self):
        """"*" with the card and two controllers at the start and one more
        that comes later, the return path on (the program's own output port
        is a readable port too): all four read, each device's order kept
        under the one shared address; neither Midi Through nor the program's
        own port is read; a controller that leaves is said gone while the
        others go on."""
        kontrol, keystep = self.plug("nanoKONTROL2"), self.plug("Arturia KeyStep 37")
        peer = self.start_several("*", in_address=False,
                                  more_settings="OSC_IN_PORT:%d\n" % free_udp_port())
        self.wait_opened(self.virmidi, CARD_ALIAS)
        self.wait_opened(kontrol, "nanokontrol2")
        self.wait_opened(keystep, "arturia_keystep_37")
        pad = self.plug("nanoPAD2")
        self.wait_opened(pad, "nanopad2")
        sources = [(self.virmidi, 128), (kontrol, 1000), (keystep, 2000), (pad, 3000)]
        got = self.numbered_by_address(peer, [(source, first, 100) for source, first in sources])
        self.assertEqual(list(got), ["/midi"], self.console())
        for source, first in sources:  # each once, in its own order
            self.assertEqual([n for n in got["/midi"] if first <= n < first + 100],
                             list(range(first, first + 100)), source.port_name)
        self.assertEqual(len(got["/midi"]), 400)
        self.assertEqual(subscriber_count(14), 0, "Midi Through was read")
        # The program's own clients (the output of the return path among
        # them, a readable port) write to nothing of their own.
        known = {"System", "Midi Through", "Virtual Raw MIDI 0-0", "nanoKONTROL2",
                 "Arturia KeyStep 37", "nanoPAD2"}
        clients = seq_clients()
        own = {number for number, (name, _ports) in clients.items() if name not in known}
        self.assertTrue(own, "no client of the program's")
        for number in own:
            for port, (_name, targets) in clients[number][1].items():
                self.assertEqual([t for t in targets if int(t.split(":")[0]) in own], [],
                                 "the program reads its own port %d:%d" % (number, port))

        keystep.close()
        self.program.wait_for_line(GONE % (keystep.port_name, "arturia_keystep_37"))
        got = self.numbered_by_address(peer, [(kontrol, 1200, 50), (pad, 3200, 50)])
        self.assertEqual(sorted(got["/midi"]), list(range(1200, 1250)) + list(range(3200, 3250)))
        self.stop()

    def input_ports(self):
        """The "client:port" of every port of the program's input clients."""
        return ["%d:%d" % (number, port) for number, (name, ports) in sorted(seq_clients().items())
                if name == INPUT_CLIENT for port in ports]

    def assert_read_by(self, target, sources):
        clients = seq_clients()
        for source in sources:
            self.assertIn(target, clients[source.client][1][0][1], source.port_name)

    def test_one_input_reads_every_controller(self):
        """Three controllers: one sequencer port of the program's ("RtMidi
        Input Client:RtMidi Input") is subscribed to every source, and each
        delivers under its own alias, once and in order. One unplugged
        leaves the others' subscriptions and notes untouched; once every
        source has gone, so has the input's client. (The card stays out: a
        card that is read cannot be unplugged.)"""
        self.virmidi.unplug()
        kontrol, key, pad = self.plug("nanoKONTROL2"), self.plug("nanoKEY2"), self.plug("nanoPAD2")
        peer = self.start_several("nanoKONTROL2, nanoKEY2, nanoPAD2", typed=True)
        for source, alias in ((kontrol, "nanokontrol2"), (key, "nanokey2"), (pad, "nanopad2")):
            self.wait_opened(source, alias)
        ports = self.input_ports()
        self.assertEqual(len(ports), 1, "%s;\n%s" % (seq_clients(), self.console()))
        (target,) = ports
        number, port = (int(n) for n in target.split(":"))
        self.assertEqual(seq_clients()[number][1][port][0], "RtMidi Input")
        self.assert_read_by(target, [kontrol, key, pad])
        address = "/midi/%s/note_on"
        self.assert_delivers(peer, [(kontrol, address % "nanokontrol2", 128, 100),
                                    (key, address % "nanokey2", 1000, 100),
                                    (pad, address % "nanopad2", 2000, 100)])

        after = len(self.program.lines)
        key.close()
        self.program.wait_for_line(GONE % (key.port_name, "nanokey2"))
        self.assertEqual(self.input_ports(), [target])
        self.assert_read_by(target, [kontrol, pad])
        self.assert_delivers(peer, [(kontrol, address % "nanokontrol2", 4000, 100),
                                    (pad, address % "nanopad2", 5000, 100)])
        self.assertEqual([line for line in self.program.lines[after:] if "opened" in line], [])

        for source, alias in ((kontrol, "nanokontrol2"), (pad, "nanopad2")):
            source.close()
            self.program.wait_for_line(GONE % (source.port_name, alias))
        self.assertTrue(wait_until(lambda: not self.input_ports()), seq_clients())
        self.stop()

    def test_list_ports(self):
        """--list-ports marks each port that a device would read and gives
        its alias (none for Midi Through)."""
        first, second = self.plug("nanoKONTROL2"), self.plug("nanoKONTROL2")
        key = self.plug("nanoKEY2")
        lines = ["0: " + THROUGH,
                 "1: %s  (alias %s)" % (self.virmidi.port_name, CARD_ALIAS),
                 "2: %s  (alias nanokontrol2)" % first.port_name,
                 "3: %s  (alias nanokontrol2_2)" % second.port_name,
                 "4: %s  (alias nanokey2)" % key.port_name]
        cases = [  # MIDI_DEVICE, the lines marked
            ("*", {1, 2, 3, 4}),
            ("nanoKONTROL2, nanoKONTROL2", {2, 3}),
            ("nanokey2,virtual raw", {1, 4}),
        ]
        for device_setting, marked in cases:
            with self.subTest(setting=device_setting):
                bundle = self.make_bundle(settings() + "MIDI_DEVICE:%s\n" % device_setting)
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                result = run_command([bundle.program, "--list-ports"], env=env)
                self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
                self.assertEqual(result.stdout, "".join(
                    ("* " if n in marked else "  ") + line + "\n" for n, line in enumerate(lines)))


class IdleTest(SeveralDevicesCase):
    """Once its devices are open and nothing changes, the program keeps
    still on the sequencer."""

    # Each device lists the ports 100 ms after the sequencer announces a
    # change by another client: a listing that opened a sequencer client of
    # its own for a query would wake every device again, forever.
    def test_no_sequencer_client_opened_at_idle(self):
        cases = [  # MIDI_DEVICE, the controllers
            ("nanoKONTROL2", ("nanoKONTROL2",)),
            ("*", ("nanoKONTROL2", "nanoKEY2")),
        ]
        for device_setting, names in cases:
            with self.subTest(setting=device_setting):
                self.doCleanups()
                self.setUp()
                self.virmidi.unplug()
                controllers = [self.plug(name) for name in names]
                self.start_several(device_setting, in_address=False)
                for controller in controllers:
                    if len(names) == 1:
                        # One device: opened with the start-up lines.
                        self.wait_subscribed(controller)
                    else:
                        self.wait_opened(controller, controller.name.lower())
                time.sleep(1)  # the rounds of the start are over
                # aseqdump reads the System:Announce port as the program's
                # devices do; its own subscription brings one round.
                dump = subprocess.Popen(["aseqdump", "-p", "0:1"], stdout=subprocess.PIPE,
                                        text=True)
                time.sleep(3)
                dump.terminate()
                announced = dump.communicate(timeout=10)[0].splitlines()
                starts = [line for line in announced if "Client start" in line]
                self.assertLessEqual(len(starts), 2, "%d clients started in 3 s at idle;\n%s"
                                     % (len(starts), self.console()))
                self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
