"""Several OSC destinations through the real program (OSC_MORE_DESTINATIONS):
every destination gets every message in order, past one whose port is
closed; a multicast group; the setting changed while notes flow; a
destination whose name does not resolve, or whose name server never
answers, holding up none of the others.

The whole test runs in a network namespace of its own, with only a loopback
interface that carries multicast: the group's datagrams cannot leave the
machine."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PRIVATE_NETWORK = "TRAMONTEL_TEST_PRIVATE_NETWORK"

if os.environ.get(PRIVATE_NETWORK) != "1":
    # Again, in a network namespace of its own (before any thread or socket).
    os.environ[PRIVATE_NETWORK] = "1"
    os.execvp("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__)]
              + sys.argv[1:])

for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
    subprocess.run(command, check=True)

import socket  # noqa: E402
import struct  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import (SANITIZED, OscPeer, ProgramTest, SteadyNotes,  # noqa: E402
                         collect_numbers, drain, free_udp_port, numbered_note, settings,
                         text_extent)
from test_sender import FakeNameServer  # noqa: E402
from program_runner import RunningProgram  # noqa: E402

# The window's small line of the destinations and the size of its font.
DESTINATIONS, DESTINATIONS_SIZE = 85, 10
TROUBLE = "TramontelConverter: OSC destination [%s] in trouble: %s; the others go on"
GROUP = "239.255.0.%d" % (os.getpid() % 200 + 20)


def more(*items):
    return "OSC_MORE_DESTINATIONS:%s\n" % ", ".join(items)


def local(peer_or_port):
    port = peer_or_port if isinstance(peer_or_port, int) else peer_or_port.port
    return "127.0.0.1:%d" % port


class DestinationsTest(ProgramTest):
    def peer(self, address="127.0.0.1"):
        peer = OscPeer(address=address)
        self.addCleanup(peer.close)
        return peer

    def group_peer(self):
        """A listener that joined GROUP on the loopback interface."""
        peer = self.peer(address=GROUP)
        membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("127.0.0.1"))
        peer.socket.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
        return peer

    def flowing(self, source, peers):
        """Waits until messages reach the first of `peers`, then empties them all."""
        self.wait_until_flowing(source, peers[0])
        for peer in peers:
            drain(peer.datagrams, 0.3)
            drain(peer.decoded, 0.05)

    def assert_in_order(self, numbers, expected, who):
        if SANITIZED and len(numbers) >= len(expected) - max(16, len(expected) // 50):
            # See ProgramTest.assert_each_once: an instrumented program may
            # miss a JACK cycle before the bridge sees it.
            self.assertEqual(numbers, sorted(set(numbers)), who)
            return
        self.assertEqual(numbers, expected, "%s\n%s" % (who, self.console_tail()))

    def send_and_check(self, source, peers, count=40, first=0):
        """Sends `count` numbered notes; each of `peers` gets all, in order."""
        source.send(*[numbered_note(first + n) for n in range(count)])
        for index, peer in enumerate(peers):
            numbers, = collect_numbers([peer], count)
            self.assert_in_order(numbers, list(range(first, first + count)), "peer %d" % index)

    def window_says(self, text):
        self.wait_until_shown(DESTINATIONS, text, size=DESTINATIONS_SIZE)

    def test_every_destination_gets_every_message_past_a_closed_port(self):
        """OSC_HOST, a closed port and a listening peer (and a bad item): the
        two that listen get every note in order; the closed port is said on
        the console and in the window."""
        second = self.peer()
        closed = free_udp_port()
        first, kontrol = self.start_bridge(
            host="127.0.0.1", more_settings=more(local(closed), local(second), "nonsense"))
        self.program.wait_for_line(
            "TramontelConverter: OSC_MORE_DESTINATIONS item [nonsense] is skipped: no port (host:port)")
        self.flowing(kontrol, [first, second])
        self.send_and_check(kontrol, [first, second])
        self.program.wait_for_line(TROUBLE % (local(closed), "refused: nothing listens"))
        self.window_says("3 OSC destinations; in trouble: %s" % local(closed))
        # Once something listens there, it gets the messages too.
        third = OscPeer(port=closed)
        self.addCleanup(third.close)
        # Refusals are forgotten once messages went out for 2 s without one.
        recovered = "TramontelConverter: OSC destination [%s] no longer in trouble" % local(closed)
        for batch in range(1, 11):
            self.send_and_check(kontrol, [first, second, third], first=100 * batch)
            if recovered in self.program.lines:
                break
            time.sleep(0.5)
        self.program.wait_for_line(recovered)
        self.window_says("3 OSC destinations, all sending")
        self.assertEqual(self.escape(), 0)

    def test_a_receiver_listed_twice_gets_each_message_once(self):
        """OSC_HOST's receiver again as localhost, a port written with a
        plus and a zero, an IPv6 item, two closed ports: the receiver gets
        each note once and the repeat is said once; the IPv6 item is refused
        in words that say so; the window says how many are in trouble."""
        second = self.peer()
        closed = [free_udp_port(), free_udp_port()]
        port = free_udp_port()
        first, kontrol = self.start_bridge(
            host="127.0.0.1", peer_port=port, more_settings=more(
                "localhost:%d" % port, "127.0.0.1:+0%d" % second.port, "[::1]:9000",
                local(closed[0]), local(closed[1])))
        self.program.wait_for_line(
            "TramontelConverter: OSC_MORE_DESTINATIONS item [[::1]:9000] is skipped: "
            "IPv6 is not supported (an IPv4 address or a host name)")
        self.flowing(kontrol, [first, second])
        self.send_and_check(kontrol, [first, second])
        self.assertEqual(drain(first.decoded, 0.5), [])  # no second copy
        repeat = ("TramontelConverter: OSC destination [localhost:%d] is the same receiver as "
                  "[127.0.0.1:%d]: it gets each message once" % (port, port))
        self.program.wait_for_line(repeat)
        self.send_and_check(kontrol, [first, second], first=100)
        self.assertEqual(drain(first.decoded, 0.5), [])
        line = "5 OSC destinations; 2 in trouble: %s, %s" % (local(closed[0]), local(closed[1]))
        self.window_says(line[:51] + "..." if len(line) > 54 else line)
        self.assertEqual(self.program.lines.count(repeat), 1)
        self.assertEqual(self.escape(), 0)

    def test_a_multicast_group_is_a_destination(self):
        group = self.group_peer()
        first, kontrol = self.start_bridge(
            host="127.0.0.1", more_settings=more("%s:%d" % (GROUP, group.port)))
        self.flowing(kontrol, [first, group])
        self.send_and_check(kontrol, [first, group])
        self.window_says("2 OSC destinations, all sending")
        self.assertEqual(self.escape(), 0)

    def test_the_setting_changes_while_notes_flow(self):
        """A destination added and another removed while numbered notes
        flow: those that stay get every note once, in order; the new one
        a run from some note to the end, the removed one a run from the
        start to some note."""
        staying, leaving, coming = self.peer(), self.peer(), self.peer()
        first, kontrol = self.start_bridge(host="127.0.0.1",
                                           more_settings=more(local(staying), local(leaving)))
        self.flowing(kontrol, [first, staying, leaving])
        with open(self.bundle.settings_path) as settings_file:
            text = settings_file.read()
        with SteadyNotes(kontrol) as notes:
            time.sleep(1)
            with open(self.bundle.settings_path, "w") as settings_file:
                settings_file.write(text.replace(more(local(staying), local(leaving)),
                                                 more(local(coming), local(staying))))
            coming.next_datagram(timeout=15)
            time.sleep(1)
        everything = list(range(notes.sent))
        at_first, at_staying = (collect_numbers([peer], notes.sent)[0] for peer in (first, staying))
        # Each message goes to every destination in turn: once the first two
        # have them all, the others have had theirs (and never get them all,
        # so waiting for that would only wait out the timeout).
        at_leaving, at_coming = (collect_numbers([peer], notes.sent, timeout=2)[0] for peer in (leaving, coming))
        self.assert_in_order(at_first, everything, "OSC_HOST")
        self.assert_in_order(at_staying, everything, "the destination that stays")
        self.assertTrue(at_leaving and at_coming, (at_leaving, at_coming))
        self.assert_in_order(at_leaving, list(range(at_leaving[-1] + 1)), "the one that goes")
        self.assert_in_order(at_coming, list(range(at_coming[0], notes.sent)), "the one that comes")
        self.window_says("3 OSC destinations, all sending")
        # Without the setting: the window as it ever was.
        with open(self.bundle.settings_path, "w") as settings_file:
            settings_file.write(settings(channel=0, host="127.0.0.1", port=first.port))
        self.wait_for_shot(lambda shot: self.assertIsNone(self.destinations_line(shot)))
        self.send_and_check(kontrol, [first], first=500)
        self.assertEqual(self.escape(), 0)

    def destinations_line(self, shot):
        return text_extent(shot, DESTINATIONS, ascent=DESTINATIONS_SIZE - 1, descent=3)

    def test_a_name_that_does_not_resolve_holds_up_no_other(self):
        """A further destination whose name server never answers (the lookup
        waits 30 s) or says the name does not exist: the others get every
        note meanwhile, in order."""
        cases = [  # answer of the name server, what the console says
            (None, None),
            ("nxdomain", "does not resolve"),
        ]
        host = "nowhere.test"
        for answer, said in cases:
            with self.subTest(answer=answer):
                self.doCleanups()
                server = FakeNameServer(answer)
                self.addCleanup(server.close)
                first, second = self.peer(), self.peer()
                unresolved = "%s:%d" % (host, free_udp_port())
                env = self.prepare(settings(channel=0, host="127.0.0.1", port=first.port)
                                   + more(unresolved, local(second)), sources=("nanoKONTROL2",))
                self.program = RunningProgram(server.command_prefix() + [self.bundle.program],
                                              env=env, cwd="/").__enter__()
                self.addCleanup(self.program.__exit__, None, None, None)
                self.program.wait_for_line(lambda line: line.startswith("READ config"))
                self.window = self.x.wait_for_window("Tramontel")
                self.x.xdotool("windowmove", "--sync", self.window, 0, 0)
                asked = server.wait_for_lookups(host, 1, timeout=10)[0]
                kontrol = self.sources[0]
                kontrol.wait_connected(1)
                self.flowing(kontrol, [first, second])
                self.send_and_check(kontrol, [first, second])
                if said is not None:
                    self.program.wait_for_line(TROUBLE % (unresolved, said))
                else:
                    self.assertLess(time.monotonic() - asked, 25,
                                    "the check came too late to mean anything")
                self.window_says("3 OSC destinations; in trouble: %s" % unresolved)
                self.assertEqual(self.escape(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
