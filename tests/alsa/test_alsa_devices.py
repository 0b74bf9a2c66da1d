"""The MIDI device the program takes on a real ALSA sequencer, and when:
the sequencer of the test machine itself, the choice among the ports present
at the start ("Midi Through" passed over, the preferred names, MIDI_DEVICE),
--list-ports, a card plugged in after the start, a controller unplugged and
plugged in again, and controllers that come and go while another device is
in use. Runs inside the ALSA test machine (alsa_vm.py; ctest -L alsa)."""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import (BEST, GONE, NO_DEVICE, OPENED, THROUGH, AlsaProgramTest,  # noqa: E402
                          VirMidi, hold_client_numbers_below, seq_clients,
                          subscriber_count, wait_until)
from e2e_support import drain, run_command, settings  # noqa: E402

VIRMIDI = "virmidi"  # stands for the card in the tables below


class SequencerTest(unittest.TestCase):
    """The test machine's sequencer, with the system's own tools: what the
    program's tests rely on."""

    def setUp(self):
        if "TRAMONTEL_ALSA_GUEST" not in os.environ:
            self.skipTest("runs inside the ALSA test machine (ctest -L alsa)")
        self.virmidi = VirMidi()
        self.virmidi.plug()

    def test_clients_and_a_message_through_the_card(self):
        clients = seq_clients()
        self.assertEqual(clients[14][0], "Midi Through")
        self.assertEqual(self.virmidi.client, 16)
        listing = subprocess.run(["aconnect", "-i"], capture_output=True, text=True).stdout
        self.assertIn("'Virtual Raw MIDI 0-0'", listing)
        # amidi writes to the card's raw MIDI device; aseqdump reads its
        # sequencer port.
        dump = subprocess.Popen(["aseqdump", "-p", "16:0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(dump.stdout.close)
        self.addCleanup(dump.wait)
        self.addCleanup(dump.terminate)
        self.assertTrue(wait_until(lambda: self.virmidi.subscribers() == 1))
        subprocess.run(["amidi", "-p", "hw:0,0", "-S", "90 3C 7F"], check=True)
        for line in dump.stdout:
            if "Note on" in line:
                self.assertRegex(line, r"Note on\s+0, note 60, velocity 127")
                break

    def test_card_unplugged_and_plugged_in(self):
        self.virmidi.unplug()
        self.assertNotIn(16, seq_clients())
        self.virmidi.plug()
        self.assertEqual(self.virmidi.client, 16)


class DeviceChoiceTest(AlsaProgramTest):
    """Started with several sources, the program reads the one the rules
    choose and no other."""

    def test_choice_among_sources_present_at_the_start(self):
        cases = [  # sources in port order, settings lines, the one used
            ((VIRMIDI,), "", VIRMIDI),  # "Midi Through" (port 0) passed over
            ((VIRMIDI, "Arturia KeyStep 37", "nanoKEY2"), "", "nanoKEY2"),
            ((VIRMIDI, "nanoPAD2", "nanoKONTROL2"), "", "nanoKONTROL2"),
            (("nanoKONTROL2", "Arturia KeyStep 37"), "MIDI_DEVICE:keySTEP\n",
             "Arturia KeyStep 37"),
            ((VIRMIDI, "nanoKONTROL2"), "MIDI_DEVICE:virtual RAW\n", VIRMIDI),
            ((VIRMIDI, "nanoKEY2"), "MIDI_DEVICE:launchkey\n", "nanoKEY2"),
        ]
        for names, more_settings, wanted in cases:
            with self.subTest(sources=names, settings=more_settings):
                self.doCleanups()
                self.setUp()
                if VIRMIDI not in names:
                    self.virmidi.unplug()
                sources = [self.virmidi if name == VIRMIDI else self.plug(name)
                           for name in names]
                used = sources[names.index(wanted)]
                peer = self.start_bridge(more_settings=more_settings)
                self.program.wait_for_line(
                    lambda line: line.startswith(BEST % used.port_name))
                if "launchkey" in more_settings:
                    self.program.wait_for_line(
                        "ofxMidiIn: no MIDI input matches MIDI_DEVICE [launchkey]; "
                        "choosing as usual")
                self.wait_subscribed(used)
                self.wait_until_flowing(used, peer)
                self.assert_passes_exactly(used, peer)
                for other in sources:
                    if other is not used:
                        self.assert_nothing_from(other, peer)
                self.assertEqual(subscriber_count(14), 0, "Midi Through was read")
                self.assertNotIn(NO_DEVICE, self.program.lines)
                self.stop()

    def list_ports(self, settings_text=None):
        bundle = self.make_bundle(settings_text if settings_text is not None else settings())
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        result = run_command([bundle.program, "--list-ports"], env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        return result.stdout

    def test_list_ports(self):
        """--list-ports numbers the ports as the MIDI library does, gives
        each the alias of its client, and marks the ones the program would
        take."""
        kinds = ["nanoPAD2", "Arturia KeyStep 37"]
        pad, keystep = [self.plug(name) for name in kinds]
        lines = ["0: " + THROUGH, "1: " + self.virmidi.port_name + "  (alias virtual_raw_midi_0_0)",
                 "2: " + pad.port_name + "  (alias nanopad2)",
                 "3: " + keystep.port_name + "  (alias arturia_keystep_37)"]
        cases = [  # settings lines, the lines marked
            ("", {2}),
            ("MIDI_DEVICE:KeyStep\n", {3}),
            ("MIDI_DEVICE:virmidi\n", {1}),
            ("MIDI_DEVICE:launchkey\n", {2}),
            ("MIDI_DEVICE:*\n", {1, 2, 3}),
        ]
        for more_settings, marked in cases:
            with self.subTest(settings=more_settings):
                expected = "".join(("* " if n in marked else "  ") + line + "\n"
                                   for n, line in enumerate(lines))
                self.assertEqual(self.list_ports(settings() + more_settings), expected)
        pad.close()
        keystep.close()
        self.virmidi.unplug()
        with self.subTest(sources="none"):
            output = self.list_ports().splitlines()
            self.assertEqual(output[0], "  0: " + THROUGH)
            self.assertEqual([line for line in output if line.startswith("*")], [], output)


class HotPlugTest(AlsaProgramTest):
    """Devices that come and go while the program runs."""

    virmidi_plugged = False

    def test_card_plugged_in_after_the_start(self):
        """No real source at the start: the program says so and reads
        nothing; the card, once its driver is loaded, is opened and its
        messages pass."""
        peer = self.start_bridge()
        self.program.wait_for_line(NO_DEVICE)
        time.sleep(1)
        self.assertEqual(subscriber_count(14), 0)
        self.virmidi.plug()
        self.program.wait_for_line(OPENED % self.virmidi.port_name)
        self.wait_subscribed(self.virmidi)
        self.assert_passes_exactly(self.virmidi, peer)
        self.stop()

    def test_controller_unplugged_and_plugged_in_again(self):
        """The controller leaves: one line says so; one of the same name
        comes back (under a new client number): it is opened and read."""
        kontrol = self.plug("nanoKONTROL2")
        peer = self.start_bridge()
        self.wait_until_flowing(kontrol, peer)
        self.assert_passes_exactly(kontrol, peer)
        kontrol.close()
        gone = GONE % kontrol.port_name
        self.program.wait_for_line(gone)
        time.sleep(2)  # a few rounds of looking for it
        # The sequencer gives the next client the lowest free number, which
        # can be the one just freed: another client in between makes the
        # name a new one, as after a real unplug.
        other = self.plug("Other client")
        again = self.plug("nanoKONTROL2")
        other.close()
        self.assertNotEqual(again.port_name, kontrol.port_name)
        self.program.wait_for_line(OPENED % again.port_name)
        self.wait_subscribed(again)
        self.assert_passes_exactly(again, peer, first=100)
        self.assertEqual(self.program.lines.count(gone), 1)
        self.stop()


class DeviceInUseTest(AlsaProgramTest):
    """A controller that comes while the card is in use, and goes."""

    def test_preferred_controller_takes_over_and_leaves(self):
        peer = self.start_bridge()
        self.wait_until_flowing(self.virmidi, peer)
        self.assert_passes_exactly(self.virmidi, peer)
        kontrol = self.plug("nanoKONTROL2")
        self.program.wait_for_line(OPENED % kontrol.port_name)
        self.wait_subscribed(kontrol)
        self.assert_passes_exactly(kontrol, peer, first=100)
        self.assert_nothing_from(self.virmidi, peer)
        time.sleep(1)
        kontrol.close()
        self.program.wait_for_line(GONE % kontrol.port_name)
        # The card is what the rules take now.
        self.program.wait_for_line(OPENED % self.virmidi.port_name)
        self.wait_subscribed(self.virmidi)
        self.assert_passes_exactly(self.virmidi, peer, first=200)
        self.stop()


class ShortLivedControllerTest(AlsaProgramTest):
    """Controllers that leave soon after they have sent: every message they
    sent while the program read them comes out as OSC, and the program goes
    on following the devices afterwards."""

    CONTROL = bytes([0xB0, 16, 127])  # control change 16, value 127, channel 1
    CONSOLE = "MIDI IN ch[1] note[16] = [127] prog[1.00] >> OSC [/midi 1 16 1.000000]"

    def assert_control_arrives(self, peer):
        self.assertEqual([m[2] for m in drain(peer.decoded, 2)], [[1, 16, 1.0]],
                         self.console())
        self.program.wait_for_line(self.CONSOLE)

    def test_message_sent_four_seconds_after_coming(self):
        """Comes while the program runs (with no device, or with the card in
        use), sends one control change 4 s later and leaves 0.5 s after
        that."""
        for card in (False, True):
            with self.subTest(card_in_use=card):
                self.doCleanups()
                self.setUp()
                if not card:
                    self.virmidi.unplug()
                peer = self.start_bridge()
                if card:
                    self.wait_until_flowing(self.virmidi, peer)
                else:
                    self.program.wait_for_line(NO_DEVICE)
                kontrol = self.plug("nanoKONTROL2")
                time.sleep(4)
                kontrol.send(self.CONTROL)
                time.sleep(0.5)
                kontrol.close()
                self.assert_control_arrives(peer)
                self.program.wait_for_line(GONE % kontrol.port_name)
                self.stop()

    def come_send_and_leave(self, peer, then=None):
        """With the card in use: a controller comes (the program switches to
        it, its first message arrives) and leaves 0.5 s after sending; then
        `then()` runs at once. Returns the controller's port name and what
        `then` returned."""
        self.wait_until_flowing(self.virmidi, peer)
        kontrol = self.plug("nanoKONTROL2")
        self.program.wait_for_line(OPENED % kontrol.port_name)
        self.wait_subscribed(kontrol)
        if then is not None:
            # The number a controller of the same name that comes next gets
            # must be this one's, as a card's is after a quick unplug.
            for holder in hold_client_numbers_below(kontrol.client):
                self.addCleanup(holder.close)
        kontrol.send(self.CONTROL)
        time.sleep(0.5)
        kontrol.close()
        result = then() if then is not None else None
        self.assert_control_arrives(peer)
        return kontrol.port_name, result

    def test_devices_followed_after_a_controller_left(self):
        """After such a controller, the program says it is gone, reads the
        card again, and reads a controller that comes later."""
        peer = self.start_bridge()
        port_name, _ = self.come_send_and_leave(peer)
        self.program.wait_for_line(GONE % port_name)
        self.program.wait_for_line(OPENED % self.virmidi.port_name)
        self.wait_subscribed(self.virmidi)
        self.assert_passes_exactly(self.virmidi, peer)
        later = self.plug("nanoKONTROL2")
        self.program.wait_for_line(OPENED % later.port_name)
        self.wait_until_flowing(later, peer)
        self.assert_passes_exactly(later, peer, first=100)
        self.stop()

    # A controller that leaves and another of the same name that comes
    # before the program next lists the ports (within a second) get the
    # same client number, so the same port name: the program must see that
    # its subscription went with the first one (it stayed deaf when it knew
    # its device by the port name alone).
    def test_controller_back_at_once_under_the_same_address(self):
        """After such a controller, another of the same name comes at once
        (a loose cable): the sequencer gives it the same client number, so
        the very same port name. The program must read it."""
        peer = self.start_bridge()
        port_name, again = self.come_send_and_leave(peer, lambda: self.plug("nanoKONTROL2"))
        if again.port_name != port_name or GONE % port_name in self.program.lines:
            # The program opened a client in between, or looked at the ports
            # while the controller was away: not the case of this test.
            self.skipTest("the controller came back as %s" % again.port_name)
        self.wait_subscribed(again)
        self.wait_until_flowing(again, peer)
        self.assert_passes_exactly(again, peer, first=100)
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
