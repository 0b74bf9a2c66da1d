#!/usr/bin/python3
"""Benchmarks of the return path (OSC to MIDI) against a reference in the same run.

    return_bench.py latency  BUNDLE REFERENCE_RETURN [--rounds N] [--seed S] [--sink PATH]
    return_bench.py schedule BUNDLE REFERENCE_RETURN [--rounds N] [--blocks N] [--seed S]
    return_bench.py all      BUNDLE REFERENCE_RETURN  (both of the above)

BUNDLE is the built Tramontel folder; it is copied, with settings that have it
listen for OSC on a port of its own (OSC_IN_PORT). REFERENCE_RETURN is
bench/reference_return: an oscpack listener that writes each "/midi/cc"
message at once to a JACK MIDI destination with RtMidi. For latency, BUNDLE
may be the reference too: it then stands in the program's place, a check of
the method (the two sides should agree).

The set-up (pieces of bridge_bench.py): a private JACK server (dummy driver,
64 frames at 48 kHz, a cycle every 1.33 ms) and Xvfb; the controller is in
this harness: a MIDI source "nanoKONTROL2" (python-rtmidi) that the program
opens, and a JACK client of bench/jack_midi_sink (beside REFERENCE_RETURN, or
--sink) named like it, which JACK calls "nanoKONTROL2-01", with two MIDI
inputs: "program" (registered first, so the program finds it as the
controller's output) and "reference", to which the reference writes. The
sink takes JACK's own time of each event (the time of its frame: the start
of the cycle it arrived in plus its frame offset); jackd2 reads
CLOCK_MONOTONIC_RAW, which this harness reads too (the sink reports the
difference, zero give or take a few us, and it is applied).

Every message stands for a sequence number k: "/midi/cc" with channel
k / 16384 + 1, controller k % 128, value (k / 128 % 128) / 127, played as
B0 | channel - 1, controller, round(value * 127).

latency: the same datagram to the program's and the reference's port, two
  sendto calls back to back (which goes first alternates message by
  message), a random 1 to 3 ms apart; per message the difference of the two
  arrival times, program minus reference. The client started first comes
  first in each JACK cycle, so the run is made in both start orders with the
  same pauses and message i's two differences are averaged (as bridge_bench
  latency does). Arrivals are quantised to the cycle, so the mean is given
  too: with arrivals at random points of the cycle it estimates the real
  difference. Goal: the averaged difference at most 25 us at the median.
schedule: the program started first; blocks of N messages as in latency
  (default 500), in turn without and with scheduled bundles: with, every
  fourth message is followed by a bundle to the program alone whose time
  tag is 50 to 200 ms ahead (random) holding one "/midi/cc" of its own
  number. For each bundle: its arrival minus its time tag (the time tag
  taken from CLOCK_REALTIME, the expected arrival from CLOCK_MONOTONIC_RAW
  read at the same moment, plus the same time ahead; the program waits on
  CLOCK_MONOTONIC, which differs from the raw clock by its slewing, a few
  parts per million: under a microsecond over 200 ms). Goals: 99 % of the bundles within 1 ms plus one JACK
  period (2.33 ms) of their time tag (a lost bundle is not within); the
  unscheduled messages' difference to the reference, with bundles waiting,
  within 25 us at the median of that without. Floors, same run: the sink
  records when each JACK cycle ran, so for each bundle the harness knows
  the first cycle that began at least 1 ms after the time tag (what a writer
  woken within 1 ms can reach) and whether JACK began any cycle at all within
  1 ms plus one period after the time tag; and the same bound is applied to
  the reference's latency from the send of its unscheduled messages (one at
  a time, so a stall of JACK or of the machine reaches one of them but every
  bundle due meanwhile).

Exit status 0 when the goals are met, 2 when not.
Needs /usr/bin/python3 (python3-rtmidi), jackd, Xvfb; run it inside
scripts/private_jack_files.sh's in_private_jack_files.
"""

import argparse
import bisect
import os
import queue
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bridge_bench  # noqa: E402
from bridge_bench import (PROGRAM_SOURCE, SIDES, PeriodJackd, bundle_datagram,  # noqa: E402
                          cc_datagram, cc_sequence, default_sink, describe, free_udp_port,
                          percentile, prepared_bundle, start)
import jack_bench  # noqa: E402  (on the path through bridge_bench)
from jack_bench import JackServer  # noqa: E402
from xvfb import XvfbSession  # noqa: E402

PERIOD_US = bridge_bench.CYCLE_SECONDS * 1e6
SCHEDULE_TOLERANCE_US = 1000 + PERIOD_US
SCHEDULED_FIRST = 200000  # the scheduled messages' numbers; unscheduled ones stay below


class ReturnSession:
    """A private JACK server and X server for the time of a `with`, the
    controller (source and sink), the program and the reference, `first`
    started first. `arrivals` gets (side, sequence, CLOCK_MONOTONIC_RAW time
    in us) for every control change the sink saw."""

    def __init__(self, bundle, reference, first, sink):
        self.bundle, self.reference, self.first, self.sink_path = bundle, reference, first, sink
        self.processes = []
        self.arrivals = queue.Queue()
        self.source = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tramontel-return-bench-")
        self.period = PeriodJackd().__enter__()
        self.jack = JackServer().start()
        self.x = XvfbSession().__enter__()
        self.env = dict(self.x.env(self.jack.env), LP_NUM_THREADS="0")
        try:
            self.source = bridge_bench.Source(PROGRAM_SOURCE)
            self.cycles_path = os.path.join(self.folder, "cycles")
            self.sink = start([self.sink_path, "--cycles", self.cycles_path, PROGRAM_SOURCE,
                               *SIDES], self.env, stdout=subprocess.PIPE, stderr=None)
            self.processes.append(self.sink)
            ready = self.sink.stdout.readline().decode().split()
            if not ready or ready[0] != "ready":
                raise RuntimeError("the MIDI sink did not start")
            self.sink_client = ready[1]
            self.jack_minus_raw_us, self.jack_minus_monotonic_us = int(ready[2]), int(ready[3])
            self.inputs = {side: "%s:%s" % (self.sink_client, side) for side in SIDES}
            self.reader = threading.Thread(target=self._read_sink, daemon=True)
            self.reader.start()
            self.ports = {side: free_udp_port() for side in SIDES}
            for side in (self.first, "reference" if self.first == "program" else "program"):
                self._start(side)
            time.sleep(1.0)  # start-up done, fonts loaded, frames running
            self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self, side):
        port = self.ports[side]
        if side == "program" and not os.path.isfile(self.bundle):
            program = prepared_bundle(self.bundle, 9, self.folder, "OSC_IN_PORT:%d\n" % port)
            self.program_log = os.path.join(self.folder, "program.out")
            with open(self.program_log, "w") as log:
                self.processes.append(start([program], self.env, stdout=log))
            if not jack_bench._wait_for(lambda: jack_bench._connection_count(
                    self.source.port_name) >= 1):
                raise RuntimeError("the program did not open the controller's source")
        else:
            command = [self.bundle if side == "program" else self.reference, self.inputs[side],
                       str(port)]
            process = start(command, self.env, stdout=subprocess.PIPE, stderr=None)
            self.processes.append(process)
            if process.stdout.readline().strip() != b"ready":
                raise RuntimeError("%s did not start" % command[0])
        if not jack_bench._wait_for(
                lambda: jack_bench._connection_count(self.inputs[side]) >= 1):
            raise RuntimeError("the %s's MIDI output did not connect to %s"
                               % (side, self.inputs[side]))

    def _read_sink(self):
        for line in self.sink.stdout:
            index, microseconds, hex_bytes = line.decode().split()
            sequence = cc_sequence(bytes.fromhex(hex_bytes))
            if sequence is not None:
                self.arrivals.put((SIDES[int(index)], sequence,
                                   int(microseconds) - self.jack_minus_raw_us))

    def program_output_line(self):
        """The program's console line that names its return output, if any."""
        try:
            with open(self.program_log, errors="replace") as log:
                return next((line.strip() for line in log if "OSC input goes to" in line), None)
        except (AttributeError, OSError):
            return None

    def cycles(self):
        """The CLOCK_MONOTONIC_RAW times (us) of the sink's callbacks so far,
        one per JACK cycle that ran: the earliest each cycle could deliver."""
        time.sleep(0.05)  # the sink writes them every millisecond
        with open(self.cycles_path) as cycles:
            return [int(line) - self.jack_minus_raw_us for line in cycles if line.endswith("\n")]

    def send(self, side, datagram):
        self.out.sendto(datagram, ("127.0.0.1", self.ports[side]))

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            jack_bench._stop(process)
        if self.source is not None:
            self.source.close()
        self.x.__exit__(None, None, None)
        self.jack.stop()
        self.period.__exit__(None, None, None)
        bridge_bench.shutil.rmtree(self.folder, ignore_errors=True)


class Arrivals:
    """What the sink saw, by (side, sequence): the first arrival's time in
    CLOCK_MONOTONIC_RAW microseconds, and how many arrived again."""

    def __init__(self, session):
        self.session = session
        self.first = {}
        self.repeated = 0

    def take(self, timeout):
        """Takes what has arrived, waiting at most `timeout` s for the first."""
        try:
            item = self.session.arrivals.get(timeout=timeout)
        except queue.Empty:
            return
        while True:
            side, sequence, microseconds = item
            if (side, sequence) in self.first:
                self.repeated += 1
            else:
                self.first[(side, sequence)] = microseconds
            try:
                item = self.session.arrivals.get_nowait()
            except queue.Empty:
                return

    def wait_for(self, keys, timeout):
        deadline = time.monotonic() + timeout
        while not all(key in self.first for key in keys):
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.take(left)


def raw_us():
    """CLOCK_MONOTONIC_RAW in microseconds: JACK's clock (see the sink)."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) / 1000.0


def unscheduled(session, arrivals, sequence, program_first):
    """Sends message `sequence` to both sides back to back and waits for both
    arrivals (0.3 s at most); (program - reference in us, or None when one
    was lost; {side: latency from the first send in us, or None})."""
    datagram = cc_datagram(sequence)
    order = SIDES if program_first else tuple(reversed(SIDES))
    sent = raw_us()
    for side in order:
        session.send(side, datagram)
    keys = [(side, sequence) for side in SIDES]
    arrivals.wait_for(keys, 0.3)
    times = {side: arrivals.first.get((side, sequence)) for side in SIDES}
    latencies = {side: None if t is None else t - sent for side, t in times.items()}
    if None in times.values():
        return None, latencies
    return times["program"] - times["reference"], latencies


def latency_run(arguments, first):
    pauses = random.Random(arguments.seed)
    with ReturnSession(arguments.bundle, arguments.reference, first, arguments.sink) as session:
        arrivals = Arrivals(session)
        for sequence in range(20):  # warm-up
            unscheduled(session, arrivals, sequence, True)
        differences, lost = [], {side: 0 for side in SIDES}
        latencies = {side: [] for side in SIDES}
        for index in range(arguments.rounds):
            time.sleep(pauses.uniform(0.001, 0.003))
            difference, latency = unscheduled(session, arrivals, 100 + index, index % 2 == 0)
            differences.append(difference)
            for side in SIDES:
                if latency[side] is None:
                    lost[side] += 1
                else:
                    latencies[side].append(latency[side])
        return (differences, lost, latencies, arrivals.repeated, session.program_output_line(),
                (session.jack_minus_raw_us, session.jack_minus_monotonic_us))


def print_differences(label, values, extra=""):
    median, p90, p99 = describe(values)
    print("  %-19s median %+7.1f us   p90 %+7.1f us   p99 %+7.1f us   mean %+7.1f us%s"
          % (label, median, p90, p99, statistics.fmean(values), extra))


def latency(arguments):
    runs = {first: latency_run(arguments, first) for first in SIDES}
    print("Return path latency through JACK (64 frames at 48 kHz): one OSC datagram to the"
          " program and to the reference back to back, %d per start order; program -"
          " reference, JACK's time of the two MIDI arrivals:" % arguments.rounds)
    for first in SIDES:
        differences, lost, latencies, repeated, line, offset = runs[first]
        kept = [d for d in differences if d is not None]
        same = sum(1 for d in kept if abs(d) < PERIOD_US / 2)
        print_differences("%s first:" % first, kept,
                          "   (%d pairs, %.1f %% in the same cycle; lost: program %d, reference"
                          " %d; repeated %d)" % (len(kept), 100.0 * same / max(1, len(kept)),
                                                lost["program"], lost["reference"], repeated))
        print("  %-19s from the first sendto: program median %.1f us, reference %.1f us"
              % ("", statistics.median(latencies["program"]),
                 statistics.median(latencies["reference"])))
        print("  %-19s JACK's clock - CLOCK_MONOTONIC_RAW: %d us, - CLOCK_MONOTONIC: %d us;"
              " program said: %s" % ("", *offset, line or "(no output line: the reference in its place?)"))
    averaged = [(a + b) / 2 for a, b in zip(runs["program"][0], runs["reference"][0])
                if a is not None and b is not None]
    print_differences("both, averaged:", averaged, "   (%d messages)" % len(averaged))
    pooled = [d for first in SIDES for d in runs[first][0] if d is not None]
    print_differences("both, pooled:", pooled)
    met = statistics.median(averaged) <= 25
    print("  goal (averaged: median <= 25 us): %s" % ("met" if met else "NOT MET"))
    return 0 if met else 2


def schedule(arguments):
    if os.path.isfile(arguments.bundle):
        print("schedule: skipped, the reference does not schedule bundles")
        return 0
    rng = random.Random(arguments.seed)
    differences = {False: [], True: []}
    latencies = {False: [], True: []}  # the program's, from the first sendto
    floor = []  # the reference's, from the first sendto, all blocks
    lost = {False: 0, True: 0}
    errors, bundles_lost = [], 0
    with ReturnSession(arguments.bundle, arguments.reference, "program", arguments.sink) as session:
        arrivals = Arrivals(session)
        for sequence in range(20):
            unscheduled(session, arrivals, sequence, True)
        expected = {}  # scheduled sequence: due time, CLOCK_MONOTONIC_RAW us
        sequence, scheduled = 100, SCHEDULED_FIRST
        for block in range(2 * arguments.blocks):
            with_bundles = block % 2 == 1
            for index in range(arguments.rounds):
                time.sleep(rng.uniform(0.001, 0.003))
                difference, latency = unscheduled(session, arrivals, sequence, index % 2 == 0)
                sequence += 1
                if latency["program"] is not None:
                    latencies[with_bundles].append(latency["program"])
                if latency["reference"] is not None:
                    floor.append(latency["reference"])
                if difference is None:
                    lost[with_bundles] += 1
                else:
                    differences[with_bundles].append(difference)
                if with_bundles and index % 4 == 3:
                    ahead_ns = int(rng.uniform(0.050, 0.200) * 1e9)
                    realtime = time.clock_gettime_ns(time.CLOCK_REALTIME)
                    raw = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
                    session.send("program", bundle_datagram(realtime + ahead_ns,
                                                            cc_datagram(scheduled)))
                    expected[scheduled] = (raw + ahead_ns) / 1000.0
                    scheduled += 1
        arrivals.wait_for([("program", s) for s in expected], 1.0)
        cycles = session.cycles()
        # Against the cycles JACK really ran: a bundle is in time when it
        # arrived no later than the first cycle after its time tag + 1 ms
        # (what a writer woken within 1 ms gets); JACK was late when no
        # cycle at all began within 1 ms + one period after the time tag.
        in_time = jack_late = 0
        fair = fair_within = 0  # bundles JACK gave a cycle in time, and those within the bound
        for number, due in expected.items():
            arrived = arrivals.first.get(("program", number))
            index = bisect.bisect_left(cycles, due + 1000)
            allowed = cycles[index] if index < len(cycles) else float("inf")
            following = bisect.bisect_right(cycles, due)
            late = following == len(cycles) or cycles[following] > due + SCHEDULE_TOLERANCE_US
            jack_late += late
            fair += not late
            fair_within += (not late and arrived is not None
                            and abs(arrived - due) <= SCHEDULE_TOLERANCE_US)
            if arrived is None:
                bundles_lost += 1
            else:
                errors.append(arrived - due)
                in_time += arrived <= allowed
        line = session.program_output_line()
        if arguments.dump:
            # One line per bundle: its due time, arrival (or -1) and the
            # start of the first cycle after the due time, in us of
            # CLOCK_MONOTONIC_RAW; then the cycles' times.
            with open(arguments.dump, "w") as dump:
                for number, due in expected.items():
                    following = bisect.bisect_right(cycles, due)
                    dump.write("bundle %.0f %.0f %.0f\n" % (
                        due, arrivals.first.get(("program", number), -1),
                        cycles[following] if following < len(cycles) else -1))
                dump.writelines("cycle %d\n" % cycle for cycle in cycles)
    print("Scheduled bundles through JACK (64 frames at 48 kHz, a period of %.0f us), program"
          " started first; program said: %s" % (PERIOD_US, line))
    within = sum(1 for e in errors if abs(e) <= SCHEDULE_TOLERANCE_US)
    share = 100.0 * within / max(1, len(errors) + bundles_lost)  # a lost one is not within
    print("  %d bundles 50 to 200 ms ahead, arrival - time tag: min %+.0f us, median %+.0f us,"
          " p90 %+.0f us, p99 %+.0f us, max %+.0f us; early %d, lost %d"
          % (len(errors), min(errors), statistics.median(errors), percentile(errors, 0.9),
             percentile(errors, 0.99), max(errors), sum(1 for e in errors if e < 0),
             bundles_lost))
    met_schedule = share >= 99.0
    print("  within 1 ms + one period (%.0f us): %.2f %% of those sent; goal >= 99 %%: %s"
          % (SCHEDULE_TOLERANCE_US, share, "met" if met_schedule else "NOT MET"))
    gaps = [b - a for a, b in zip(cycles, cycles[1:])]
    print("  JACK's cycles meanwhile (%d, as the sink ran them): apart median %.0f us, p99 %.0f us,"
          " max %.0f us; %.2f %% more than %.0f us apart"
          % (len(cycles), statistics.median(gaps), percentile(gaps, 0.99), max(gaps),
             100.0 * sum(1 for g in gaps if g > SCHEDULE_TOLERANCE_US) / len(gaps),
             SCHEDULE_TOLERANCE_US))
    print("  against those cycles: %.2f %% of the bundles that arrived came no later than the"
          " first cycle after time tag + 1 ms; for %d bundles (%.2f %%) no cycle began within"
          " %.0f us after the time tag (JACK late)"
          % (100.0 * in_time / max(1, len(errors)), jack_late,
             100.0 * jack_late / len(expected), SCHEDULE_TOLERANCE_US))
    print("  of the %d bundles for which JACK was not late, %.2f %% arrived within %.0f us"
          " (lost ones counted as not)" % (fair, 100.0 * fair_within / max(1, fair),
                                           SCHEDULE_TOLERANCE_US))
    # The same bound on the reference's latency from the send, which plays at
    # once on receiving: what this machine and JACK let any writer reach.
    sent = 2 * arguments.blocks * arguments.rounds
    print("  floor, same run: the reference's unscheduled messages from the sendto: median %.0f us,"
          " p90 %.0f us, p99 %.0f us; within %.0f us: %.2f %% of those sent"
          % (statistics.median(floor), percentile(floor, 0.9), percentile(floor, 0.99),
             SCHEDULE_TOLERANCE_US,
             100.0 * sum(1 for f in floor if f <= SCHEDULE_TOLERANCE_US) / max(1, sent)))
    print("  unscheduled messages meanwhile, program - reference (program started first, %d"
          " blocks of %d each way, in turn):" % (arguments.blocks, arguments.rounds))
    for with_bundles in (False, True):
        print_differences("with bundles:" if with_bundles else "without bundles:",
                          differences[with_bundles],
                          "   (%d pairs, lost %d; the program from the sendto: median %.1f us)"
                          % (len(differences[with_bundles]), lost[with_bundles],
                             statistics.median(latencies[with_bundles])))
    change = statistics.median(differences[True]) - statistics.median(differences[False])
    met_unchanged = change <= 25
    print("  median with - without: %+.1f us; goal <= 25 us: %s"
          % (change, "met" if met_unchanged else "NOT MET"))
    return 0 if met_schedule and met_unchanged else 2


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("benchmark", choices=["latency", "schedule", "all"])
    parser.add_argument("bundle", help="the built Tramontel bundle folder")
    parser.add_argument("reference", help="bench/reference_return")
    parser.add_argument("--rounds", type=int, help="latency: messages per start order (3000);"
                        " schedule: messages per block (500)")
    parser.add_argument("--blocks", type=int, default=4,
                        help="schedule: blocks without bundles, and as many with (4)")
    parser.add_argument("--seed", type=int, default=1, help="the pauses' random seed")
    parser.add_argument("--dump", help="schedule: write each bundle's times and the JACK"
                        " cycles' to this file")
    parser.add_argument("--sink", help="the MIDI sink (default: jack_midi_sink beside the"
                        " reference)")
    arguments = parser.parse_args(argv)
    arguments.sink = arguments.sink or default_sink(arguments.reference)
    status = 0
    if arguments.benchmark in ("latency", "all"):
        latency_arguments = argparse.Namespace(**vars(arguments))
        latency_arguments.rounds = arguments.rounds or 3000
        status = max(status, latency(latency_arguments))
    if arguments.benchmark in ("schedule", "all"):
        schedule_arguments = argparse.Namespace(**vars(arguments))
        schedule_arguments.rounds = arguments.rounds or 500
        status = max(status, schedule(schedule_arguments))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
