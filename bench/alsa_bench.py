#!/usr/bin/python3
"""The benchmarks of bridge_bench.py on a real ALSA sequencer, in the ALSA
test machine (tests/alsa/alsa_vm.py: Debian's kernel under qemu, one vCPU).

    bench/alsa_bench.py BUNDLE REFERENCE_BRIDGE [--cache DIR]
                        [--only latency,flood,burst,plug,several] [--latency N]
                        [--flood-rounds N] [--messages N] [--rate R]
                        [--burst-rounds N] [--burst N] [--plugs N]
                        [--source client|card]

boots the machine once (DIR: its kernel and initramfs, prepared there the
first time; default: alsa-vm beside BUNDLE), runs this file in it and prints
its figures. The program runs without a window (the guest has no X server);
the reference bridge (bench/reference_bridge --alsa) is an RtMidi ALSA input
whose callback only sends the message as a "/midi" datagram. The sources are
python3-rtmidi ALSA clients, as in the ALSA tests; the kernel's virtual card
is unplugged, so that the program's device is the source of each benchmark;
with --source card, latency and flood read the card instead (see CardSource).
For latency and flood, BUNDLE may be the reference bridge too: it then
stands in the program's place, a check of the method.

latency: bridge_bench.py's method on one source "nanoKONTROL2" that both
  bridges read: note-ons one at a time, 1 to 3 ms apart, the difference of
  the kernel's receive times of each one's two datagrams, both start orders
  averaged. The guest is emulated and slower than the host: only the
  difference counts. Goal as on JACK.
flood: bridge_bench.py's flood on that source, both start orders, the
  program's output to /dev/null; per side arrived, missing, repeated, out of
  order. Goal: the program repeats none, delivers none out of order and
  loses no more than the reference, over all rounds.
burst: one source per bridge, N note-ons sent 128 at a time every 21.3 ms
  (the JACK burst's pace), to the program and the reference in alternation;
  the program must pass every one, once, in order.
plug: the program running with no device; a controller "nanoKONTROL2" comes
  at a random point of a second and sends a numbered note every 2 ms: the
  time from just before its port is made to the kernel's receive time of
  the first datagram; it leaves, and after 1.5 s the next one comes.
several: bridge_bench.py's several on the sequencer: its three controllers
  at once, the program reading all three (each alias in the address), one
  reference bridge on each, --messages numbered note-ons from each at
  --several-rate a second, --flood-rounds rounds per start order. Goal, per
  device: nothing lost, repeated or out of order.

Exit status 0 when every goal is met, 2 when not; 77 when qemu cannot run.
"""

import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "alsa"), os.path.join(ROOT, "tests", "app"),
                os.path.join(ROOT, "tests", "support")]
import bridge_bench  # noqa: E402
from bridge_bench import (CONTROLLERS, FLOOD_COLUMNS, PROGRAM_SOURCE, SIDES, Peer,  # noqa: E402
                          SeparateSources, Session, SeveralSources, SharedSource, flood_once,
                          message_of, percentile, several_once)

BENCHMARKS = ("latency", "flood", "burst", "plug", "several")
# alsa_support (python3-rtmidi, the system Python's) is imported in the
# guest only: on the host this file only boots the machine.
PROBE_SECONDS = 0.002


class AlsaSource:
    """A controller client on the sequencer (alsa_support.Controller) with
    what the benchmarks use of bridge_bench's Source: `out`, `port_name`,
    wait_connected, close. No observer: the sequencer copies each event to
    every subscriber's own queue as it is sent. A send fails when a
    subscriber's queue is full (the output does not block); such failures
    are counted in `send_errors`, and the benchmark goes on."""

    def __init__(self, name):
        from alsa_support import Controller
        self.controller = Controller(name)
        self.out = self.controller.out
        self.port_name = self.controller.port_name
        self.observer = None
        self.observed = []
        self.send_errors = 0
        self.out.set_error_callback(self._send_failed)

    def _send_failed(self, _kind, _text, _data):
        self.send_errors += 1

    def wait_connected(self, count):
        from alsa_support import wait_until
        if not wait_until(lambda: self.controller.subscribers() >= count):
            raise RuntimeError("fewer than %d subscribers to %s" % (count, self.port_name))

    def close(self):
        self.controller.close()


class CardSource:
    """The kernel's virtual card (alsa_support.VirMidi) as a source: each
    message is written to its raw MIDI device, and the kernel's own client
    hands the event to the sequencer, as a USB card's driver does. Unlike a
    client of this process, it never writes an event again: when a
    subscriber's queue is full, only that subscriber misses it."""

    NAME = "VirMIDI 0-0"  # in the port's name, for the reference bridge

    def __init__(self):
        from alsa_support import VirMidi
        self.card = VirMidi()
        self.card.plug()
        self.port_name = self.card.port_name
        self.descriptor = os.open(VirMidi.DEVICE, os.O_WRONLY)
        self.out = self
        self.observer = None
        self.observed = []
        self.send_errors = 0

    def send_message(self, message):
        os.write(self.descriptor, bytes(message))

    def wait_connected(self, count):
        from alsa_support import wait_until
        if not wait_until(lambda: self.card.subscribers() >= count):
            raise RuntimeError("fewer than %d subscribers to %s" % (count, self.port_name))

    def close(self):
        os.close(self.descriptor)


class AlsaSession(Session):
    """bridge_bench's Session in the ALSA machine: no JACK server, no X
    server (the program runs without a window). With `card`, the program's
    source is the kernel's virtual card (which the program then takes); else
    the card is unplugged and every source is a client of this process."""

    reference_options = ("--alsa",)
    card = False
    # What the MIDI library prints when a read of the sequencer fails, as
    # when the client's input queue in the kernel overflowed.
    INPUT_ERROR = b"alsaMidiHandler"

    def __enter__(self):
        import tempfile
        from alsa_support import VirMidi
        if self.card:
            VirMidi().plug()
        else:
            VirMidi().unplug()
        self.folder = tempfile.mkdtemp(prefix="tramontel-bench-")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.peers = {side: Peer(32 << 20) for side in SIDES}
        self.errors = {}
        self.input_errors = dict.fromkeys(SIDES, 0)
        return self

    def make_source(self, name, observe=False):
        if self.card and name == PROGRAM_SOURCE:
            return CardSource()
        return AlsaSource(name)

    def start_reference(self, reference, source_name, peer="reference"):
        if self.card and source_name == PROGRAM_SOURCE:
            source_name = CardSource.NAME
        super().start_reference(reference, source_name, peer)

    def error_output(self, side):
        self.errors[side] = open(os.path.join(self.folder, side + ".err"), "w+b")
        return self.errors[side]

    def count_input_errors(self):
        """The MIDI library's input errors each side has printed so far."""
        for side, output in self.errors.items():
            output.seek(0)
            self.input_errors[side] = output.read().count(self.INPUT_ERROR)
        return self.input_errors

    def __exit__(self, *exc):
        import shutil
        for process in self.processes:
            bridge_bench.jack_bench._stop(process)
            if process.stdin is not None:
                process.stdin.close()
        self.count_input_errors()
        for output in self.errors.values():
            output.close()
        for source in self.sources:
            source.close()
        for peer in self.peers.values():
            peer.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class AlsaSharedSource(SharedSource, AlsaSession):
    """The program and the reference bridge on one controller client."""


class CardSharedSource(AlsaSharedSource):
    """The program and the reference bridge on the kernel's virtual card."""

    card = True


class AlsaSeparateSources(SeparateSources, AlsaSession):
    """The program on "nanoKONTROL2", the reference on "ReferenceSource"."""


class AlsaSeveralSources(SeveralSources, AlsaSession):
    """bridge_bench's three controllers on the sequencer, the program reading
    them all."""

    def still_connected(self):
        return all(source.controller.subscribers() >= self.connections for source in self.sources)


SOURCES = {"client": "a controller client of this process", "card": "the kernel's virtual card"}


def shared_source(arguments):
    return CardSharedSource if arguments.source == "card" else AlsaSharedSource


# ---------------------------------------------------------------- flood

def flood(arguments):
    """Rounds of bridge_bench.flood_once in each start order; True when the
    goal is met."""
    print("Flood: %d note-ons at %d a second through the ALSA sequencer, program and reference"
          " on one source (%s) at the same time, program's output to /dev/null:"
          % (arguments.messages, arguments.rate, SOURCES[arguments.source]))
    print("  %-9s %5s  %-9s %8s %8s %8s %8s %8s %6s" % (
        "first", "round", "", "arrived", "missing", "repeated", "in a row", "order", "CPU"))
    totals = {side: dict.fromkeys(FLOOD_COLUMNS, 0) for side in SIDES}
    seconds = []
    errors = dict.fromkeys(SIDES, 0)
    send_errors = []
    for first in SIDES:
        with shared_source(arguments)(arguments.bundle, arguments.reference, first) as bridges:
            bridge_bench.warm_up(bridges.source.out.send_message, bridges.peers)
            pids = bridges.pids()
            for number in range(arguments.flood_rounds):
                ticks = {side: bridge_bench.cpu_ticks(pid) for side, pid in pids.items()}
                failed = bridges.source.send_errors
                result = flood_once(bridges, arguments.messages, arguments.rate)
                seconds.append(result["seconds"])
                send_errors.append(bridges.source.send_errors - failed)
                for side in SIDES:
                    counts = result[side]
                    cpu = ((bridge_bench.cpu_ticks(pids[side]) - ticks[side])
                           / os.sysconf("SC_CLK_TCK"))
                    label = (first, str(number + 1)) if side == "program" else ("", "")
                    print("  %-9s %5s  %-9s %8d %8d %8d %8d %8d %5.2fs%s" % (
                        *label, side, *(counts[c] for c in FLOOD_COLUMNS), cpu,
                        "  (%d foreign)" % counts["foreign"] if counts["foreign"] else ""))
                    for column in FLOOD_COLUMNS:
                        totals[side][column] += counts[column]
        for side, count in bridges.input_errors.items():
            errors[side] += count
    print("  sending took %s s; CPU: user + system time of each bridge over the round"
          % " ".join("%.2f" % s for s in seconds))
    print("  sends that failed (a subscriber's queue full): %s"
          % " ".join(str(n) for n in send_errors))
    print("  the MIDI library's input errors (its input queue in the kernel overflowed):"
          " program %d, reference %d" % (errors["program"], errors["reference"]))
    program, reference = totals["program"], totals["reference"]
    for side in SIDES:
        print("  total     %-15s %8d %8d %8d %8d %8d"
              % (side, *(totals[side][c] for c in FLOOD_COLUMNS)))
    met = (program["repeated"] == 0 and program["out_of_order"] == 0
           and program["missing"] <= reference["missing"])
    print("  goal (program: no repeat, none out of order, missing no more than the reference):"
          " %s" % ("met" if met else "NOT MET"))
    return met


# ---------------------------------------------------------------- several

def several(arguments):
    """bridge_bench's several through the sequencer; True when, per device,
    the program lost, repeated and reordered nothing."""
    devices = ",".join(name for name, _alias in CONTROLLERS)
    print("Several controllers: %d at once, each %d note-ons at %d a second, through the ALSA"
          " sequencer; the program with MIDI_DEVICE:%s and OSC_DEVICE_IN_ADDRESS:1 and one"
          " reference bridge per controller on the same sources:"
          % (len(CONTROLLERS), arguments.messages, arguments.several_rate, devices))
    bridge_bench.several_header()
    totals = {}
    foreign = 0
    errors = {"program": 0}
    for first in SIDES:
        with AlsaSeveralSources(arguments.bundle, arguments.reference, first, devices) as bridges:
            bridges.warm_up_bridges()
            for number in range(arguments.flood_rounds):
                result = several_once(bridges, arguments.messages, arguments.several_rate)
                foreign += bridge_bench.several_round(first, number, result, arguments.messages,
                                                      totals)
        errors["program"] += bridges.input_errors["program"]
    sent = arguments.messages * arguments.flood_rounds * len(SIDES)
    print("  totals over both start orders (%d sent per device)%s:" % (
        sent, "; %d datagrams of the program at no device's address" % foreign if foreign else ""))
    met = bridge_bench.several_totals(totals, sent) and foreign == 0
    print("  the program's input errors (its input queue in the kernel overflowed): %d"
          % errors["program"])
    print("  goal, per device: nothing lost, nothing repeated, order kept: %s"
          % ("met" if met else "NOT MET"))
    return met


# ---------------------------------------------------------------- plug

def plug(arguments):
    """Time from a controller's port appearing to the program's first
    datagram of it; True when every controller was read."""
    pauses = random.Random(arguments.seed)
    times = []
    failed = 0
    with AlsaSession(0) as session:
        session.start_program(arguments.bundle)
        peer = session.peers["program"]
        time.sleep(3.0)  # start-up done, the first listing found no device
        for trial in range(arguments.plugs):
            time.sleep(pauses.uniform(0.0, 1.0))
            peer.drain()
            before = time.clock_gettime_ns(time.CLOCK_REALTIME)
            source = AlsaSource(PROGRAM_SOURCE)
            first = None
            deadline = time.monotonic() + 5.0
            sequence = 0
            while first is None and time.monotonic() < deadline:
                source.out.send_message(message_of(sequence))
                sequence += 1
                got = peer.receive(PROBE_SECONDS)
                if got is not None:
                    first = got[1]
            source.close()
            if first is None:
                failed += 1
            else:
                times.append((first - before) / 1e9)
            time.sleep(1.5)  # the program sees it gone at its next listing
        if session.program.poll() is not None:
            failed = arguments.plugs
    print("Device plugged in: from just before a controller's port is made to the program's"
          " first datagram of it (a note every %g ms), program running with no device, %d"
          " controllers:" % (PROBE_SECONDS * 1000, arguments.plugs))
    if times:
        print("  min %.3f s   median %.3f s   p90 %.3f s   max %.3f s   mean %.3f s"
              % (min(times), statistics.median(times), percentile(times, 0.9), max(times),
                 statistics.mean(times)))
        print("  each: %s" % " ".join("%.3f" % t for t in times))
    print("  controllers never read: %d" % failed)
    return failed == 0


# ---------------------------------------------------------------- guest

def in_guest(arguments):
    """Runs the chosen benchmarks; the exit status."""
    os.environ["LP_NUM_THREADS"] = "0"
    print("ALSA machine: Linux %s, %d CPU" % (os.uname().release, os.cpu_count()), flush=True)
    met = True
    for name in arguments.only:
        started = time.monotonic()
        print("\n=== ALSA %s" % name, flush=True)
        if name == "latency":
            options = argparse.Namespace(bundle=arguments.bundle, helper=arguments.reference,
                                         rounds=arguments.latency, seed=arguments.seed)
            met = bridge_bench.latency(options, shared_source(arguments),
                                       "through the ALSA sequencer (%s)"
                                       % SOURCES[arguments.source]) == 0 and met
        elif name == "flood":
            met = flood(arguments) and met
        elif name == "burst":
            options = argparse.Namespace(bundle=arguments.bundle, helper=arguments.reference,
                                         rounds=arguments.burst_rounds, messages=arguments.burst)
            sessions = []

            def separate():
                sessions.append(AlsaSeparateSources(arguments.bundle, arguments.reference, 0))
                return sessions[-1]
            met = bridge_bench.burst(
                options, separate, "at a time every %.2f ms through the ALSA sequencer"
                % (bridge_bench.BURST_CYCLE_SECONDS * 1000)) == 0 and met
            print("  the MIDI library's input errors (its input queue in the kernel"
                  " overflowed): program %d, reference %d; sends that failed: to the"
                  " program's source %d, to the reference's %d"
                  % (sessions[0].input_errors["program"], sessions[0].input_errors["reference"],
                     *(sessions[0].by_side[side].send_errors for side in SIDES)))
        elif name == "several":
            met = several(arguments) and met
        else:
            met = plug(arguments) and met
        print("  (%.0f s)" % (time.monotonic() - started), flush=True)
    return 0 if met else 2


def on_host(arguments):
    """Boots the ALSA machine and runs this file in it; the exit status."""
    from alsa_vm import SKIP, Machine, QemuUnavailable
    cache = arguments.cache or os.path.join(os.path.dirname(arguments.bundle), "alsa-vm")
    command = ["/usr/bin/python3", os.path.abspath(__file__), arguments.bundle,
               arguments.reference, "--only", ",".join(arguments.only)]
    for name in ("latency", "flood_rounds", "messages", "rate", "burst_rounds", "burst",
                 "plugs", "source", "seed", "several_rate"):
        command += ["--" + name.replace("_", "-"), str(getattr(arguments, name))]
    try:
        status, _output = Machine(cache).run(
            command, shares=[ROOT, arguments.bundle, os.path.dirname(arguments.reference)],
            timeout=arguments.timeout,
            echo=lambda text: (sys.stdout.write(text), sys.stdout.flush()))
    except QemuUnavailable as error:
        print("alsa_bench: skipped: %s" % error)
        return SKIP
    return status


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bundle", help="the built Tramontel bundle folder")
    parser.add_argument("reference", help="bench/reference_bridge")
    parser.add_argument("--cache", help="the ALSA machine's kernel and initramfs"
                        " (default: alsa-vm beside the bundle)")
    parser.add_argument("--only", default=",".join(BENCHMARKS),
                        help="comma-separated, of %s (default: all)" % ", ".join(BENCHMARKS))
    parser.add_argument("--latency", type=int, default=3000,
                        help="latency: messages per start order")
    parser.add_argument("--flood-rounds", type=int, default=3,
                        help="flood: rounds per start order")
    parser.add_argument("--messages", type=int, default=30000, help="flood: messages a round")
    parser.add_argument("--rate", type=int, default=3000, help="flood: messages a second")
    parser.add_argument("--several-rate", type=int, default=1000,
                        help="several: messages a second from each controller")
    parser.add_argument("--burst-rounds", type=int, default=3, help="burst: rounds")
    parser.add_argument("--burst", type=int, default=10000, help="burst: messages a round")
    parser.add_argument("--plugs", type=int, default=20, help="plug: controllers")
    parser.add_argument("--source", choices=sorted(SOURCES), default="client",
                        help="latency, flood: the source both bridges read: a controller"
                        " client of this process (default) or the kernel's virtual card")
    parser.add_argument("--seed", type=int, default=1, help="the pauses' random seed")
    parser.add_argument("--timeout", type=float, default=1800,
                        help="seconds the machine may run (default 1800)")
    arguments = parser.parse_args(argv)
    arguments.bundle = os.path.abspath(arguments.bundle)
    arguments.reference = os.path.abspath(arguments.reference)
    arguments.only = [name for name in arguments.only.split(",") if name]
    unknown = set(arguments.only) - set(BENCHMARKS)
    if unknown:
        parser.error("unknown benchmark: %s" % ", ".join(sorted(unknown)))
    if "TRAMONTEL_ALSA_GUEST" in os.environ:
        return in_guest(arguments)
    return on_host(arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
