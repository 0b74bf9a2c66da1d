"""Several controllers at once (MIDI_DEVICE with several names, or "*"):
each delivers with its alias, in the address when OSC_DEVICE_IN_ADDRESS is
1; two identical controllers keep their aliases when the first is unplugged
and plugged in again; "*" opens a controller plugged in while running; the
window's device line names the devices in use. The return path plays an
address that names a device to that device, keeps each one's state and
tells each one's echoes. Controllers that come and go under "*" are said
opened only once connected, keep their aliases in any order of return and
across a restart of the JACK server, and an edit of the setting leaves the
devices it still takes alone. Every controller is read through one JACK
client, a port for each."""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (DEVICE, LAST, OscPeer, ProgramTest, drain, free_udp_port,  # noqa: E402
                         note_number, numbered_note, settings)
from test_return_path import oscsend  # noqa: E402

OPENED = "ofxMidiIn: MIDI device [%s] opened (alias %s)"
GONE = "ofxMidiIn: MIDI device [%s] (alias %s) is gone; waiting for it to come back"


class SeveralControllers(ProgramTest):
    """What the tests of several controllers share."""

    def start_with(self, device_setting, sources, in_address=True, typed=False):
        """Starts the program with MIDI_DEVICE `device_setting` and the
        sources (names, or (name, client) pairs) plugged in first, sending
        to a new peer. Returns the peer."""
        peer = OscPeer()
        self.addCleanup(peer.close)
        text = settings(channel=0, port=peer.port) + "MIDI_DEVICE:%s\n" % device_setting
        if in_address:
            text += "OSC_DEVICE_IN_ADDRESS:1\n"
        if typed:
            text += "OSC_FORMAT:typed\n"
        self.prepare_sources = sources
        self.start(text, before_start=lambda _bundle: self.plug_all(sources))
        return peer

    def plug_all(self, sources):
        for source in sources:
            name, client = source if isinstance(source, tuple) else (source, None)
            self.plug(name, client=client)

    def numbered_by_address(self, peer, sends, settle=0.5, timeout=30):
        """Sends numbered notes from each source in turn (`sends`: a list of
        (source, first, count)), interleaved, and returns {address: numbers}
        of what came, in order of arrival."""
        for source, first, count in sends:
            source.send(*[numbered_note(first + n) for n in range(count)])
        expected = sum(count for _s, _f, count in sends)
        by_address = {}
        received = 0
        deadline = time.monotonic() + timeout
        while received < expected and time.monotonic() < deadline:
            for path, types, args in drain(peer.decoded, 0.05):
                by_address.setdefault(path, []).append(note_number((path, types, args)))
                received += 1
        for path, types, args in drain(peer.decoded, settle):
            by_address.setdefault(path, []).append(note_number((path, types, args)))
        drain(peer.datagrams, 0.01)  # their raw copies
        return by_address

    def wait_opened(self, *sources_and_aliases):
        """Waits for each (source, alias)'s "opened" line, then for its
        connection."""
        for source, alias in sources_and_aliases:
            self.program.wait_for_line(OPENED % (source.port_name, alias))
        for source, _alias in sources_and_aliases:
            source.wait_connected(1)

    def wait_for_device_line(self, text):
        self.wait_for_shot(lambda shot: self.assert_line_shows(shot, DEVICE, text, size=10))

    def count(self, line):
        return self.program.lines.count(line)

    def wait_for_nth(self, line, n, timeout=15):
        """Waits until the program has printed `line` `n` times."""
        self.program.wait_for_line(lambda printed: printed == line and self.count(line) >= n,
                                   timeout=timeout)


class SeveralDevicesTest(SeveralControllers):
    def test_two_controllers_each_with_its_alias(self):
        """nanoKONTROL2 and nanoKEY2 at once: each message comes from its own
        device's address, each once and in order; the console said both
        opened with their aliases; the window names both."""
        peer = self.start_with("nanoKEY2, nanoKONTROL2", ["nanoKONTROL2", "nanoKEY2"])
        kontrol, key = self.sources
        self.wait_opened((key, "nanokey2"), (kontrol, "nanokontrol2"))
        got = self.numbered_by_address(peer, [(kontrol, 0, 200), (key, 1000, 200)])
        self.assertEqual(got, {"/midi/nanokontrol2": list(range(0, 200)),
                               "/midi/nanokey2": list(range(1000, 1200))})
        self.wait_for_device_line("MIDI In : nanokey2, nanokontrol2")
        self.assertEqual(self.escape(), 0)

    def test_identical_controllers_keep_their_aliases_across_replugging(self):
        """Two nanoKONTROL2 (the second one's JACK client is
        nanoKONTROL2-01): nanokontrol2 and nanokontrol2_2. The first one
        unplugged and plugged in again gets its alias back; the second kept
        its own meanwhile and both deliver (typed form)."""
        peer = self.start_with("nanoKONTROL2, nanoKONTROL2",
                               ["nanoKONTROL2", ("nanoKONTROL2", "nanoKONTROL2-01")], typed=True)
        first, second = self.sources
        self.wait_opened((first, "nanokontrol2"), (second, "nanokontrol2_2"))
        # (Numbers of 128 and more: a velocity of 0 would make a note off.)
        got = self.numbered_by_address(peer, [(first, 128, 50), (second, 500, 50)])
        self.assertEqual(got, {"/midi/nanokontrol2/note_on": list(range(128, 178)),
                               "/midi/nanokontrol2_2/note_on": list(range(500, 550))})

        first.unplug()
        self.program.wait_for_line(GONE % (first.port_name, "nanokontrol2"))
        got = self.numbered_by_address(peer, [(second, 600, 50)])
        self.assertEqual(got, {"/midi/nanokontrol2_2/note_on": list(range(600, 650))})
        first.plug()
        self.program.wait_for_line(OPENED % (first.port_name, "nanokontrol2"))
        first.wait_connected(1)
        got = self.numbered_by_address(peer, [(first, 200, 50), (second, 700, 50)])
        self.assertEqual(got, {"/midi/nanokontrol2/note_on": list(range(200, 250)),
                               "/midi/nanokontrol2_2/note_on": list(range(700, 750))})
        self.assertEqual(self.escape(), 0)

    def test_every_source_and_one_plugged_in_later(self):
        """"*": every real source but Midi Through, and a controller plugged
        in while the program runs. Without OSC_DEVICE_IN_ADDRESS the
        messages of all share the address."""
        peer = self.start_with("*", ["Midi Through Port-0", "nanoKONTROL2", "Arturia KeyStep 37"],
                               in_address=False)
        through, kontrol, keystep = self.sources
        self.program.wait_for_line(OPENED % (kontrol.port_name, "nanokontrol2"))
        self.program.wait_for_line(OPENED % (keystep.port_name, "arturia_keystep_37"))
        pad = self.plug("nanoPAD2")
        self.program.wait_for_line(OPENED % (pad.port_name, "nanopad2"))
        for source in (kontrol, keystep, pad):
            source.wait_connected(1)
        got = self.numbered_by_address(peer, [(kontrol, 0, 100), (keystep, 200, 100), (pad, 400, 100)])
        self.assertEqual(list(got), ["/midi"])
        self.assertEqual(sorted(got["/midi"]), list(range(0, 100)) + list(range(200, 300))
                         + list(range(400, 500)))
        for first in (0, 200, 400):  # each device's own order kept
            mine = [n for n in got["/midi"] if first <= n < first + 100]
            self.assertEqual(mine, list(range(first, first + 100)))
        drain(peer.datagrams, 0.01)  # the raw copies of what was decoded
        through.send(numbered_note(9999))
        peer.assert_silent(1)
        self.wait_for_device_line("MIDI In : nanokontrol2, arturia_keystep_37, nanopad2")
        self.assertEqual(self.escape(), 0)


class LongAliasTest(SeveralControllers):
    def test_a_long_alias_is_cut_and_the_values_stay(self):
        """A long alias in the last message is cut with "..." so that the
        message's values stay in the window; so is a device line too long
        for it."""
        self.start_with("nanoKONTROL2 Studio Edition, *", ["nanoKONTROL2 Studio Edition", "nanoKEY2"])
        studio, key = self.sources
        self.wait_opened((studio, "nanokontrol2_studio_edition"), (key, "nanokey2"))
        studio.send(bytes([0xB0, 7, 0]))
        self.wait_for_shot(lambda shot: self.assert_line_shows(shot, LAST, "/midi/nanokontrol2_s... 1 7 0.000000"))
        studio.unplug()
        key.unplug()
        self.program.wait_for_line(GONE % (key.port_name, "nanokey2"))
        self.wait_for_device_line("MIDI In : gone, waiting for nanoKONTROL2 Studio Edi...")
        self.assertEqual(self.escape(), 0)


class SeveralDevicesComingAndGoingTest(SeveralControllers):
    """"*" and several names while controllers come and go, the JACK server
    restarts and the setting is edited."""

    def test_opened_means_connected_with_every_source(self):
        """Three controllers under "*"; the first unplugged, then the two
        others, and the first plugged back: notes played as soon as it is
        said opened all arrive, and it is said opened once per plugging."""
        peer = self.start_with("*", [("keya", "ckeya"), ("keyb", "ckeyb"), ("keyc", "ckeyc")])
        keya, keyb, keyc = self.sources
        self.wait_opened((keya, "keya"), (keyb, "keyb"), (keyc, "keyc"))
        opened = OPENED % (keya.port_name, "keya")
        for round_ in range(3):
            keya.unplug()
            self.wait_for_nth(GONE % (keya.port_name, "keya"), round_ + 1)
            time.sleep(2)
            keyb.unplug()
            keyc.unplug()
            keya.plug()
            self.wait_for_nth(opened, round_ + 2)
            got = self.numbered_by_address(peer, [(keya, 1000 * round_, 60)], settle=0.3, timeout=5)
            self.assertEqual(got, {"/midi/keya": list(range(1000 * round_, 1000 * round_ + 60))},
                             "round %d" % round_)
            keyb.plug()
            keyc.plug()
            self.wait_for_nth(OPENED % (keyb.port_name, "keyb"), round_ + 2)
            self.wait_for_nth(OPENED % (keyc.port_name, "keyc"), round_ + 2)
            time.sleep(1.5)  # a second "opened" would come within a round
            self.assertEqual(self.count(opened), round_ + 2, "\n".join(self.program.lines))
        self.assertEqual(self.escape(), 0)

    def test_identical_controllers_keep_their_aliases_in_any_order(self):
        """Three nanoKEY2 on clients u1, u2, u3 come back u3, u2, u1, then
        after a restart of the JACK server u2, u3, u1: each has its alias
        back every time."""
        peer = self.start_with("*", [("nanoKEY2", "u1"), ("nanoKEY2", "u2"), ("nanoKEY2", "u3")])
        aliases = {"u1": "nanokey2", "u2": "nanokey2_2", "u3": "nanokey2_3"}
        sources = dict(zip(("u1", "u2", "u3"), self.sources))
        self.wait_opened(*[(sources[client], alias) for client, alias in aliases.items()])
        for source in self.sources:
            source.unplug()
        for client, alias in aliases.items():
            self.wait_for_nth(GONE % (sources[client].port_name, alias), 1)
        for client in ("u3", "u2", "u1"):
            sources[client].plug()
            self.wait_for_nth(OPENED % (sources[client].port_name, aliases[client]), 2)
            time.sleep(0.3)

        for source in self.sources:
            source.close()
        self.jack.restart()
        # Said once in the program's words, not in the JACK library's
        # lines of each client.
        server_gone = "ofxMidi: the JACK server went away; waiting for it to come back"
        self.program.wait_for_line(server_gone)
        self.sources = []
        for client in ("u2", "u3", "u1"):
            sources[client] = self.plug("nanoKEY2", client=client)
            self.wait_for_nth(OPENED % (sources[client].port_name, aliases[client]), 3, timeout=30)
        for source in self.sources:
            source.wait_connected(1)
        got = self.numbered_by_address(peer, [(sources["u1"], 0, 20), (sources["u2"], 100, 20),
                                              (sources["u3"], 200, 20)])
        self.assertEqual(got, {"/midi/nanokey2": list(range(0, 20)), "/midi/nanokey2_2": list(range(100, 120)),
                               "/midi/nanokey2_3": list(range(200, 220))})
        self.assertEqual(self.count(server_gone), 1)
        self.assertFalse([line for line in self.program.lines
                          if line.startswith(("Cannot read socket", "CheckRes error", "JackSocketClientChannel"))])
        self.assertEqual(self.escape(), 0)

    def test_an_edit_of_the_setting_leaves_the_devices_it_still_takes(self):
        """"*" -> "ctl1, *" -> "ctl1 ,  *" -> "*, ctl3" -> "ctl1": no device
        the new value still takes is closed or opened again, and no note
        is lost meanwhile; the one it no longer takes closes."""
        peer = self.start_with("*", [("ctl1", "c1"), ("ctl2", "c2")])
        ctl1, ctl2 = self.sources
        self.wait_opened((ctl1, "ctl1"), (ctl2, "ctl2"))
        first = 0
        for setting in ("ctl1, *", "ctl1 ,  *", "*, ctl2"):
            with open(self.bundle.settings_path) as settings_file:
                text = settings_file.read()
            text = "".join(line for line in text.splitlines(True) if not line.startswith("MIDI_DEVICE:"))
            with open(self.bundle.settings_path, "w") as settings_file:
                settings_file.write(text + "MIDI_DEVICE:%s\n" % setting)
            # Notes all along the reload.
            for _ in range(10):
                got = self.numbered_by_address(peer, [(ctl1, first, 10), (ctl2, first + 5000, 10)],
                                               settle=0.05, timeout=5)
                self.assertEqual(got, {"/midi/ctl1": list(range(first, first + 10)),
                                       "/midi/ctl2": list(range(first + 5000, first + 5010))}, setting)
                first += 10
        for source, alias in ((ctl1, "ctl1"), (ctl2, "ctl2")):
            self.assertEqual(self.count(OPENED % (source.port_name, alias)), 1)
        self.assertFalse([line for line in self.program.lines if "is gone" in line])
        self.assertEqual(self.escape(), 0)


def jack_graph():
    """The current server's ports, each with the ports connected to it
    (jack_lsp -c)."""
    graph = {}
    port = None
    for line in subprocess.run(["jack_lsp", "-c"], capture_output=True, text=True).stdout.splitlines():
        if line[:1].isspace():
            graph[port].append(line.strip())
        else:
            port = line
            graph[port] = []
    return graph


class OneJackClientTest(SeveralControllers):
    """Every controller through one JACK client of the program."""

    INPUT = "RtMidi Input Client:"

    def assert_one_client_reads(self, *sources):
        """The program's one input client has a port for each of `sources`,
        connected from it alone, the first "RtMidi Input"; no other client
        of the program reads."""
        graph = jack_graph()
        ours = [port for port in graph if port.startswith("RtMidi Input Client")]
        self.assertTrue(all(port.startswith(self.INPUT) for port in ours), ours)
        reading = {}
        for source in sources:
            readers = [port for port in graph[source.port_name] if port.startswith("RtMidi")]
            self.assertEqual(len(readers), 1, (source.port_name, graph[source.port_name]))
            reading[source.port_name] = readers[0]
        self.assertEqual(len(set(reading.values())), len(sources), reading)
        self.assertIn(self.INPUT + "RtMidi Input", reading.values())
        return reading

    def test_every_controller_through_one_client_and_back_after_a_restart(self):
        """Three controllers under "*": one client with a port each, each
        connected from its source; one unplugged while the two others play
        leaves their notes whole and their connections as they were; after
        a restart of the JACK server every one is back on one client."""
        peer = self.start_with("*", [("keya", "ckeya"), ("keyb", "ckeyb"), ("keyc", "ckeyc")])
        keya, keyb, keyc = self.sources
        self.wait_opened((keya, "keya"), (keyb, "keyb"), (keyc, "keyc"))
        reading = self.assert_one_client_reads(keya, keyb, keyc)
        self.assertEqual(sorted(reading.values()), [self.INPUT + "RtMidi Input", self.INPUT + "RtMidi Input 2",
                                                    self.INPUT + "RtMidi Input 3"])

        # Notes from the two that stay, before, while and after the third
        # leaves.
        for batch in range(10):
            keya.send(*[numbered_note(10 * batch + n) for n in range(10)])
            keyc.send(*[numbered_note(1000 + 10 * batch + n) for n in range(10)])
            if batch == 3:
                keyb.unplug()
            time.sleep(0.02)
        self.program.wait_for_line(GONE % (keyb.port_name, "keyb"))
        got = self.numbered_by_address(peer, [])
        self.assertEqual(got, {"/midi/keya": list(range(0, 100)), "/midi/keyc": list(range(1000, 1100))})
        graph = jack_graph()
        for source in (keya, keyc):
            self.assertEqual([port for port in graph[source.port_name] if port.startswith("RtMidi")],
                             [reading[source.port_name]])

        keyb.plug()
        self.wait_for_nth(OPENED % (keyb.port_name, "keyb"), 2)
        keyb.wait_connected(1)
        self.assert_one_client_reads(keya, keyb, keyc)

        for source in self.sources:
            source.close()
        self.jack.restart()
        self.program.wait_for_line("ofxMidi: the JACK server went away; waiting for it to come back")
        self.sources = []
        self.plug_all([("keya", "ckeya"), ("keyb", "ckeyb"), ("keyc", "ckeyc")])
        keya, keyb, keyc = self.sources
        for source, alias in ((keya, "keya"), (keyb, "keyb"), (keyc, "keyc")):
            self.wait_for_nth(OPENED % (source.port_name, alias), 2 + (alias == "keyb"), timeout=30)
        for source in self.sources:
            source.wait_connected(1)
        self.assert_one_client_reads(keya, keyb, keyc)
        got = self.numbered_by_address(peer, [(keya, 0, 20), (keyb, 100, 20), (keyc, 200, 20)])
        self.assertEqual(got, {"/midi/keya": list(range(0, 20)), "/midi/keyb": list(range(100, 120)),
                               "/midi/keyc": list(range(200, 220))})
        self.assertEqual(self.escape(), 0)


class ReturnToSeveralTest(ProgramTest):
    sources_with_input = True

    def received(self, source, count, timeout=10):
        taken = []
        deadline = time.monotonic() + timeout
        while len(taken) < count and time.monotonic() < deadline:
            taken += [data for _at, data in source.received()]
            time.sleep(0.05)
        return taken

    def test_each_device_gets_what_is_addressed_to_it(self):
        in_port = free_udp_port()
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.start(settings(channel=0, port=peer.port)
                   + "MIDI_DEVICE:nanoKONTROL2, nanoKEY2\nOSC_DEVICE_IN_ADDRESS:1\nOSC_IN_PORT:%d\n"
                   "OSC_IN_ECHO_MS:500\n" % in_port,
                   sources=("nanoKONTROL2", "nanoKEY2"))
        kontrol, key = self.sources
        for source in (kontrol, key):
            self.program.wait_for_line("ofxMidiOut: OSC input goes to MIDI output [%s-01:%s MIDI 1]"
                                       % (source.port_name.split(":")[0], source.port_name.split(":")[0]))
            source.wait_connected(1)

        # To the device the address names; without one, to the first.
        oscsend(in_port, "/midi/nanokey2/cc", "iii", 1, 7, 10)
        oscsend(in_port, "/midi/nanokontrol2/note_on", "iii", 1, 36, 127)
        oscsend(in_port, "/midi/cc", "iii", 1, 8, 20)
        oscsend(in_port, "/midi/nanokey2", "iii", 2, 9, 30)
        self.assertEqual(self.received(key, 2), [bytes([0xB0, 7, 10]), bytes([0xB1, 9, 30])])
        self.assertEqual(self.received(kontrol, 2), [bytes([0x90, 36, 127]), bytes([0xB0, 8, 20])])
        oscsend(in_port, "/midi/nosuch/cc", "iii", 1, 7, 10)
        self.program.wait_for_line(lambda line: line.startswith("OSC IN dropped")
                                   and "[/midi/nosuch/cc]" in line and "no MIDI device of that alias" in line)

        # Each one's echo is told apart: the same control and value from the
        # other device is a move of the hand.
        key.echo(True)
        oscsend(in_port, "/midi/nanokey2/cc", "iii", 1, 5, 99)
        self.assertEqual(self.received(key, 1), [bytes([0xB0, 5, 99])])
        self.program.wait_for_line(lambda line: line.endswith("the controller's echo of OSC IN"))
        key.echo(False)
        drain(peer.datagrams, 0.3)
        kontrol.send(bytes([0xB0, 5, 99]))
        path, _types, args = peer.next_decoded()
        self.assertEqual((path, args[:2]), ("/midi/nanokontrol2", [1, 5]))

        # A device back gets its own state again, not the other's.
        key.unplug()
        self.program.wait_for_line(lambda line: "(alias nanokey2) is gone" in line)
        key.plug()
        self.program.wait_for_line("ofxMidiOut: 3 remembered control value(s) sent again", timeout=20)
        self.assertEqual(sorted(self.received(key, 3)),
                         sorted([bytes([0xB0, 7, 10]), bytes([0xB0, 5, 99]), bytes([0xB1, 9, 30])]))
        self.assertEqual(self.received(kontrol, 1, timeout=1), [])
        self.assertEqual(self.escape(), 0)

    def test_every_source_keeps_what_is_sent_to_a_device_unplugged(self):
        """"*": both controllers unplugged, OSC for each of them is kept
        (not dropped, whatever devices are let go meanwhile) and played to
        each when it is back."""
        in_port = free_udp_port()
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.start(settings(channel=0, port=peer.port)
                   + "MIDI_DEVICE:*\nOSC_DEVICE_IN_ADDRESS:1\nOSC_IN_PORT:%d\n" % in_port,
                   sources=("nanoKONTROL2", "nanoKEY2"))
        kontrol, key = self.sources
        for source, alias in ((kontrol, "nanokontrol2"), (key, "nanokey2")):
            self.program.wait_for_line("ofxMidiIn: MIDI device [%s] opened (alias %s)" % (source.port_name, alias))
        for source, alias in ((kontrol, "nanokontrol2"), (key, "nanokey2")):
            source.unplug()
            self.program.wait_for_line(lambda line, alias=alias: "(alias %s) is gone" % alias in line)
        time.sleep(2)  # the devices let go meanwhile
        oscsend(in_port, "/midi/nanokontrol2/cc", "iii", 1, 7, 10)
        oscsend(in_port, "/midi/nanokey2/cc", "iii", 1, 8, 20)
        time.sleep(1)
        for source, alias in ((kontrol, "nanokontrol2"), (key, "nanokey2")):
            source.plug()
            self.program.wait_for_line(lambda line, alias=alias: line.endswith("opened (alias %s)" % alias)
                                       and self.program.lines.count(line) == 2)
        self.assertEqual(self.received(kontrol, 1, timeout=20), [bytes([0xB0, 7, 10])])
        self.assertEqual(self.received(key, 1, timeout=20), [bytes([0xB0, 8, 20])])
        self.assertFalse([line for line in self.program.lines if "no MIDI device of that alias" in line])
        self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
