#!/usr/bin/python3
"""Benchmarks of the running program against floors measured in the same run.

    bridge_bench.py latency BUNDLE REFERENCE_BRIDGE [--rounds N] [--seed S] [--return-load RATE]
    bridge_bench.py flood   BUNDLE REFERENCE_BRIDGE [--rounds N] [--messages N] [--rate R]
                                                    [--stdout null|pipe|both] [--return-load RATE]
                                                    [--source rtmidi|cycle] [--per-cycle K]
                                                    [--load] [--synchronous] [--bare-first]
    bridge_bench.py burst   BUNDLE REFERENCE_BRIDGE [--rounds N] [--messages N]
    bridge_bench.py several BUNDLE REFERENCE_BRIDGE [--rounds N] [--messages N] [--rate R]
                                                    [--devices SETTING]
    bridge_bench.py idle    BUNDLE BARE_WINDOW      [--rounds N] [--seconds S] [--frames F]
                                                    [--devices SETTING [--controllers N]]
    bridge_bench.py appear  BUNDLE [--rounds N] [--frames F] [--controllers N]

BUNDLE is the built Tramontel folder (bin/tramontel, Resources/); it is
copied, with a settings file pointing OSC at this harness's peer. For
latency and flood, BUNDLE may be the reference bridge too: it then stands in
the program's place, a check of the method (the two sides should agree). The
reference bridge (bench/reference_bridge) is an RtMidi JACK input whose
callback only sends the message as a "/midi" datagram.

Every MIDI message the harness sends is a note-on that stands for a sequence
number k: channel k / 16384, second data byte k / 128 % 128, first data byte
k % 128; both bridges send it on as channel, byte one and byte two / 127, so
every datagram says which message it carries.

latency: a private JACK server (dummy driver, 64 frames at 48 kHz, a cycle
  every 1.33 ms) and one virtual source "nanoKONTROL2" in this process, which
  the program and the reference bridge both open; each sends to its own peer
  (UDP port). Note-ons go out one at a time, a random 1 to 3 ms apart (so
  that each lands at a random point of the JACK cycle); for every message the
  difference of the kernel's receive timestamps (SO_TIMESTAMPNS) of the
  program's and the reference's datagram is taken. The client started first
  comes first in each JACK cycle, so there are two full runs: the
  program started first, then the reference started first, with the same
  messages and pauses (same seed); message i's differences of the two runs are
  averaged. Goal: the averaged difference at most 25 us at the median and at
  most 100 us at the 90th percentile.
flood: the latency set-up (64 frames, one source, both bridges on it at the
  same time), N messages (default 30,000) at R a second (default 3,000, about
  4 per JACK cycle), all different; per bridge: arrived, missing, repeated
  (arrivals of a message beyond its first; "in a row" when the same message
  came twice one after the other), out of order (first arrivals of a message
  after a later one); and the involuntary context switches of each of the
  side's threads that JACK wakes every cycle. Both start orders, with the
  program's standard output to /dev/null and to a pipe that another process
  reads (and whose lines it counts). A round in which the JACK server dropped
  a bridge's client is not counted and the set-up starts again. A third side
  in every round is the floor, a bare JACK client (bench/bare_jack_client,
  beside the reference bridge) whose process callback only copies each
  cycle's events into an array sized beforehand; it is opened after both
  bridges, or before them with --bare-first. --source cycle floods from a
  JACK client that writes exactly --per-cycle events (default 4) every
  cycle (bench/jack_cycle_source) instead of python-rtmidi's virtual port
  paced by this process. --load pins the whole set-up (this process and all
  it starts) to two CPUs with two busy loops on them, as on a 2-core
  machine with something else busy; --synchronous runs the server
  synchronously (jackd -S). Goals: the program repeats no message and
  delivers none out of order, over all rounds of both orders; it misses no
  more than the bare client where the two stand next to each other in the
  graph (the program started after the reference bridge, the bare client
  last; with --bare-first the losses are only reported).
several: the flood with three controllers ("nanoKONTROL2", "nanoKEY2",
  "nanoPAD2"), each sending N messages (default 10,000) at R a second
  (default 1,000) at the same time, into one program that reads them all
  (MIDI_DEVICE:SETTING, by default "*"; OSC_DEVICE_IN_ADDRESS:1, so that
  each datagram's address names its device) and into one reference bridge
  per controller, each with a peer of its own. Per device, for the program
  and for that device's reference: arrived, missing, repeated, out of
  order (as in flood); datagrams of the program at no device's address
  are foreign. Both start orders (the program first, the three references
  first), --rounds rounds each (default 3). Goal: per device, the program
  loses none, repeats none and keeps the order.
burst: two sources, one per bridge, on a server with JACK's default period
  (1024 frames, 21.3 ms); N messages (default 10,000), all different, sent
  back to back, 128 per JACK cycle, to the program and to the reference in
  alternation. An input of this process is connected to the program's source
  too and keeps what JACK delivered; the peer (32 MB receive buffer, its own
  thread) decodes the program's datagrams, which must be exactly those
  messages in that order. Time: from the first send to the last datagram.
idle: a private Xvfb and JACK server (the dummy driver's default 1024
  frames, or --frames); the program (with a connected MIDI source; with
  --devices SETTING, the three controllers of several, or --controllers N
  of them, and MIDI_DEVICE:SETTING) and the bare window run S seconds each (default
  10), in alternation; CPU time is
  utime + stime of /proc/PID/stat over those seconds, peak memory VmHWM,
  private memory RssAnon, threads, and wake-ups (the voluntary and
  involuntary context switches of all its threads) a second. Goal: the
  program's CPU at most 1.5 times the bare window's.
appear: a private Xvfb and JACK server (--frames, default 1024), the program
  with MIDI_DEVICE:* and no controller; then --controllers N (default 40)
  controllers (controller1, controller2, ..., virtual sources of this
  process) are made back to back, a client and a port each, and the time
  is taken from the first port made to the program's last "MIDI device
  [...] opened" line, and to every source seen connected. All unplugged again (every "is gone" said) and plugged
  again, --rounds times (default 3). Goal: every controller said opened
  within 2 s of the first plug, in every round.

--return-load RATE (latency, flood): the program's settings also have
  OSC_IN_PORT, and a process of its own sends it RATE "/midi/cc" messages a
  second over the whole set-up; the program plays them to the controller's
  MIDI output, a JACK client of this harness (bench/jack_midi_sink, beside
  the reference bridge, or --sink) that counts what arrives. The figures are
  then those of MIDI to OSC with the return path busy. Off by default;
  ignored when the reference bridge stands in the program's place.

--mappings N (latency, flood): the program's settings also name a mapping
  file (MAPPINGS) of N rules. The first ones, up to 2,048, are
  "note C K -> /midi C K value(0..1)" for channel C and note K, which make
  the very datagram of the "/midi" form (so each message of channel 1 to 8
  meets a rule with 1,000 rules); the rest are NRPN rules that no message
  meets. --mappings-rewrite S (flood): a thread of the harness writes the
  mapping file again (the same rules, a new comment) every S seconds during
  each round, so that the program reads it anew while the notes flow.

Everything runs with LP_NUM_THREADS=0 (Mesa draws in the calling thread).
Exit status 0 when the goal is met, 2 when not.
Needs /usr/bin/python3 (python3-rtmidi), jackd, Xvfb.
"""

import argparse
import collections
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
from jack_bench import JackServer, free_udp_port  # noqa: E402
from xvfb import XvfbSession  # noqa: E402

SO_TIMESTAMPNS = 35
SO_RCVBUFFORCE = 33
PERIOD_FRAMES = 64
CYCLE_SECONDS = PERIOD_FRAMES / 48000
PROGRAM_SOURCE = "nanoKONTROL2"
REFERENCE_SOURCE = "ReferenceSource"
SIDES = ("program", "reference")
# JACK connections each bridge makes to its source: one input each (the
# program's converter and settings registry both read its one device).
CONNECTIONS = {"program": 1, "reference": 1}

# The burst runs on JACK's default period (1024 frames, 21.3 ms): without
# realtime scheduling, a client that is late for a 1.33 ms cycle misses or
# sees again part of that cycle's MIDI, whichever client it is, which would
# hide what the program itself does with a burst.
BURST_PERIOD_FRAMES = 1024
BURST_CYCLE_SECONDS = BURST_PERIOD_FRAMES / 48000
BURST_CHUNK = 128


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def message_of(sequence):
    """The note-on that stands for `sequence` (0 to 262,143)."""
    return [0x90 | (sequence >> 14), sequence & 0x7F, (sequence >> 7) & 0x7F]


def sequence_of(datagram):
    """The sequence number of a "/midi" datagram of either bridge, or None."""
    if len(datagram) < 48:
        return None
    return sequence_in(datagram[36:48])


def sequence_in(arguments):
    """The sequence number that the arguments (int32 channel, int32 first data
    byte, float32 value) of a bridge's note-on datagram stand for."""
    channel, byte_one, value = struct.unpack(">iif", arguments)
    return (channel - 1) * 16384 + round(value * 127) * 128 + byte_one


def address_and_sequence(datagram):
    """(address, sequence number) of a note-on datagram "ADDRESS i i f" of
    either bridge, alone or in a bundle; (None, None) when it is none."""
    if datagram.startswith(b"#bundle\0"):
        (size,) = struct.unpack(">i", datagram[16:20])
        datagram = datagram[20:20 + size]
    end = datagram.find(b"\0")
    types = (end + 4) & ~3  # the address's padding to 4 bytes
    if end < 0 or datagram[types:types + 8] != b",iif\0\0\0\0" or len(datagram) < types + 20:
        return None, None
    return datagram[:end].decode(errors="replace"), sequence_in(datagram[types + 8:types + 20])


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

    def __init__(self, buffer_bytes=8 << 20):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, buffer_bytes)  # root only
        except OSError:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_bytes)
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def fileno(self):
        return self.socket.fileno()

    def read(self):
        """(bytes, kernel receive time in ns) of a datagram that is waiting."""
        data, ancillary, _flags, _address = self.socket.recvmsg(256, socket.CMSG_SPACE(16))
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", payload[:16])
                return data, seconds * 1_000_000_000 + nanoseconds
        return data, time.clock_gettime_ns(time.CLOCK_REALTIME)

    def receive(self, timeout):
        """(bytes, kernel receive time in ns) or None after `timeout` s."""
        if not select.select([self.socket], [], [], timeout)[0]:
            return None
        return self.read()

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


def prepared_bundle(bundle, osc_port, folder, extra_settings=""):
    """A copy of `bundle` in `folder` whose settings send OSC to `osc_port`,
    with `extra_settings` (lines "KEY:value\\n") after them; its program."""
    root = os.path.join(folder, "Tramontel")
    shutil.copytree(bundle, root)
    with open(os.path.join(root, "Resources", "Tramontel.cfg"), "w") as settings:
        settings.write("MIDI_CHANNEL:0\nOSC_HOST:127.0.0.1\nOSC_PORT:%d\n%s"
                       % (osc_port, extra_settings))
    return os.path.join(root, "bin", "tramontel")


# ---------------------------------------------------------------- return path (OSC to MIDI)

def mapping_rules(count, comment=""):
    """The text of a mapping file of `count` rules (see --mappings)."""
    lines = ["# %s" % comment]
    for index in range(count):
        if index < 2048:
            channel, note = 1 + index // 128, index % 128
            lines.append("note %d %d -> /midi %d %d value(0..1)" % (channel, note, channel, note))
        else:
            rest = index - 2048
            channel, parameter = 1 + rest % 16, rest // 16
            lines.append("nrpn %d %d -> /unused/%d int" % (channel, parameter, rest))
    return "\n".join(lines) + "\n"


class MappingRewriter:
    """Writes the mapping file at `path` again every `seconds` on a thread of
    its own, from start() to stop() (which returns how often)."""

    def __init__(self, path, count, seconds):
        self.path, self.count, self.seconds = path, count, seconds
        self.stopping = threading.Event()
        self.written = 0
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stopping.wait(self.seconds):
            self.written += 1
            temporary = self.path + ".new"
            with open(temporary, "w") as rules:
                rules.write(mapping_rules(self.count, "rewritten %d" % self.written))
            os.replace(temporary, self.path)  # as an editor saves

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.written


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def cc_datagram(sequence):
    """The "/midi/cc" message (int32 channel, int32 controller, float32 value)
    that stands for `sequence` (0 to 262,143): channel sequence / 16384 + 1,
    controller sequence % 128, value (sequence / 128 % 128) / 127; played as
    the control change cc_of(sequence)."""
    return (osc_string("/midi/cc") + osc_string(",iif")
            + struct.pack(">iif", (sequence >> 14) + 1, sequence & 0x7F,
                          ((sequence >> 7) & 0x7F) / 127.0))


def cc_sequence(midi):
    """The sequence number of a control change (bytes), or None."""
    if len(midi) != 3 or midi[0] & 0xF0 != 0xB0:
        return None
    return ((midi[0] & 0x0F) << 14) | (midi[2] << 7) | midi[1]


NTP_EPOCH_OFFSET = 2208988800  # seconds from 1900 to 1970


def bundle_datagram(realtime_ns, message):
    """A bundle holding `message`, with the OSC time tag of `realtime_ns`
    (CLOCK_REALTIME nanoseconds)."""
    seconds, nanoseconds = divmod(realtime_ns, 1_000_000_000)
    tag = struct.pack(">II", seconds + NTP_EPOCH_OFFSET, (nanoseconds << 32) // 1_000_000_000)
    return osc_string("#bundle") + tag + struct.pack(">i", len(message)) + message


# The process that plays the return load: "/midi/cc" messages on channel 16
# to the program's OSC input at RATE a second, in steps of 2 ms, until its
# standard input ends (an hour at most); then prints how many it sent.
RETURN_LOAD_SENDER = r"""
import os, select, socket, struct, sys, time
port, rate = int(sys.argv[1]), float(sys.argv[2])
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
head = b"/midi/cc\0\0\0\0,iif\0\0\0\0"
sent = 0
first = time.monotonic()
while time.monotonic() - first < 3600:
    if select.select([sys.stdin], [], [], 0.002)[0] and not os.read(sys.stdin.fileno(), 4096):
        break
    now = time.monotonic()
    if (now - first) * rate - sent > rate:  # after a pause of more than 1 s, go on from now
        first = now - sent / rate
    while sent < int((now - first) * rate):
        out.sendto(head + struct.pack(">iif", 16, sent % 128, (sent // 128 % 128) / 127.0),
                   ("127.0.0.1", port))
        sent += 1
print(sent)
"""

# The controller's MIDI output as the return load sees it: a JACK client
# named like the source (JACK makes it "nanoKONTROL2-01"), which the program
# finds as the controller's output.
LOAD_SINK_INPUT = "in"


class ReturnLoad:
    """The return load of --return-load: the sink that stands for the
    controller's MIDI input (its arrivals counted in a file) and the sender.
    `prepare()` before the program starts (its extra settings), `start()`
    once the program runs, `stop()` with a one-line account."""

    def __init__(self, rate, sink, env, folder):
        self.rate, self.sink, self.env, self.folder = rate, sink, env, folder
        self.sender = None

    def prepare(self):
        """Starts the sink; returns the program's extra settings."""
        self.port = free_udp_port()
        self.arrivals = open(os.path.join(self.folder, "return-load-arrivals"), "w+")
        self.sink_process = subprocess.Popen(
            [self.sink, PROGRAM_SOURCE, LOAD_SINK_INPUT], env=self.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, preexec_fn=jack_bench._die_with_parent)
        ready = self.sink_process.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise RuntimeError("the MIDI sink did not start")
        self.input_name = "%s:%s" % (ready[1], LOAD_SINK_INPUT)
        # The rest of its output goes on into the file, copied by a thread.
        self.copier = threading.Thread(target=shutil.copyfileobj,
                                       args=(self.sink_process.stdout, self.arrivals))
        self.copier.start()
        return "OSC_IN_PORT:%d\n" % self.port

    def start(self):
        self.connected = jack_bench._wait_for(
            lambda: jack_bench._connection_count(self.input_name) >= 1)
        self.sender = subprocess.Popen([sys.executable, "-c", RETURN_LOAD_SENDER, str(self.port),
                                        str(self.rate)], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True,
                                       preexec_fn=jack_bench._die_with_parent)

    def stop(self):
        """Stops the sender and the sink; returns what they did, in words."""
        if not hasattr(self, "copier"):
            if hasattr(self, "sink_process"):
                jack_bench._stop(self.sink_process)
            return "return load: its sink did not start"
        sent = 0
        if self.sender is not None:
            sent = int(self.sender.communicate(timeout=30)[0].split()[0])
        time.sleep(0.1)
        self.sink_process.stdin.close()
        self.sink_process.wait(timeout=30)
        self.copier.join()
        self.arrivals.seek(0)
        arrived = sum(1 for _line in self.arrivals)
        self.arrivals.close()
        return ("return load: %d OSC messages a second, %d sent, %d arrived at the controller's"
                " MIDI input%s" % (self.rate, sent, arrived,
                                   "" if self.connected
                                   else " (the program's output NEVER CONNECTED to it)"))


def default_sink(helper):
    return os.path.join(os.path.dirname(os.path.abspath(helper)), "jack_midi_sink")


def start(command, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    return subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=stdout,
                            stderr=stderr, preexec_fn=jack_bench._die_with_parent)


# Reads the program's standard output as fast as it comes, in a process of
# its own, and counts its lines: the converter's (with ">> OSC ["), the
# registry's other "MIDI IN" lines, and the rest, of which it prints the
# first few that tell of lost or dropped lines.
CONSOLE_COUNTER = r"""
import sys
converter = registry = other = 0
shown = []
rest = b""
while True:
    chunk = sys.stdin.buffer.read1(1 << 16)
    if not chunk:
        break
    lines = (rest + chunk).split(b"\n")
    rest = lines.pop()
    for line in lines:
        if b">> OSC [" in line:
            converter += 1
        elif line.startswith(b"MIDI IN"):
            registry += 1
        else:
            other += 1
            if len(shown) < 5 and (b"lost" in line.lower() or b"drop" in line.lower()):
                shown.append(line.decode(errors="replace"))
print(converter, registry, other)
for line in shown:
    print(line)
"""


class ConsoleReader:
    """A pipe for the program's standard output, read as fast as it is written
    by another process, so that the program never waits on it and this
    process's own threads are not disturbed; `counts()` after the program
    has ended."""

    def __init__(self):
        read_end, self.write_end = os.pipe()
        self.counter = subprocess.Popen([sys.executable, "-c", CONSOLE_COUNTER], stdin=read_end,
                                        stdout=subprocess.PIPE, text=True,
                                        preexec_fn=jack_bench._die_with_parent)
        os.close(read_end)

    def writer_started(self):
        os.close(self.write_end)  # the program holds the only write end now

    def counts(self):
        """(converter lines, registry lines, other lines, the first few other
        lines that tell of lost or dropped lines)."""
        lines = self.counter.communicate(timeout=30)[0].splitlines()
        converter, registry, other = (int(n) for n in lines[0].split())
        return converter, registry, other, lines[1:]


class Session:
    """A private JACK server with the given period and an X server, for the
    time of a `with`; the bridges' peers, processes and a work folder.
    Subclasses for another MIDI system replace __enter__, __exit__,
    make_source, reference_options and error_output."""

    # Put before the reference bridge's own arguments.
    reference_options = ()
    # The JACK server waits for every client each cycle (jackd -S).
    synchronous = False

    def __init__(self, period_frames):
        self.period_frames = period_frames
        self.processes = []
        self.sources = []
        self.extra_settings = ""
        self.console = None  # a ConsoleReader for the program's output, if any

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tramontel-bench-")
        self.period = PeriodJackd(self.period_frames).__enter__()
        self.jack = JackServer(synchronous=self.synchronous).start()
        self.x = XvfbSession().__enter__()
        self.env = dict(self.x.env(self.jack.env), LP_NUM_THREADS="0")
        self.peers = {side: Peer(32 << 20) for side in SIDES}
        return self

    def make_source(self, name, observe=False):
        return Source(name, observe)

    def error_output(self, side):
        """Where the standard error of `side`'s process goes."""
        return subprocess.DEVNULL

    def start_program(self, bundle, stdout=subprocess.DEVNULL):
        """Starts the program from a copy of `bundle`; or, when `bundle` is
        the reference bridge itself (a check of the method), that bridge on
        the program's source and peer."""
        if os.path.isfile(bundle):
            command = [bundle, *self.reference_options, PROGRAM_SOURCE, "127.0.0.1",
                       str(self.peers["program"].port)]
        else:
            command = [prepared_bundle(bundle, self.peers["program"].port, self.folder,
                                       self.extra_settings)]
        self.program = start(command, self.env, stdout, self.error_output("program"))
        self.processes.append(self.program)

    def start_reference(self, reference, source_name, peer="reference"):
        """A reference bridge on `source_name` sending to self.peers[peer]."""
        self.processes.append(start([reference, *self.reference_options, source_name,
                                     "127.0.0.1", str(self.peers[peer].port)], self.env,
                                    stderr=self.error_output("reference")))

    def console_counts(self):
        """ConsoleReader.counts() of the program's output, None without a
        pipe; stops the program first."""
        jack_bench._stop(self.program)
        return self.console.counts() if self.console else None

    def server_log(self):
        """What the JACK server has written so far (late clients among it)."""
        log = self.jack._log
        log.seek(0)
        return log.read().decode(errors="replace")

    def __exit__(self, *exc):
        for process in self.processes:
            jack_bench._stop(process)
        for source in self.sources:
            source.close()
        for peer in self.peers.values():
            peer.close()
        self.x.__exit__(None, None, None)
        self.jack.stop()
        self.period.__exit__(None, None, None)
        shutil.rmtree(self.folder, ignore_errors=True)


class SharedSource(Session):
    """The program and the reference bridge on one source ("nanoKONTROL2"),
    each sending to its own peer; `first` is started (and connected) before
    the other. With console="pipe" the program's standard output goes to a
    ConsoleReader (`console`), else to /dev/null."""

    def __init__(self, bundle, reference, first, console="null", period_frames=PERIOD_FRAMES,
                 return_load=None, mappings=None, floor=None):
        """`return_load`: None, or (rate, sink program) for --return-load;
        `mappings`: None, or (rules, rewrite seconds or 0) for --mappings.
        `floor`: None, or a Floor: the bare client as a third side, and the
        source and server the flood runs with."""
        super().__init__(period_frames)
        self.floor = floor
        self.bare = None
        if floor is not None:
            self.synchronous = floor.synchronous
        self.bundle, self.reference, self.first, self.console_kind = bundle, reference, first, console
        self.return_load_options = return_load if not os.path.isfile(bundle) else None
        self.return_load = None
        self.mappings = mappings if not os.path.isfile(bundle) else None
        self.rewriter = None

    def __enter__(self):
        super().__enter__()
        try:
            if self.floor is not None and self.floor.cycle_source is not None:
                self.source = CycleSource(self.floor.cycle_source, PROGRAM_SOURCE,
                                          self.floor.per_cycle, self.env)
            else:
                self.source = self.make_source(PROGRAM_SOURCE)
            self.sources.append(self.source)
            if self.floor is not None and self.floor.bare_first:
                self.bare = BareClient(self.floor.bare_client, self.source.port_name, self.env)
            if self.return_load_options is not None:
                self.return_load = ReturnLoad(*self.return_load_options, self.env, self.folder)
                self.extra_settings = self.return_load.prepare()
            if self.mappings is not None:
                self.mappings_path = os.path.join(self.folder, "bench.map")
                with open(self.mappings_path, "w") as rules:
                    rules.write(mapping_rules(self.mappings[0]))
                self.extra_settings += "MAPPINGS:%s\n" % self.mappings_path
            connections = 0
            for side in (self.first, other_side(self.first)):
                if side == "program":
                    if self.console_kind == "pipe":
                        self.console = ConsoleReader()
                        self.start_program(self.bundle, self.console.write_end)
                        self.console.writer_started()
                    else:
                        self.start_program(self.bundle)
                else:
                    self.start_reference(self.reference, PROGRAM_SOURCE)
                connections += CONNECTIONS["reference" if os.path.isfile(self.bundle) else side]
                self.source.wait_connected(connections + (self.bare is not None))
            if self.floor is not None and self.bare is None:
                self.bare = BareClient(self.floor.bare_client, self.source.port_name, self.env)
            connections += self.bare is not None
            self.source.wait_connected(connections)
            self.connections = connections
            if self.return_load is not None:
                self.return_load.start()
            time.sleep(1.0)  # start-up done, fonts loaded, frames running
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.return_load is not None:
            print("  (%s first) %s" % (self.first, self.return_load.stop()))
            self.return_load = None
        if self.bare is not None:
            self.bare.close()
            self.bare = None
        super().__exit__(*exc)

    def pids(self):
        """The process id of each side."""
        return {"program": self.program.pid,
                "reference": next(p.pid for p in self.processes if p is not self.program)}

    def still_connected(self):
        """Whether the source still has every bridge's connections: the JACK
        server drops a client that does not answer it in time."""
        return jack_bench._connection_count(self.source.port_name) >= self.connections

    # What flood_rounds asks of a set-up.
    def warm_up_bridges(self):
        """warm_up(); the program's datagrams."""
        return warm_up(self.source.out.send_message, self.peers)["program"]

    def flood_round(self, arguments):
        if self.mappings is None or not self.mappings[1]:
            return flood_once(self, arguments.messages, arguments.rate)
        rewriter = MappingRewriter(self.mappings_path, *self.mappings)
        rewriter.start()
        try:
            return flood_once(self, arguments.messages, arguments.rate)
        finally:
            print("  (%s first) the mapping file of %d rules written again %d times during the round"
                  % (self.first, self.mappings[0], rewriter.stop()))

    def bridge_counts(self, result):
        """The flood_counts of each bridge in a round's `result`."""
        return [result[side] for side in SIDES]


class Floor:
    """What the flood runs with besides the bridges: the bare client
    (`bare_client`, its program; opened first when `bare_first`), the
    program of the source that writes `per_cycle` events every cycle
    (`cycle_source`, None for python-rtmidi's), and whether the server is
    synchronous."""

    def __init__(self, bare_client, bare_first=False, cycle_source=None, per_cycle=4,
                 synchronous=False):
        self.bare_client, self.bare_first = bare_client, bare_first
        self.cycle_source, self.per_cycle, self.synchronous = cycle_source, per_cycle, synchronous


def started_with_lines(command, env):
    """A helper process that takes commands on its standard input and
    answers in lines; once it has said "ready"."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, preexec_fn=jack_bench._die_with_parent)
    if process.stdout.readline().strip() != "ready":
        process.kill()
        raise RuntimeError("%s did not start" % command[0])
    return process


def ended(process):
    process.stdin.close()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class BareClient:
    """The flood's floor (bench/bare_jack_client) on `source_port`."""

    CAPACITY = 4 << 20  # events kept over a whole set-up

    def __init__(self, program, source_port, env):
        self.process = started_with_lines([program, "BareClient", source_port,
                                           str(self.CAPACITY)], env)

    def take(self):
        """The sequence numbers of the note-ons that came since the last take."""
        self.process.stdin.write("dump\n")
        self.process.stdin.flush()
        numbers = []
        for line in self.process.stdout:
            line = line.strip()
            if line == "end":
                break
            status, byte_one, byte_two = bytes.fromhex(line)
            numbers.append(((status & 0x0F) << 14) | (byte_two << 7) | byte_one)
        return numbers

    def close(self):
        ended(self.process)


class CycleSource:
    """The source "NAME:NAME MIDI 1" written by bench/jack_cycle_source,
    `per_cycle` events every cycle; `out.send_message` as a Source's."""

    def __init__(self, program, name, per_cycle, env):
        self.port_name = "%s:%s MIDI 1" % (name, name)
        self.process = started_with_lines([program, name, name + " MIDI 1", str(per_cycle)], env)
        self.out = self

    def _ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().split()

    def send_message(self, message):
        self._ask("one %d %d %d" % tuple(message))

    def flood(self, count):
        """Writes messages 0 to count - 1; returns the seconds it took."""
        return float(self._ask("flood %d" % count)[1])

    def wait_connected(self, count):
        Source.wait_connected(self, count)

    def close(self):
        ended(self.process)


def other_side(side):
    return "reference" if side == "program" else "program"


def warm_up(send, peers, count=20):
    """Sends `count` messages one at a time; returns how many datagrams each
    peer ({side: Peer}) got for them."""
    got = {side: 0 for side in peers}
    for sequence in range(count):
        send(message_of(sequence))
        for side, peer in peers.items():
            got[side] += peer.receive(1.0) is not None
    time.sleep(0.2)
    for side, peer in peers.items():
        while peer.receive(0) is not None:
            got[side] += 1
    return got


# ---------------------------------------------------------------- latency

def receive_pair(peers, sequence, timeout):
    """Kernel receive times (ns) of the datagram carrying `sequence` at each
    peer, None for a side whose datagram did not come within `timeout` s."""
    stamps = {side: None for side in peers}
    by_socket = {peer.fileno(): side for side, peer in peers.items()}
    deadline = time.monotonic() + timeout
    while any(stamp is None for stamp in stamps.values()):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        waiting = [peers[side] for side, stamp in stamps.items() if stamp is None]
        for ready in select.select(waiting, [], [], left)[0]:
            data, stamp = ready.read()
            if sequence_of(data) == sequence:
                stamps[by_socket[ready.fileno()]] = stamp
    return stamps


def latency_run(arguments, first, shared=SharedSource):
    """Per-message program - reference differences in us (None where a side
    lost the message), the losses per side and each side's latencies in us
    from just before the source's send, with `first` started first, in the
    set-up `shared` (SharedSource or a subclass for another MIDI system)."""
    pauses = random.Random(arguments.seed)
    with shared(arguments.bundle, arguments.helper, first, **return_load_of(arguments)) as bridges:
        peers = bridges.peers
        warm_up(bridges.source.out.send_message, peers)
        differences = []
        lost = {side: 0 for side in SIDES}
        latencies = {side: [] for side in SIDES}
        for round_number in range(arguments.rounds):
            time.sleep(pauses.uniform(0.001, 0.003))
            sequence = 100 + round_number
            sent = time.clock_gettime_ns(time.CLOCK_REALTIME)
            bridges.source.out.send_message(message_of(sequence))
            stamps = receive_pair(peers, sequence, 0.3)
            for side in SIDES:
                lost[side] += stamps[side] is None
                if stamps[side] is not None:
                    latencies[side].append((stamps[side] - sent) / 1000.0)
            if None in stamps.values():
                differences.append(None)
            else:
                differences.append((stamps["program"] - stamps["reference"]) / 1000.0)
    return differences, lost, latencies


def return_load_of(arguments):
    """SharedSource's keywords for --return-load and --mappings: none when
    they are off (the set-ups of other MIDI systems do not take them)."""
    options = {}
    rate = getattr(arguments, "return_load", None)
    if rate:
        options["return_load"] = (rate, arguments.sink or default_sink(arguments.helper))
    rules = getattr(arguments, "mappings", None)
    if rules:
        options["mappings"] = (rules, getattr(arguments, "mappings_rewrite", 0))
    return options


def describe(values):
    return (statistics.median(values), percentile(values, 0.9), percentile(values, 0.99))


def latency(arguments, shared=SharedSource, where="through JACK (64 frames at 48 kHz)"):
    runs = {first: latency_run(arguments, first, shared) for first in SIDES}
    print("Latency %s, program and reference on one source at the"
          " same time, %d messages per start order:" % (where, arguments.rounds))
    print("  program - reference, kernel receive times of each message's two datagrams:")
    for first in SIDES:
        differences, lost, latencies = runs[first]
        kept = [d for d in differences if d is not None]
        print("  %-17s median %+7.1f us   p90 %+7.1f us   p99 %+7.1f us"
              "   (%d pairs; lost: program %d, reference %d)"
              % ("%s first:" % first, *describe(kept), len(kept), lost["program"], lost["reference"]))
        print("  %-17s from the source's send: program median %.1f us, reference %.1f us"
              % ("", statistics.median(latencies["program"]),
                 statistics.median(latencies["reference"])))
    averaged = [(a + b) / 2 for a, b in zip(runs["program"][0], runs["reference"][0])
                if a is not None and b is not None]
    median, p90, p99 = describe(averaged)
    pooled = [d for first in SIDES for d in runs[first][0] if d is not None]
    print("  %-17s median %+7.1f us   p90 %+7.1f us   p99 %+7.1f us   (%d messages)"
          % ("both, averaged:", median, p90, p99, len(averaged)))
    print("  %-17s median %+7.1f us   p90 %+7.1f us   p99 %+7.1f us"
          % ("both, pooled:", *describe(pooled)))
    met = median <= 25 and p90 <= 100
    print("  goal (averaged: median <= 25 us, p90 <= 100 us): %s" % ("met" if met else "NOT MET"))
    return 0 if met else 2


# ---------------------------------------------------------------- flood

class PeerReader:
    """Reads the datagrams of `peers` ({side: Peer}) in a thread of its own
    from start() to stop(), each one `decode`d into received[side]."""

    def __init__(self, peers, decode=sequence_of):
        self.peers, self.decode = peers, decode
        self.received = {side: [] for side in peers}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read)

    def _read(self):
        by_socket = {peer.fileno(): side for side, peer in self.peers.items()}
        while True:
            ready = select.select(list(self.peers.values()), [], [], 0.5)[0]
            for peer in ready:
                self.received[by_socket[peer.fileno()]].append(self.decode(peer.read()[0]))
            if not ready and self.done.is_set():
                return

    def start(self):
        for peer in self.peers.values():
            peer.drain()
        self.thread.start()

    def stop(self, expected, timeout=10):
        """Waits (`timeout` s at most) until each side has its `expected[side]`
        datagrams, then until the peers have been quiet for half a second;
        returns received."""
        deadline = time.monotonic() + timeout
        while (any(len(self.received[side]) < expected[side] for side in self.peers)
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.done.set()
        self.thread.join()
        return self.received


def send_paced(outs, count, rate, catch_up=None):
    """Sends messages 0 to count - 1 at `rate` a second from each MIDI output
    of `outs`, in turn; returns the seconds.
    After a pause of this process (the machine busy), the messages due in
    it go out at once; with `catch_up` seconds, at most those seconds'
    worth, the rest of the pause is let go (the flood goes on from there
    at `rate`, and lasts longer)."""
    first = time.monotonic()
    sent = 0
    while sent < count:
        now = time.monotonic()
        if catch_up is not None and (now - first) * rate - sent > catch_up * rate:
            first = now - sent / rate - catch_up
        due = min(count, int((now - first) * rate) + 1)
        while sent < due:
            message = message_of(sent)
            for out in outs:
                out.send_message(message)
            sent += 1
        time.sleep(0.001)
    return time.monotonic() - first


def flood_counts(sequences, count):
    """arrived, missing, repeated, of those in a row, out of order, foreign."""
    seen = collections.Counter()
    counts = dict(arrived=len(sequences), repeated=0, in_a_row=0, out_of_order=0, foreign=0)
    highest = -1
    previous = None
    for sequence in sequences:
        if sequence is None or not 0 <= sequence < count:
            counts["foreign"] += 1
            continue
        if seen[sequence]:
            counts["repeated"] += 1
            counts["in_a_row"] += sequence == previous
        elif sequence < highest:
            counts["out_of_order"] += 1
        seen[sequence] += 1
        highest = max(highest, sequence)
        previous = sequence
    counts["missing"] = count - len(seen)
    return counts


def thread_switches(pid):
    """{thread id: (voluntary, involuntary context switches)} of a process."""
    switches = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                fields = dict(line.split(":", 1) for line in status if "ctxt_switches" in line)
            switches[task] = (int(fields["voluntary_ctxt_switches"]),
                              int(fields["nonvoluntary_ctxt_switches"]))
        except (OSError, KeyError):
            pass  # the thread has ended
    return switches


def preemptions(before, after, cycles):
    """Involuntary switches of the threads that waited about once per JACK
    cycle (the clients' process threads), most first."""
    counts = []
    for task, (voluntary, involuntary) in after.items():
        was = before.get(task, (0, 0))
        if voluntary - was[0] >= cycles / 2:
            counts.append(involuntary - was[1])
    return sorted(counts, reverse=True)


def flood_once(bridges, count, rate, catch_up=None):
    """`catch_up`: see send_paced."""
    reader = PeerReader(bridges.peers)
    pids = bridges.pids()
    switches = {side: thread_switches(pid) for side, pid in pids.items()}
    bare = getattr(bridges, "bare", None)
    if bare is not None:
        bare.take()  # what came before the round
    reader.start()
    if hasattr(bridges.source, "flood"):
        seconds = bridges.source.flood(count)
    else:
        seconds = send_paced([bridges.source.out], count, rate, catch_up)
    cycles = seconds / CYCLE_SECONDS
    switches = {side: preemptions(switches[side], thread_switches(pid), cycles)
                for side, pid in pids.items()}
    received = reader.stop(dict.fromkeys(SIDES, count))
    result = {side: flood_counts(received[side], count) for side in SIDES}
    if bare is not None:
        time.sleep(0.2)
        result["bare"] = flood_counts(bare.take(), count)
    result["seconds"] = seconds
    result["preempted"] = switches
    result["datagrams"] = result["program"]["arrived"]
    return result


def late_clients(log):
    """How often the JACK server reported each client late ("was not finished")."""
    late = collections.Counter()
    for line in log.splitlines():
        if "was not finished" in line and "client = " in line:
            late[line.split("client = ", 1)[1].split(" was not finished")[0]] += 1
    return late


FLOOD_COLUMNS = ("arrived", "missing", "repeated", "in_a_row", "out_of_order")
CONSOLES = {"null": "/dev/null", "pipe": "pipe"}


def flood_rounds(arguments, first, console, setup=None):
    """The rounds of one start order and output of the program, in the
    set-up `setup()` (SharedSource by default; it runs each round, see
    SharedSource.flood_round). When the JACK server has dropped a bridge's
    client (a source lost its connections, or a bridge got less than half
    of the messages), that round is not counted and the set-up starts again
    for the rest, three times at most."""
    setup = setup or (lambda: SharedSource(arguments.bundle, arguments.helper, first, console,
                                           **return_load_of(arguments)))
    rounds, notes = [], []
    late = collections.Counter()
    console_totals = [0, 0, 0, 0]  # converter, registry, other lines; datagrams
    shown = []
    for _attempt in range(4):
        with setup() as bridges:
            sent = bridges.warm_up_bridges()
            dropped = None
            while len(rounds) < arguments.rounds and dropped is None:
                result = bridges.flood_round(arguments)
                sent += result["datagrams"]
                if not bridges.still_connected():
                    dropped = "the server dropped a bridge's client"
                elif min(c["arrived"] for c in bridges.bridge_counts(result)) < arguments.messages / 2:
                    dropped = "a bridge got less than half of the messages"
                else:
                    rounds.append(result)
            counts = bridges.console_counts()
            late.update(late_clients(bridges.server_log()))
        if counts is not None:
            for index, value in enumerate(counts[:3] + (sent,)):
                console_totals[index] += value
            shown.extend(counts[3])
        if dropped is None:
            break
        notes.append("one round not counted (%s), set-up started again" % dropped)
    else:
        raise RuntimeError("the JACK server dropped a bridge in four set-ups in a row")
    return rounds, notes, late, console_totals if console == "pipe" else None, shown


def busy_loops(cpus):
    """Two processes that keep `cpus` (this process's, which they inherit)
    busy: something else at work on a small machine."""
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"],
                             preexec_fn=jack_bench._die_with_parent) for _ in cpus]


def flood_floor(arguments):
    """The Floor of the flood's arguments; its programs beside the reference
    bridge."""
    tools = os.path.dirname(os.path.abspath(arguments.helper))
    cycle_source = (os.path.join(tools, "jack_cycle_source") if arguments.source == "cycle"
                    else None)
    return Floor(os.path.join(tools, "bare_jack_client"), arguments.bare_first, cycle_source,
                 arguments.per_cycle, arguments.synchronous)


def flood(arguments):
    floor = flood_floor(arguments)
    loops = []
    if arguments.load:
        cpus = sorted(os.sched_getaffinity(0))[:2]
        os.sched_setaffinity(0, cpus)
        loops = busy_loops(cpus)
    try:
        return flood_sides(arguments, floor, "loaded: 2 CPUs, 2 busy loops" if loops else "")
    finally:
        for loop in loops:
            jack_bench._stop(loop)


def flood_sides(arguments, floor, load):
    totals = {}
    flood_sides_seen = SIDES + ("bare",)
    source = ("a source writing %d a cycle" % arguments.per_cycle if floor.cycle_source
              else "%d a second from python-rtmidi" % arguments.rate)
    print("Flood: %d note-ons, %s, through JACK (64 frames at 48 kHz, %s%s), program,"
          " reference and bare client (opened %s) on one source at the same time:" % (
              arguments.messages, source, "synchronous" if floor.synchronous else "asynchronous",
              ", " + load if load else "", "first" if floor.bare_first else "last"))
    print("  %-9s %-9s %5s  %-9s %8s %8s %8s %8s %8s %10s" % (
        "stdout", "first", "round", "", "arrived", "missing", "repeated", "in a row", "order",
        "preempted"))
    consoles = list(CONSOLES) if arguments.stdout == "both" else [arguments.stdout]
    for console in consoles:
        for first in SIDES:
            setup = (lambda: SharedSource(arguments.bundle, arguments.helper, first, console,
                                          floor=floor, **return_load_of(arguments)))
            rounds, notes, late, console_totals, shown = flood_rounds(arguments, first, console,
                                                                      setup)
            for number, result in enumerate(rounds):
                for side in flood_sides_seen:
                    counts = result[side]
                    label = ((CONSOLES[console], first, str(number + 1)) if side == "program"
                             else ("", "", ""))
                    print("  %-9s %-9s %5s  %-9s %8d %8d %8d %8d %8d %10s%s" % (
                        *label, side, *(counts[c] for c in FLOOD_COLUMNS),
                        "/".join(str(n) for n in result["preempted"].get(side, [])),
                        "  (%d foreign)" % counts["foreign"] if counts["foreign"] else ""))
                    for key in ((console, side), (console, side, first)):
                        total = totals.setdefault(key, collections.Counter())
                        total.update({c: counts[c] for c in FLOOD_COLUMNS})
            notes.insert(0, "sending took %s s" % " ".join("%.2f" % r["seconds"] for r in rounds))
            if late:
                notes.append("JACK reported late: " + ", ".join(
                    "%s %d" % item for item in sorted(late.items())))
            print("  %30s%s" % ("", "; ".join(notes)))
            if console_totals is not None:
                print("  %30sconsole: %d converter lines for %d datagrams, %d registry lines,"
                      " %d other%s" % ("", console_totals[0], console_totals[3], console_totals[1],
                                       console_totals[2],
                                       "".join("\n  %32s%s" % ("", line) for line in shown)))
    print("  (preempted: involuntary context switches, in that round, of each of the side's"
          " threads that JACK woke every cycle)")
    ok = True
    print("  totals over both start orders:")
    # Where the program stands where the bare client does: started after the
    # reference bridge while the bare client comes last (next to it). Opened
    # first, the bare client has no bridge at its place: its losses are
    # reported only.
    same_place = None if floor.bare_first else "reference"
    for console in consoles:
        program = totals[(console, "program")]
        for side in flood_sides_seen:
            total = totals[(console, side)]
            print("  %-25s %-9s %8d %8d %8d %8d %8d" % (
                CONSOLES[console] if side == "program" else "", side,
                *(total[c] for c in FLOOD_COLUMNS)))
        clean = program["repeated"] == 0 and program["out_of_order"] == 0
        ok = ok and clean
        print("  %-25s program repeats none, none out of order: %s" % (
            "", "met" if clean else "NOT MET"))
        if same_place is None:
            continue
        placed = totals[(console, "program", same_place)]["missing"]
        bare = totals[(console, "bare", same_place)]["missing"]
        ok = ok and placed <= bare
        print("  %-25s program misses no more than the bare client at its place (%s first):"
              " %d against %d: %s" % ("", same_place, placed, bare,
                                      "met" if placed <= bare else "NOT MET"))
    return 0 if ok else 2


# ---------------------------------------------------------------- several controllers

# The controllers of `several` and the aliases the program gives them.
CONTROLLERS = (("nanoKONTROL2", "nanokontrol2"), ("nanoKEY2", "nanokey2"),
               ("nanoPAD2", "nanopad2"))


class SeveralSources(Session):
    """The CONTROLLERS, the program reading them all (MIDI_DEVICE `devices`,
    each device's alias in the address) and one reference bridge on each;
    every bridge sends to a peer of its own: "program", and the
    controller's name for its reference. `first` ("program" or "reference":
    the three of them) is started and connected before the other side."""

    def __init__(self, bundle, reference, first, devices):
        super().__init__(PERIOD_FRAMES)
        self.bundle, self.reference, self.first = bundle, reference, first
        self.extra_settings = "MIDI_DEVICE:%s\nOSC_DEVICE_IN_ADDRESS:1\n" % devices

    def __enter__(self):
        super().__enter__()
        try:
            self.peers.pop("reference").close()
            for name, _alias in CONTROLLERS:
                self.peers[name] = Peer(32 << 20)
                self.sources.append(self.make_source(name))
            connections = 0
            for side in (self.first, other_side(self.first)):
                if side == "program":
                    self.start_program(self.bundle)
                else:
                    for name, _alias in CONTROLLERS:
                        self.start_reference(self.reference, name, peer=name)
                connections += CONNECTIONS[side]
                for source in self.sources:
                    source.wait_connected(connections)
            self.connections = connections
            time.sleep(1.0)  # start-up done, fonts loaded, frames running
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def still_connected(self):
        return all(jack_bench._connection_count(source.port_name) >= self.connections
                   for source in self.sources)

    # What flood_rounds asks of a set-up.
    def warm_up_bridges(self):
        return sum(warm_up(source.out.send_message,
                           {"program": self.peers["program"], name: self.peers[name]})["program"]
                   for source, (name, _alias) in zip(self.sources, CONTROLLERS))

    def flood_round(self, arguments):
        return several_once(self, arguments.messages, arguments.rate)

    def bridge_counts(self, result):
        return [counts for device in result["devices"].values() for counts in device.values()]


def several_once(bridges, count, rate):
    """Messages 0 to count - 1 from every controller at once, `rate` a second
    each. {"devices": {alias: {"program": flood_counts, "reference":
    flood_counts}}, "foreign": the program's datagrams at no device's
    address, "seconds", "datagrams": the program's}."""
    reader = PeerReader(bridges.peers, address_and_sequence)
    reader.start()
    seconds = send_paced([source.out for source in bridges.sources], count, rate)
    received = reader.stop({side: count * (len(CONTROLLERS) if side == "program" else 1)
                            for side in bridges.peers})
    program = received["program"]
    devices = {}
    for name, alias in CONTROLLERS:
        address = "/midi/" + alias
        devices[alias] = {
            "program": flood_counts([sequence for at, sequence in program if at == address], count),
            # Anything but "/midi" from a reference counts as foreign.
            "reference": flood_counts([sequence if at == "/midi" else None
                                       for at, sequence in received[name]], count)}
    addresses = {"/midi/" + alias for _name, alias in CONTROLLERS}
    return {"devices": devices, "foreign": sum(at not in addresses for at, _s in program),
            "seconds": seconds, "datagrams": len(program)}


SEVERAL_COLUMNS = ("missing", "repeated", "out_of_order")


def several_header():
    """The column names of several's table (here and on the ALSA sequencer)."""
    print("  %-9s %5s  %-13s %-9s %8s %8s %8s %8s %8s %8s" % (
        "first", "round", "device", "", "sent", "arrived", "missing", "repeated", "in a row",
        "order"))


def several_round(first, number, result, sent, totals):
    """Prints round `number` (from 0) of several with `first` started first,
    `sent` messages per device: a row per device and side. Adds its counts
    to `totals` (per (alias, side)) and returns its datagrams at no device's
    address."""
    for index, (alias, device) in enumerate(result["devices"].items()):
        for side in SIDES:
            counts = device[side]
            label = (first, str(number + 1)) if index == 0 and side == "program" else ("", "")
            print("  %-9s %5s  %-13s %-9s %8d %8d %8d %8d %8d %8d%s" % (
                *label, alias if side == "program" else "", side, sent,
                *(counts[c] for c in FLOOD_COLUMNS),
                "  (%d foreign)" % counts["foreign"] if counts["foreign"] else ""))
            totals.setdefault((alias, side), collections.Counter()).update(
                {c: counts[c] for c in FLOOD_COLUMNS})
    return result["foreign"]


def several_totals(totals, sent):
    """Prints the `totals` of several, `sent` per device, a row per device
    and side; True when the program lost, repeated and reordered nothing on
    any device."""
    met = True
    for _name, alias in CONTROLLERS:
        for side in SIDES:
            print("  %-15s  %-13s %-9s %8d %8d %8d %8d %8d %8d" % (
                "", alias if side == "program" else "", side, sent,
                *(totals[(alias, side)][c] for c in FLOOD_COLUMNS)))
        met = met and all(totals[(alias, "program")][c] == 0 for c in SEVERAL_COLUMNS)
    return met


def several(arguments):
    if os.path.isfile(arguments.bundle):
        # The reference sends "/midi" alone: its datagrams would name no device.
        print("several: BUNDLE must be the program's bundle folder")
        return 2
    print("Several controllers: %d at once, each %d note-ons at %d a second, through JACK"
          " (64 frames at 48 kHz); the program with MIDI_DEVICE:%s and OSC_DEVICE_IN_ADDRESS:1"
          " and one reference bridge per controller on the same sources (load %s):"
          % (len(CONTROLLERS), arguments.messages, arguments.rate, arguments.devices,
             " ".join("%.2f" % load for load in os.getloadavg())))
    several_header()
    totals = {}
    foreign = 0
    for first in SIDES:
        rounds, notes, late, _console, _shown = flood_rounds(
            arguments, first, "null",
            setup=lambda: SeveralSources(arguments.bundle, arguments.helper, first,
                                         arguments.devices))
        for number, result in enumerate(rounds):
            foreign += several_round(first, number, result, arguments.messages, totals)
        notes.insert(0, "sending took %s s" % " ".join("%.2f" % r["seconds"] for r in rounds))
        if late:
            notes.append("JACK reported late: " + ", ".join(
                "%s %d" % item for item in sorted(late.items())))
        print("  %17s%s" % ("", "; ".join(notes)))
    sent = arguments.messages * arguments.rounds * len(SIDES)
    print("  totals over both start orders (%d sent per device)%s:" % (
        sent, "; %d datagrams of the program at no device's address" % foreign if foreign else ""))
    met = several_totals(totals, sent) and foreign == 0
    no_worse = all(totals[(alias, "program")][c] <= totals[(alias, "reference")][c]
                   for _name, alias in CONTROLLERS for c in SEVERAL_COLUMNS)
    print("  goal, per device: nothing lost, nothing repeated, order kept: %s"
          % ("met" if met else "NOT MET"))
    print("  per device, the program lost, repeated and reordered no more than that device's"
          " reference: %s" % ("yes" if no_worse else "no"))
    print("  (load at the end %s)" % " ".join("%.2f" % load for load in os.getloadavg()))
    return 0 if met else 2


# ---------------------------------------------------------------- burst

class SeparateSources(Session):
    """The program on "nanoKONTROL2" (observed by an input of this process as
    well) and the reference bridge on "ReferenceSource", each sending to its
    own peer."""

    def __init__(self, bundle, reference, period_frames):
        super().__init__(period_frames)
        self.bundle, self.reference = bundle, reference

    def __enter__(self):
        super().__enter__()
        try:
            self.by_side = {"program": self.make_source(PROGRAM_SOURCE, observe=True),
                            "reference": self.make_source(REFERENCE_SOURCE)}
            self.sources.extend(self.by_side.values())
            self.start_program(self.bundle)
            self.start_reference(self.reference, REFERENCE_SOURCE)
            # The program's inputs and the observer, if any; the reference's input.
            observed = self.by_side["program"].observer is not None
            self.by_side["program"].wait_connected(CONNECTIONS["program"] + observed)
            self.by_side["reference"].wait_connected(CONNECTIONS["reference"])
            time.sleep(1.0)  # start-up done, fonts loaded, frames running
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self


def burst_once(bridges, which, count):
    source, peer = bridges.by_side[which], bridges.peers[which]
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
    first = time.clock_gettime_ns(time.CLOCK_REALTIME)
    for start_index in range(0, count, BURST_CHUNK):
        for sequence in range(start_index, min(count, start_index + BURST_CHUNK)):
            source.out.send_message(message_of(sequence))
        time.sleep(BURST_CYCLE_SECONDS)
    sent_seconds = (time.clock_gettime_ns(time.CLOCK_REALTIME) - first) / 1e9
    deadline = time.monotonic() + 10
    while len(received) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    done.set()  # the reader waits 0.5 s more for anything late
    reader.join()

    last = received[-1][1] if received else first
    passed = [sequence_of(data) for data, _stamp in received]
    result = {"received": len(received), "seconds": (last - first) / 1e9,
              "sent_seconds": sent_seconds, "all_in_order": passed == list(range(count))}
    if source.observer is not None:
        # What JACK delivered from the source, as another input saw it: the
        # program must pass on exactly that.
        delivered = [event[2] * 128 + event[1] for event in source.observed]
        result["delivered"] = len(delivered)
        result["same_as_delivered"] = passed == delivered
        result["source_faithful"] = delivered == list(range(count))
    return result


def burst(arguments, separate=None,
          where="per JACK cycle of %.2f ms" % (BURST_CYCLE_SECONDS * 1000)):
    """`separate()` makes the set-up (SeparateSources on JACK's default period
    by default). Where the program's source has no observer, the program
    must pass every message sent, once, in order."""
    results = {side: [] for side in SIDES}
    separate = separate or (lambda: SeparateSources(arguments.bundle, arguments.helper,
                                                    BURST_PERIOD_FRAMES))
    with separate() as bridges:
        for _ in range(arguments.rounds):
            for side in SIDES:
                results[side].append(burst_once(bridges, side, arguments.messages))
    print("Burst of %d note-ons, %d %s, %d rounds in alternation:"
          % (arguments.messages, BURST_CHUNK, where, arguments.rounds))
    ok = True
    for side in SIDES:
        for result in results[side]:
            if side == "program":
                # The observer is a Python reader of the same source: its own
                # slow callback can make it miss or repeat what the program
                # got right.
                ok = ok and (result["all_in_order"] or result.get("same_as_delivered", False))
            if result["all_in_order"]:
                check = "all once, in order"
            elif "same_as_delivered" in result:
                check = "%s of the %d JACK delivered (%s)" % (
                    "exactly the messages, in the order," if result["same_as_delivered"]
                    else "NOT THE SAME MESSAGES OR ORDER AS", result["delivered"],
                    "all once, in order" if result["source_faithful"]
                    else "the source's port dropped, repeated or reordered some")
            else:
                check = ("all once, in order" if result["all_in_order"]
                         else "some missing, repeated or out of order")
            print("  %-9s arrived %5d of %d, %s; all passed in %.3f s (sending took %.3f s)"
                  % (side, result["received"], arguments.messages, check, result["seconds"],
                     result["sent_seconds"]))
        print("  %-9s median time %.3f s" % (side, statistics.median(r["seconds"] for r in results[side])))
    print("  program: every message delivered to it arrived at the peer, in order, none lost: %s"
          % ("yes" if ok else "NO"))
    return 0 if ok else 2


# ---------------------------------------------------------------- idle

def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def status_field(path, name):
    """A number of a /proc status file (VmHWM, RssAnon, Threads...), 0 when absent."""
    try:
        with open(path) as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_kib(pid):
    return status_field("/proc/%d/status" % pid, "VmHWM")


def context_switches(pid):
    """Context switches of all the threads of `pid` so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        path = "/proc/%d/task/%s/status" % (pid, task)
        total += (status_field(path, "voluntary_ctxt_switches")
                  + status_field(path, "nonvoluntary_ctxt_switches"))
    return total


def idle_once(command, env, seconds, settle=2.0):
    process = start(command, env)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError("%s ended early" % command[0])
        before = cpu_ticks(process.pid)
        switches = context_switches(process.pid)
        time.sleep(seconds)
        used = (cpu_ticks(process.pid) - before) / os.sysconf("SC_CLK_TCK")
        wakeups = (context_switches(process.pid) - switches) / seconds
        status = "/proc/%d/status" % process.pid
        return (used, peak_kib(process.pid), status_field(status, "RssAnon"),
                status_field(status, "Threads"), wakeups)
    finally:
        jack_bench._stop(process)


def idle(arguments):
    folder = tempfile.mkdtemp(prefix="tramontel-bench-")
    results = {"program": [], "bare window": []}
    try:
        with PeriodJackd(arguments.frames), JackServer() as jack, XvfbSession() as x:
            env = dict(x.env(jack.env), LP_NUM_THREADS="0")
            peer = Peer()
            if arguments.devices is None:
                names, extra_settings = [PROGRAM_SOURCE], ""
            else:
                names = ([name for name, _alias in CONTROLLERS] if arguments.controllers is None
                         else ["controller%d" % n for n in range(1, arguments.controllers + 1)])
                extra_settings = "MIDI_DEVICE:%s\n" % arguments.devices
            program = prepared_bundle(arguments.bundle, peer.port, folder, extra_settings)
            sources = [Source(name) for name in names]
            try:
                for _ in range(arguments.rounds):
                    results["program"].append(idle_once([program], env, arguments.seconds))
                    results["bare window"].append(idle_once([arguments.helper], env, arguments.seconds))
            finally:
                for source in sources:
                    source.close()
                peer.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("Idle cost over %g s under Xvfb (LP_NUM_THREADS=0), JACK period %d frames, %d rounds"
          " in alternation%s:" % (arguments.seconds, arguments.frames, arguments.rounds,
                                  "" if arguments.devices is None else
                                  ", %d controllers, MIDI_DEVICE:%s" % (len(names), arguments.devices)))
    medians = {}
    for which, values in results.items():
        medians[which] = statistics.median(v[0] for v in values)
        print("  %-11s CPU %s s, median %.2f s (%.1f %% of a core); peak memory (VmHWM) median %d KiB,"
              " private (RssAnon) %d KiB; %d threads; %.0f wake-ups a second"
              % (which, " ".join("%.2f" % v[0] for v in values), medians[which],
                 100 * medians[which] / arguments.seconds,
                 statistics.median(v[1] for v in values), statistics.median(v[2] for v in values),
                 statistics.median(v[3] for v in values), statistics.median(v[4] for v in values)))
    ratio = medians["program"] / medians["bare window"] if medians["bare window"] else float("inf")
    met = ratio <= 1.5
    print("  program / bare window: %.2f; goal <= 1.5: %s" % (ratio, "met" if met else "NOT MET"))
    return 0 if met else 2


# ---------------------------------------------------------------- appear

class ConsoleLines:
    """The program's standard output, line by line as it comes, with the
    monotonic time each arrived, read by a thread of this process."""

    def __init__(self, process):
        self.lines = []  # (time, line)
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(process.stdout,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.condition:
                self.lines.append((time.monotonic(), line))
                self.condition.notify_all()

    def wait_for(self, wanted, since, timeout):
        """The times of the lines after index `since` that `wanted` (a set of
        lines) holds, once all have come or after `timeout` s: {line: time}."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                found = {line: at for at, line in self.lines[since:] if line in wanted}
                left = deadline - time.monotonic()
                if len(found) == len(wanted) or left <= 0:
                    return found
                self.condition.wait(left)

    def count(self):
        with self.condition:
            return len(self.lines)


class PluggableSources:
    """`count` virtual sources "controllerN:controllerN MIDI 1" in this
    process (python-rtmidi): plug() makes their clients and ports back to
    back on one thread, unplug() takes them all away, port first, as the
    test bench's source does."""

    def __init__(self, count):
        self.names = ["controller%d" % n for n in range(1, count + 1)]
        self.port_names = ["%s:%s MIDI 1" % (name, name) for name in self.names]
        self.outs = []

    def plug(self):
        """The monotonic times of the first port made and of the last."""
        import rtmidi
        first = None
        for name in self.names:
            out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=name)
            out.open_virtual_port(name + " MIDI 1")
            self.outs.append(out)
            first = first or time.monotonic()
        return first, time.monotonic()

    def unplug(self):
        for out in self.outs:
            out.close_port()
        # (See the test bench's source on why the port goes first.)
        time.sleep(jack_bench.UNPLUG_SETTLE_SECONDS)
        for out in self.outs:
            out.delete()
        self.outs = []

    def close(self):
        self.unplug()


def connected_sources(port_names):
    """How many of `port_names` are connected to anything now (one jack_lsp)."""
    graph = {}
    port = None
    for line in subprocess.run(["jack_lsp", "-c"], capture_output=True, text=True).stdout.splitlines():
        if line[:1].isspace():
            graph.setdefault(port, 0)
            graph[port] += 1
        else:
            port = line
    return sum(1 for name in port_names if graph.get(name, 0) > 0)


APPEAR_GOAL_SECONDS = 2.0


def appear(arguments):
    count = arguments.controllers or 40
    folder = tempfile.mkdtemp(prefix="tramontel-bench-")
    rounds = []
    try:
        with PeriodJackd(arguments.frames), JackServer() as jack, XvfbSession() as x:
            env = dict(x.env(jack.env), LP_NUM_THREADS="0")
            peer = Peer()
            sources = PluggableSources(count)
            process = None
            try:
                program = prepared_bundle(arguments.bundle, peer.port, folder, "MIDI_DEVICE:*\n")
                process = start([program], env, stdout=subprocess.PIPE)
                console = ConsoleLines(process)
                time.sleep(2.0)  # started, waiting for a device
                opened = {"ofxMidiIn: MIDI device [%s] opened (alias %s)" % (port, name)
                          for port, name in zip(sources.port_names, sources.names)}
                gone = {"ofxMidiIn: MIDI device [%s] (alias %s) is gone; waiting for it to come back"
                        % (port, name) for port, name in zip(sources.port_names, sources.names)}
                for _ in range(arguments.rounds):
                    since = console.count()
                    first, last = sources.plug()
                    said = console.wait_for(opened, since, 30)
                    # Polled once they are all said opened: a JACK client
                    # listing the graph in the middle of many changes has
                    # made the server hang (jackd2 1.9.21).
                    deadline = time.monotonic() + 10
                    while (connected_sources(sources.port_names) < count
                           and time.monotonic() < deadline):
                        time.sleep(0.05)
                    connected = time.monotonic() - first
                    rounds.append({"plugged": last - first, "said": len(said),
                                   "last opened": max(said.values()) - first if said else float("inf"),
                                   "connected": connected})
                    since = console.count()
                    sources.unplug()
                    console.wait_for(gone, since, 30)
                    time.sleep(1.0)
            finally:
                if process is not None:
                    jack_bench._stop(process)
                sources.close()
                peer.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("Controllers appearing at once: %d plugged in back to back into the program with"
          " MIDI_DEVICE:* under Xvfb, JACK period %d frames at 48 kHz, %d rounds (load %s):"
          % (count, arguments.frames, arguments.rounds,
             " ".join("%.2f" % load for load in os.getloadavg())))
    print("  %5s %14s %10s %14s %16s" % ("round", "ports made s", "said", "last opened s",
                                         "all connected s"))
    for number, result in enumerate(rounds, 1):
        print("  %5d %14.2f %6d/%-3d %14.2f %16.2f" % (
            number, result["plugged"], result["said"], count, result["last opened"],
            result["connected"]))
    met = all(r["said"] == count and r["last opened"] <= APPEAR_GOAL_SECONDS for r in rounds)
    print("  median last opened %.2f s; goal: all %d said opened within %.0f s of the first plug"
          " in every round: %s" % (statistics.median(r["last opened"] for r in rounds), count,
                                   APPEAR_GOAL_SECONDS, "met" if met else "NOT MET"))
    return 0 if met else 2


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("benchmark", choices=["latency", "flood", "several", "burst", "idle", "appear"])
    parser.add_argument("bundle", help="the built Tramontel bundle folder")
    parser.add_argument("helper", nargs="?", help="the reference bridge (latency, flood, burst) or"
                        " the bare window (idle); none for appear")
    parser.add_argument("--rounds", type=int, help="latency: messages per start order (3000);"
                        " flood: rounds per start order and output (5); several: rounds per"
                        " start order (3); burst, idle: rounds (3)")
    parser.add_argument("--messages", type=int, help="flood (30000), several: per controller"
                        " (10000), burst (10000)")
    parser.add_argument("--rate", type=int, help="flood: messages a second (3000); several:"
                        " messages a second per controller (1000)")
    parser.add_argument("--devices", help="several: the program's MIDI_DEVICE (default *); idle:"
                        " the program's MIDI_DEVICE, with the three controllers of several"
                        " (default: one controller, no MIDI_DEVICE)")
    parser.add_argument("--controllers", type=int, help="idle with --devices: that many controllers"
                        " (controller1, controller2, ...) instead of the three of several;"
                        " appear: controllers plugged in at once (40)")
    parser.add_argument("--seconds", type=float, default=10.0, help="idle: seconds measured")
    parser.add_argument("--frames", type=int, default=1024, help="idle, appear: the JACK period in"
                        " frames")
    parser.add_argument("--stdout", choices=["null", "pipe", "both"], default="both",
                        help="flood: the program's standard output to /dev/null, to a read"
                        " pipe, or each in turn")
    parser.add_argument("--seed", type=int, default=1, help="latency: the pauses' random seed")
    parser.add_argument("--return-load", type=int, default=0, metavar="RATE",
                        help="latency, flood: OSC messages a second sent to the program's OSC"
                        " input meanwhile (default 0: off)")
    parser.add_argument("--sink", help="--return-load: the MIDI sink (default: jack_midi_sink"
                        " beside the reference bridge)")
    parser.add_argument("--source", choices=["rtmidi", "cycle"], default="rtmidi",
                        help="flood: python-rtmidi's virtual port paced by this process, or"
                        " bench/jack_cycle_source writing --per-cycle events every cycle")
    parser.add_argument("--per-cycle", type=int, default=4, help="flood: events a cycle of"
                        " --source cycle (4)")
    parser.add_argument("--load", action="store_true", help="flood: the whole set-up on 2 CPUs"
                        " with two busy loops")
    parser.add_argument("--synchronous", action="store_true", help="flood: jackd -S")
    parser.add_argument("--bare-first", action="store_true", help="flood: the bare client"
                        " opened before the bridges (default: after)")
    parser.add_argument("--mappings", type=int, default=0, metavar="N",
                        help="latency, flood: a mapping file of N rules in force (default 0: none)")
    parser.add_argument("--mappings-rewrite", type=float, default=0, metavar="S",
                        help="flood with --mappings: the file written again every S seconds")
    arguments = parser.parse_args(argv)
    defaults = {"latency": 3000, "flood": 5, "several": 3, "burst": 3, "idle": 3, "appear": 3}
    if arguments.rounds is None:
        arguments.rounds = defaults[arguments.benchmark]
    if arguments.messages is None:
        arguments.messages = 30000 if arguments.benchmark == "flood" else 10000
    if arguments.rate is None:
        arguments.rate = 1000 if arguments.benchmark == "several" else 3000
    if arguments.devices is None and arguments.benchmark == "several":
        arguments.devices = "*"
    if arguments.helper is None and arguments.benchmark != "appear":
        parser.error("the %s benchmark needs HELPER" % arguments.benchmark)
    benchmarks = {"latency": latency, "flood": flood, "several": several, "burst": burst,
                  "idle": idle, "appear": appear}
    return benchmarks[arguments.benchmark](arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
