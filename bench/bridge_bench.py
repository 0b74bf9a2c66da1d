#!/usr/bin/python3
"""Benchmarks of the running program against floors measured in the same run.

    bridge_bench.py latency BUNDLE REFERENCE_BRIDGE [--rounds N]
    bridge_bench.py burst   BUNDLE REFERENCE_BRIDGE [--rounds N] [--messages N]
    bridge_bench.py idle    BUNDLE BARE_WINDOW      [--rounds N] [--seconds S]

BUNDLE is the built Tramontel folder (bin/tramontel, Resources/); it is
copied, with a settings file pointing OSC at this harness's peer.

latency: a private JACK server (dummy driver, 64 frames at 48 kHz, a cycle
  every 1.33 ms) and two virtual sources in this process: "nanoKONTROL2",
  which the program opens, and "ReferenceSource", which the reference
  bridge opens. Note-ons go to one then the other in random order, one at a
  time, a random 1 to 3 ms apart (so that each lands at a random point of the
  JACK cycle). Latency is from just before the source's send to the kernel's
  receive timestamp of the datagram at the peer (both CLOCK_REALTIME, in this
  process). Goal: the program's median and 99th percentile within 50 us of
  the reference's.
burst: the same sources on a server with JACK's default period (1024
  frames, 21.3 ms); N messages (default 10,000), each a different note-on,
  sent back to back, 128 per JACK cycle. An input of this process is
  connected to the program's source too and keeps what JACK delivered; the
  peer (8 MB receive buffer, its own thread) decodes the program's datagrams,
  which must be exactly those messages in that order. Time: from the first
  send to the last datagram, for the program and for the reference bridge in
  alternation.
idle: a private Xvfb and JACK server (the dummy driver's default 1024
  frames); the program (with a connected MIDI source) and the bare window
  run S seconds each (default 10), in alternation; CPU time is utime + stime
  of /proc/PID/stat over those seconds, peak memory VmHWM. Goal: the
  program's CPU at most 1.5 times the bare window's.

Everything runs with LP_NUM_THREADS=0 (Mesa draws in the calling thread).
Needs /usr/bin/python3 (python3-rtmidi), jackd, Xvfb.
"""

import argparse
import os
import random
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import jack_bench  # noqa: E402
from jack_bench import JackServer  # noqa: E402
from xvfb import XvfbSession  # noqa: E402

SO_TIMESTAMPNS = 35
PERIOD_FRAMES = 64
CYCLE_SECONDS = PERIOD_FRAMES / 48000
PROGRAM_SOURCE = "nanoKONTROL2"
REFERENCE_SOURCE = "ReferenceSource"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


# The burst runs on JACK's default period (1024 frames, 21.3 ms): without
# realtime scheduling, a client that is late for a 1.33 ms cycle misses or
# sees again part of that cycle's MIDI, whichever client it is, which would
# hide what the program itself does with a burst.
BURST_PERIOD_FRAMES = 1024
BURST_CYCLE_SECONDS = BURST_PERIOD_FRAMES / 48000
BURST_CHUNK = 128


class PeriodJackd:
    """Puts a `jackd` first on PATH that runs the real one with a period of
    `frames` frames, for the JackServer of the test bench."""

    def __init__(self, frames=PERIOD_FRAMES):
        self.frames = frames

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tramontel-bench-jackd-")
        wrapper = os.path.join(self.folder, "jackd")
        with open(wrapper, "w") as script:
            script.write('#!/bin/sh\nexec %s "$@" -p %d\n' % (shutil.which("jackd"), self.frames))
        os.chmod(wrapper, 0o755)
        self.previous = os.environ["PATH"]
        os.environ["PATH"] = self.folder + os.pathsep + self.previous
        return self

    def __exit__(self, *exc):
        os.environ["PATH"] = self.previous
        shutil.rmtree(self.folder, ignore_errors=True)


class Peer:
    """A UDP socket on loopback with kernel receive timestamps."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE (root)
        except OSError:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def receive(self, timeout):
        """(bytes, kernel receive time in ns) or None after `timeout` s."""
        if not select.select([self.socket], [], [], timeout)[0]:
            return None
        data, ancillary, _flags, _address = self.socket.recvmsg(256, socket.CMSG_SPACE(16))
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", payload[:16])
                return data, seconds * 1_000_000_000 + nanoseconds
        return data, time.clock_gettime_ns(time.CLOCK_REALTIME)

    def drain(self):
        while self.receive(0) is not None:
            pass

    def close(self):
        self.socket.close()


class Source:
    """A virtual JACK MIDI source in this process (python-rtmidi). With
    `observe`, an input of this process is connected to it as well and keeps
    every message JACK delivers from it (`observed`): what a bridge received
    can then be told apart from what the source's own port lost or repeated."""

    def __init__(self, name, observe=False):
        import rtmidi
        self.out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=name)
        self.out.open_virtual_port(name + " MIDI 1")
        self.port_name = "%s:%s MIDI 1" % (name, name)
        if not jack_bench._wait_for(lambda: jack_bench._port_exists(self.port_name)):
            raise RuntimeError("source %s did not appear" % name)
        self.observed = []
        self.observer = None
        if observe:
            self.observer = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="observer")
            self.observer.ignore_types(False, False, False)
            self.observer.set_callback(lambda event, _data: self.observed.append(event[0]))
            self.observer.open_virtual_port("in")
            subprocess.run(["jack_connect", self.port_name, "observer:in"], check=True)

    def wait_connected(self, count):
        if not jack_bench._wait_for(lambda: jack_bench._connection_count(self.port_name) >= count):
            raise RuntimeError("fewer than %d connections to %s" % (count, self.port_name))

    def close(self):
        if self.observer is not None:
            self.observer.close_port()
            del self.observer
        self.out.close_port()
        del self.out


def prepared_bundle(bundle, osc_port, folder):
    root = os.path.join(folder, "Tramontel")
    shutil.copytree(bundle, root)
    with open(os.path.join(root, "Resources", "Tramontel.cfg"), "w") as settings:
        settings.write("MIDI_CHANNEL:0\nOSC_HOST:127.0.0.1\nOSC_PORT:%d\n" % osc_port)
    return os.path.join(root, "bin", "tramontel")


def start(command, env):
    return subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=jack_bench._die_with_parent)


class Bridges:
    """The program and the reference bridge, each on its own source and peer,
    on a private JACK server (and X server) for the time of a `with`."""

    def __init__(self, bundle, reference, period_frames=PERIOD_FRAMES):
        self.bundle, self.reference, self.period_frames = bundle, reference, period_frames

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tramontel-bench-")
        self.period = PeriodJackd(self.period_frames).__enter__()
        self.jack = JackServer().start()
        self.x = XvfbSession().__enter__()
        env = dict(self.x.env(self.jack.env), LP_NUM_THREADS="0")
        self.sources = {"program": Source(PROGRAM_SOURCE, observe=True),
                        "reference": Source(REFERENCE_SOURCE)}
        self.peers = {"program": Peer(), "reference": Peer()}
        program = prepared_bundle(self.bundle, self.peers["program"].port, self.folder)
        self.processes = [
            start([program], env),
            start([self.reference, REFERENCE_SOURCE, "127.0.0.1", str(self.peers["reference"].port)], env)]
        # The converter's input, the registry's and the observer.
        self.sources["program"].wait_connected(3)
        self.sources["reference"].wait_connected(1)
        time.sleep(1.0)  # start-up done, fonts loaded, frames running
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            jack_bench._stop(process)
        for source in self.sources.values():
            source.close()
        for peer in self.peers.values():
            peer.close()
        self.x.__exit__(None, None, None)
        self.jack.stop()
        self.period.__exit__(None, None, None)
        shutil.rmtree(self.folder, ignore_errors=True)


def latency(arguments):
    with Bridges(arguments.bundle, arguments.helper) as bridges:
        samples = {"program": [], "reference": []}
        lost = {"program": 0, "reference": 0}
        for which in ("program", "reference"):  # warm-up
            for note in range(20):
                bridges.sources[which].out.send_message([0x90, note, 100])
                bridges.peers[which].receive(1.0)
        for round_number in range(arguments.rounds):
            order = ["program", "reference"]
            random.shuffle(order)
            for which in order:
                time.sleep(random.uniform(0.001, 0.003))
                peer = bridges.peers[which]
                peer.drain()
                message = [0x90, round_number % 128, 100]
                sent = time.clock_gettime_ns(time.CLOCK_REALTIME)
                bridges.sources[which].out.send_message(message)
                got = peer.receive(1.0)
                if got is None:
                    lost[which] += 1
                    continue
                samples[which].append((got[1] - sent) / 1000.0)
    print("Latency through JACK (64 frames at 48 kHz), source send -> datagram at the peer,"
          " %d rounds in alternation:" % arguments.rounds)
    figures = {}
    for which in ("program", "reference"):
        values = samples[which]
        figures[which] = (statistics.median(values), percentile(values, 0.99))
        print("  %-9s median %8.1f us   p99 %8.1f us   (%d samples, %d lost)"
              % (which, figures[which][0], figures[which][1], len(values), lost[which]))
    median_gap = figures["program"][0] - figures["reference"][0]
    p99_gap = figures["program"][1] - figures["reference"][1]
    met = median_gap <= 50 and p99_gap <= 50
    print("  program - reference: median %+.1f us, p99 %+.1f us; goal within 50 us: %s"
          % (median_gap, p99_gap, "met" if met else "NOT MET"))
    return 0 if met else 2


def burst_once(bridges, which, count):
    source, peer = bridges.sources[which], bridges.peers[which]
    peer.drain()
    del source.observed[:]
    received = []
    done = threading.Event()

    def read():
        while True:
            got = peer.receive(0.5)
            if got is not None:
                received.append(got)
            elif done.is_set():
                return

    reader = threading.Thread(target=read)
    reader.start()
    # Message k is note k % 128 with velocity k // 128: all different.
    messages = [[0x90, k % 128, (k // 128) % 128] for k in range(count)]
    first = time.clock_gettime_ns(time.CLOCK_REALTIME)
    for start_index in range(0, count, BURST_CHUNK):
        for message in messages[start_index:start_index + BURST_CHUNK]:
            source.out.send_message(message)
        time.sleep(BURST_CYCLE_SECONDS)
    sent_seconds = (time.clock_gettime_ns(time.CLOCK_REALTIME) - first) / 1e9
    deadline = time.monotonic() + 10
    while len(received) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    done.set()  # the reader waits 0.5 s more for anything late
    reader.join()

    result = {"received": len(received), "seconds": 0.0, "sent_seconds": sent_seconds}
    last = received[-1][1] if received else first
    result["seconds"] = (last - first) / 1e9
    if which == "program":
        passed = []
        for data, _stamp in received:
            note, value = struct.unpack(">if", data[40:48])
            passed.append(round(value * 127) * 128 + note)
        # What JACK delivered from the source, as another input saw it: the
        # program must pass on exactly that.
        delivered = [event[2] * 128 + event[1] for event in source.observed]
        result["delivered"] = len(delivered)
        result["same_as_delivered"] = passed == delivered
        result["source_faithful"] = delivered == list(range(count))
    return result


def burst(arguments):
    results = {"program": [], "reference": []}
    with Bridges(arguments.bundle, arguments.helper, BURST_PERIOD_FRAMES) as bridges:
        for _ in range(arguments.rounds):
            for which in ("program", "reference"):
                results[which].append(burst_once(bridges, which, arguments.messages))
    print("Burst of %d note-ons, %d per JACK cycle of %.2f ms, %d rounds in alternation:"
          % (arguments.messages, BURST_CHUNK, BURST_CYCLE_SECONDS * 1000, arguments.rounds))
    ok = True
    for which in ("program", "reference"):
        for result in results[which]:
            if which == "program":
                ok = ok and result["same_as_delivered"]
                check = "%s of the %d JACK delivered (%s)" % (
                    "exactly the messages, in the order," if result["same_as_delivered"]
                    else "NOT THE SAME MESSAGES OR ORDER AS", result["delivered"],
                    "all 10,000 once, in order" if result["source_faithful"]
                    else "the source's port dropped, repeated or reordered some")
            else:
                check = "count only"
            print("  %-9s arrived %5d of %d, %s; all passed in %.3f s (sending took %.3f s)"
                  % (which, result["received"], arguments.messages, check, result["seconds"],
                     result["sent_seconds"]))
        print("  %-9s median time %.3f s" % (which, statistics.median(r["seconds"] for r in results[which])))
    print("  program: every message JACK delivered arrived at the peer, in order, none lost: %s"
          % ("yes" if ok else "NO"))
    return 0 if ok else 2


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def idle_once(command, env, seconds, settle=2.0):
    process = start(command, env)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError("%s ended early" % command[0])
        before = cpu_ticks(process.pid)
        time.sleep(seconds)
        used = (cpu_ticks(process.pid) - before) / os.sysconf("SC_CLK_TCK")
        return used, peak_kib(process.pid)
    finally:
        jack_bench._stop(process)


def idle(arguments):
    folder = tempfile.mkdtemp(prefix="tramontel-bench-")
    results = {"program": [], "bare window": []}
    try:
        with JackServer() as jack, XvfbSession() as x:
            env = dict(x.env(jack.env), LP_NUM_THREADS="0")
            peer = Peer()
            program = prepared_bundle(arguments.bundle, peer.port, folder)
            source = Source(PROGRAM_SOURCE)
            try:
                for _ in range(arguments.rounds):
                    results["program"].append(idle_once([program], env, arguments.seconds))
                    results["bare window"].append(idle_once([arguments.helper], env, arguments.seconds))
            finally:
                source.close()
                peer.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("Idle cost over %g s under Xvfb (LP_NUM_THREADS=0), %d rounds in alternation:"
          % (arguments.seconds, arguments.rounds))
    medians = {}
    for which, values in results.items():
        medians[which] = statistics.median(v[0] for v in values)
        print("  %-11s CPU %s s, median %.2f s (%.1f %% of a core); peak memory (VmHWM) median %d KiB"
              % (which, " ".join("%.2f" % v[0] for v in values), medians[which],
                 100 * medians[which] / arguments.seconds,
                 statistics.median(v[1] for v in values)))
    ratio = medians["program"] / medians["bare window"] if medians["bare window"] else float("inf")
    met = ratio <= 1.5
    print("  program / bare window: %.2f; goal <= 1.5: %s" % (ratio, "met" if met else "NOT MET"))
    return 0 if met else 2


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("benchmark", choices=["latency", "burst", "idle"])
    parser.add_argument("bundle", help="the built Tramontel bundle folder")
    parser.add_argument("helper", help="the reference bridge (latency, burst) or the bare window (idle)")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=10.0)
    arguments = parser.parse_args(argv)
    defaults = {"latency": 4000, "burst": 3, "idle": 3}
    if arguments.rounds is None:
        arguments.rounds = defaults[arguments.benchmark]
    return {"latency": latency, "burst": burst, "idle": idle}[arguments.benchmark](arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
