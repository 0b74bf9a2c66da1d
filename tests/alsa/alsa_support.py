"""Helpers for the end-to-end tests that run inside the ALSA test machine
(alsa_vm.py boots it; see CMakeLists.txt beside this file).

- `Controller`: a sequencer client named like a controller (python3-rtmidi on
  ALSA), which comes when made and goes when closed, as a USB device does.
- `VirMidi`: the kernel's virtual raw MIDI card, a sequencer client of the
  kernel's own like a real card's: fed through /dev/snd/midiC0D0 (what
  `amidi -p hw:0,0 -S` does), unplugged and plugged in by unloading and
  loading the module snd-virmidi.
- `Synth`: a sequencer client with one destination port, which keeps what it
  is played (a synth, or a controller's own output).
- `RawMidiReader`: what the sequencer plays to the VirMIDI card, from its
  raw MIDI device.
- `seq_clients` / `subscriber_count`: the sequencer's clients and who reads a
  port, from /proc/asound/seq/clients.
- `AlsaProgramTest`: starts the program from a private bundle (tests/app's
  Bundle) without a window, against an OSC peer on 127.0.0.1 (OscPeer: the
  datagrams' bytes, decoded by liblo).
"""

import os
import queue
import re
import select
import subprocess
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

import rtmidi  # noqa: E402  (python3-rtmidi)

from e2e_support import (Bundle, OscPeer, drain, note_number, numbered_note,  # noqa: E402
                         settings)
from program_runner import RunningProgram  # noqa: E402

NO_WINDOW = "No display available: running without a window (MIDI to OSC keeps working)"
NO_DEVICE = "ofxMidiIn: no MIDI device yet"
BEST = "ofxMidiIn: Best device : [%s] port "  # and the port's number
GONE = "ofxMidiIn: MIDI device [%s] is gone; waiting for it to come back"
OPENED = "ofxMidiIn: MIDI device [%s] opened"
THROUGH = "Midi Through:Midi Through Port-0 14:0"
# The program reads its device through one input (the converter and the
# settings registry both listen to it).
PROGRAM_INPUTS = 1
WAIT_SECONDS = 15


def wait_until(condition, timeout=WAIT_SECONDS, step=0.05):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


def seq_clients():
    """The sequencer's clients: {number: (name, {port: (name, [subscribers])})},
    the subscribers being the "client:port" addresses the port writes to."""
    clients = {}
    ports = None
    port = None
    with open("/proc/asound/seq/clients") as listing:
        for line in listing:
            client_match = re.match(r'^Client\s+(\d+) : "(.*)"', line)
            port_match = re.match(r'^  Port\s+(\d+) : "(.*)"', line)
            if client_match:
                ports = {}
                clients[int(client_match.group(1))] = (client_match.group(2), ports)
                port = None
            elif port_match and ports is not None:
                port = int(port_match.group(1))
                ports[port] = (port_match.group(2), [])
            elif line.startswith("    Connecting To:") and port is not None:
                targets = line.split(":", 1)[1].split(",")
                ports[port][1].extend(re.sub(r"\[.*\]", "", t).strip() for t in targets)
    return clients


def client_numbers(name):
    """The numbers of the sequencer clients called `name`."""
    return {number for number, (client, _ports) in seq_clients().items() if client == name}


def client_number(name):
    """The number of the newest sequencer client called `name`, or None."""
    numbers = client_numbers(name)
    return max(numbers) if numbers else None


def subscriber_count(client, port=0):
    entry = seq_clients().get(client)
    if entry is None or port not in entry[1]:
        return 0
    return len(entry[1][port][1])


def hold_client_numbers_below(number):
    """Takes every free sequencer client number below `number` with a client
    of no port, so that the next client made gets `number` once it is free
    (the sequencer gives the lowest free one). Returns the holders; their
    close() lets the numbers go."""
    used = set(seq_clients())
    holders = []
    for free in range(128, number):
        if free not in used:
            holder = rtmidi.MidiOut(rtmidi.API_LINUX_ALSA, name="number holder")
            holders.append(holder)
    return [_Holder(holder) for holder in holders]


class _Holder:
    def __init__(self, midi_out):
        self._out = midi_out

    def close(self):
        if self._out is not None:
            self._out.delete()
            self._out = None


class Controller:
    """A sequencer client `name` with one source port "`name` MIDI 1", as a
    USB controller's driver makes; `port_name` is the name the MIDI library
    gives it ("nanoKONTROL2:nanoKONTROL2 MIDI 1 128:0")."""

    def __init__(self, name):
        self.name = name
        # Its own number, also beside clients of the same name (two
        # identical controllers), whichever number the sequencer gave it.
        others = client_numbers(name)
        self._out = rtmidi.MidiOut(rtmidi.API_LINUX_ALSA, name=name)
        self._out.open_virtual_port(name + " MIDI 1")
        (self.client,) = client_numbers(name) - others
        self.port_name = "%s:%s MIDI 1 %d:0" % (name, name, self.client)

    @property
    def out(self):
        """The python-rtmidi output itself, for senders that pace their own
        messages (send_message)."""
        return self._out

    def send(self, *messages):
        for message in messages:
            self._out.send_message(list(message))

    def subscribers(self):
        return subscriber_count(self.client)

    def close(self):
        """Leaves the sequencer, as a controller unplugged."""
        if self._out is not None:
            self._out.close_port()
            self._out.delete()
            self._out = None


class Synth:
    """A sequencer client `name` with one destination port `port_name`, as a
    synth has, or (beside a Controller of the same name) a USB controller's
    output. `received` holds each message it was played, as bytes."""

    def __init__(self, name, port_name):
        self.name = name
        self.received = []
        self._in = rtmidi.MidiIn(rtmidi.API_LINUX_ALSA, name=name)
        self._in.ignore_types(sysex=False, timing=False, active_sense=False)
        self._in.set_callback(lambda event, _data: self.received.append(bytes(event[0])))
        self._in.open_virtual_port(port_name)

    def wait_for(self, count, timeout=WAIT_SECONDS):
        """The first `count` messages, once that many came (fewer after
        `timeout`)."""
        wait_until(lambda: len(self.received) >= count, timeout)
        return self.received[:count]

    def close(self):
        if self._in is not None:
            self._in.close_port()
            self._in.delete()
            self._in = None


class RawMidiReader:
    """What the sequencer delivers to the card comes out of its raw MIDI
    device."""

    def __init__(self, device):
        self._descriptor = os.open(device, os.O_RDONLY | os.O_NONBLOCK)
        # The card passes on what its port gets only once its input is
        # triggered, which the first poll does.
        select.select([self._descriptor], [], [], 0)

    def read(self, count, timeout=10):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self._descriptor], [], [], 0.1)
            if ready:
                data += os.read(self._descriptor, 4096)
        return data

    def close(self):
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None


class VirMidi:
    """The kernel's virtual raw MIDI card: its sequencer port is a source whose
    messages are the bytes written to its raw MIDI device."""

    CLIENT_NAME = "Virtual Raw MIDI 0-0"
    DEVICE = "/dev/snd/midiC0D0"

    @property
    def client(self):
        return client_number(self.CLIENT_NAME)

    @property
    def port_name(self):
        return "%s:VirMIDI 0-0 %d:0" % (self.CLIENT_NAME, self.client)

    def present(self):
        return self.client is not None

    def send(self, *messages):
        """Writes each message's bytes to the card (raw MIDI: running status
        and the like are parsed by the kernel)."""
        descriptor = os.open(self.DEVICE, os.O_WRONLY)
        try:
            for message in messages:
                os.write(descriptor, bytes(message))
        finally:
            os.close(descriptor)

    def subscribers(self):
        return subscriber_count(self.client)

    def _modprobe(self, *arguments):
        subprocess.run(["modprobe", "-d", os.environ["TRAMONTEL_GUEST_MODULES"]]
                       + list(arguments) + ["snd-virmidi"], check=True)

    def unplug(self):
        if self.present():
            self._modprobe("-r")
        if not wait_until(lambda: not self.present()):
            raise RuntimeError("the VirMIDI client did not leave")

    def plug(self):
        if not self.present():
            self._modprobe()
        if not wait_until(self.present):
            raise RuntimeError("the VirMIDI client did not come")


class AlsaProgramTest(unittest.TestCase):
    """Starts the program (no window) with sources of the test's choosing.
    Every test starts with the VirMIDI card plugged in (`virmidi` says
    whether it is to stay) and no controller."""

    virmidi_plugged = True

    def setUp(self):
        if "TRAMONTEL_ALSA_GUEST" not in os.environ:
            self.skipTest("runs inside the ALSA test machine (ctest -L alsa)")
        self.virmidi = VirMidi()
        if self.virmidi_plugged:
            self.virmidi.plug()
        else:
            self.virmidi.unplug()
        self.program = None

    def plug(self, name):
        """A controller `name` that comes now; it goes at the end of the test."""
        controller = Controller(name)
        self.addCleanup(controller.close)
        return controller

    def make_bundle(self, settings_text):
        bundle = Bundle(settings_text)
        self.addCleanup(bundle.remove)
        return bundle

    def start(self, settings_text, arguments=()):
        """Starts the program; waits until it has read its settings file."""
        self.bundle = self.make_bundle(settings_text)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        self.program = RunningProgram([self.bundle.program] + list(arguments), env=env,
                                      cwd="/").__enter__()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.program.wait_for_line(NO_WINDOW)
        self.program.wait_for_line(lambda line: line.startswith(("READ config", "ERROR reading")))
        return self.program

    def start_bridge(self, channel=0, more_settings=""):
        """Starts the program sending to a new OscPeer on 127.0.0.1 (named
        "localhost" in the settings, resolved through the guest's
        /etc/hosts); returns the peer."""
        peer = OscPeer()
        self.addCleanup(peer.close)
        self.start(settings(channel=channel, host="localhost", port=peer.port) + more_settings)
        return peer

    def wait_subscribed(self, source, count=PROGRAM_INPUTS):
        if not wait_until(lambda: source.subscribers() >= count):
            self.fail("the program's inputs did not subscribe to %s (%d of %d);\n%s"
                      % (source.port_name, source.subscribers(), count, self.console()))

    def wait_until_flowing(self, source, peer, timeout=WAIT_SECONDS,
                           probe=bytes([0xBF, 127, 0])):
        """Sends a probe (by default control change 127 on channel 16, value
        0) every quarter of a second until one reaches the peer, then waits
        until the probes stop coming: the program reads `source` and sends
        to the peer."""
        deadline = time.monotonic() + timeout
        while True:
            source.send(probe)
            try:
                peer.next_datagram(timeout=0.25)
                break
            except queue.Empty:
                if time.monotonic() > deadline:
                    self.fail("nothing from %s reached the peer;\n%s"
                              % (source.port_name, self.console()))
        drain(peer.datagrams, 1.0)
        drain(peer.decoded, 0.2)

    def assert_passes_exactly(self, source, peer, count=40, first=0):
        """`count` numbered notes from `source` each reach the peer once."""
        source.send(*[numbered_note(first + n) for n in range(count)])
        received = []
        deadline = time.monotonic() + WAIT_SECONDS
        while len(received) < count and time.monotonic() < deadline:
            received += [note_number(m) for m in drain(peer.decoded, 0.1)]
        received += [note_number(m) for m in drain(peer.decoded, 0.5)]
        drain(peer.datagrams, 0.01)
        self.assertEqual(sorted(received), list(range(first, first + count)),
                         "from %s;\n%s" % (source.port_name, self.console()))

    def assert_nothing_from(self, source, peer):
        """A message of `source`, which the program does not read, reaches
        nobody."""
        self.assertEqual(source.subscribers(), 0, source.port_name)
        source.send(bytes([0x90, 1, 1]))
        peer.assert_silent(1)

    def stop(self):
        """Ends the program as Ctrl+C does; it must end cleanly."""
        self.program.send_signal(2)
        self.assertEqual(self.program.wait_for_exit(), 0, self.console())

    def follow(self, seconds):
        """Collects the program's console lines for `seconds`."""
        try:
            self.program.wait_for_line(lambda _line: False, timeout=seconds)
        except AssertionError:
            pass

    def console(self):
        if self.program is None:
            return ""
        self.follow(0.2)
        return "console:\n" + "\n".join(self.program.lines)
