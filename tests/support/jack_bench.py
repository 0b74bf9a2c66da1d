#!/usr/bin/python3
"""A real MIDI test bench: a private JACK server and named virtual MIDI sources.

The machines that run Tramontel's tests have no ALSA sequencer, so MIDI runs
on JACK with its dummy driver (no sound card, no realtime). Each bench server
has a name no other test process uses meanwhile and lives in a private
/dev/shm, so two test runs on one machine never share or disturb one (JACK
client names are machine-wide otherwise), and it is stopped at the end, leaving nothing
running (also when the test fails or this script is killed: the server dies
with its parent). The MIDI library (RtMidi,
also inside python-rtmidi) picks the server from JACK_DEFAULT_SERVER.

Needs /usr/bin/python3 (the system python, which has python-rtmidi), jackd
and jack_lsp.

From a shell (an end-to-end test of the real program):

    tests/support/jack_bench.py run -- COMMAND [ARGS...]

    starts a private server, runs COMMAND with JACK_DEFAULT_SERVER set to it
    (and JACK_BENCH set to this script's path), stops the server and exits
    with COMMAND's status. Inside COMMAND, virtual sources come from the
    `source` helper, which reads one command per line on stdin and answers
    each with "ok" or "error TEXT":

    coproc SRC { "$JACK_BENCH" source nanoKONTROL2; }
    read -r ready port <&"${SRC[0]}"    # "ready nanoKONTROL2:nanoKONTROL2 MIDI 1"
    ./tramontel &                        # opens the source
    echo "connected 1" >&"${SRC[1]}"; read -r ack <&"${SRC[0]}"
    echo "send b0077f 903c64" >&"${SRC[1]}"; read -r ack <&"${SRC[0]}"
    echo quit >&"${SRC[1]}"

Commands of the `source` helper:
    send HEX [HEX...]   send each HEX (one message, e.g. 903c7f) in order,
                        paced so that JACK loses none; "ok" once all are queued
                        and have had time to leave
    connected N         wait (10 s at most) until the source port has at least
                        N connections
    unplug              close the source port and wait until it is gone, as
                        when a controller's cable is pulled
    plug                open it again and wait until it is listed
    quit                (or end of input) close the source and exit

From Python:

    from jack_bench import JackServer, MidiSource
    with JackServer() as server:                      # sets JACK_DEFAULT_SERVER
        with MidiSource("nanoKONTROL2") as source:
            subprocess.Popen([...])                   # the program under test
            source.wait_connected(1)
            source.send(bytes([0xB0, 7, 127]))

From C++ tests: JackTestServer and VirtualMidiSource in this folder drive the
same server command line and this script's `source` helper.
"""

import argparse
import ctypes
import fcntl
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"
SCRIPT = os.path.abspath(__file__)

# The dummy driver's defaults: 1024 frames at 48 kHz, one cycle every 21.3 ms.
# A JACK MIDI port holds a few hundred small events per cycle, and RtMidi's
# JACK output drops what does not fit, so sources send in small chunks.
CYCLE_SECONDS = 1024 / 48000
CHUNK_MESSAGES = 32
CHUNK_BYTES = 1024
WAIT_SECONDS = 10

def _die_with_parent():
    """Runs in a child before exec: the child gets SIGTERM when we die."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


_isolated = None


def isolate_jack_files():
    """Gives this process (and what it starts from now on) a private /dev/shm.

    Every test process that starts a JACK client calls this first: a client
    that finds no server opens JACK's metadata database in /dev/shm all the
    same, and a process killed while it holds the database's lock leaves
    that lock held for good, so that every later client there waits forever.

    JACK keeps its sockets, semaphores, shared memory and table of servers in
    /dev/shm, and names a client's sockets after the client alone, not its
    server: two servers on one machine whose clients share a name
    ("RtMidi Input Client", two tests' "nanoKONTROL2") break each other's
    clients while they connect. In a mount namespace of its own with an empty
    /dev/shm, a bench server meets nobody. Needs root, or unprivileged user
    namespaces; without either, JACK runs in the shared /dev/shm.
    """
    global _isolated
    if _isolated is not None:
        return _isolated
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
    MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 2, 4, 16384, 1 << 18
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWNS) != 0:
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            _isolated = False
            return _isolated
        for path, text in (("/proc/self/setgroups", "deny"),
                           ("/proc/self/uid_map", "0 %d 1" % uid),
                           ("/proc/self/gid_map", "0 %d 1" % gid)):
            with open(path, "w") as mapping:
                mapping.write(text)
    # Private propagation first, so that the new /dev/shm stays in here.
    _isolated = (libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) == 0
                 and libc.mount(b"tramontel-jack", b"/dev/shm", b"tmpfs",
                                MS_NOSUID | MS_NODEV, b"mode=1777") == 0)
    return _isolated


def _stop(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class JackServer:
    """A private jackd on the dummy driver; sets JACK_DEFAULT_SERVER while it runs.

    The first server of a process gives the process a private /dev/shm (see
    isolate_jack_files). Its name is "tramontel-test-N", the slot N held through a lock file
    beside JACK's files (in /tmp when they are shared) by this process alone, as
    JackTestServer does for the C++ tests: no two tests share a server, and
    reusing names keeps JACK's table of at most 8 servers from filling up with
    entries of servers that died without cleaning up.
    """

    SLOTS = 8

    def __init__(self, frames=None, synchronous=False):
        """`frames`: the server's period, when not the dummy driver's 1024.
        `synchronous`: the server waits for every client in each cycle
        (jackd -S), so that a client late under load (a sanitizer build on
        a busy machine) is waited for rather than read from its previous
        cycle's buffer again, which repeats and loses its messages whatever
        the reader does. The benchmarks keep JACK's default (asynchronous),
        as users run it."""
        self.frames = frames
        self.synchronous = synchronous
        self.name = None
        self._process = None
        self._lock = None
        self._log = None
        self._previous = None

    def start(self):
        isolated = isolate_jack_files()
        if not isolated:
            print("jack_bench: JACK files are shared with other processes (no private "
                  "/dev/shm); parallel tests may disturb each other", file=sys.stderr)
        # The slots' locks live beside JACK's table of servers: in a private
        # /dev/shm they are this process's own, so that other test runs on
        # the machine cannot take every slot.
        lock_folder = "/dev/shm" if isolated else "/tmp"
        failures = []
        for slot in range(self.SLOTS):
            name = "tramontel-test-%d" % slot
            lock = open("%s/%s.lock" % (lock_folder, name), "a")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            self.name, self._lock = name, lock
            self._log = tempfile.TemporaryFile()
            self._process = subprocess.Popen(
                self.command(), stdin=subprocess.DEVNULL, stdout=self._log,
                stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
            # Still running after an answer: the server that answered is ours
            # (one whose name is taken gives up at once).
            if _wait_for(lambda: self._process.poll() is not None
                         or (self.answers() and self._process.poll() is None)) \
                    and self._process.poll() is None:
                break
            self._log.seek(0)
            failures.append("%s:\n%s" % (name, self._log.read().decode(errors="replace")))
            self.stop()
        else:
            raise RuntimeError("no JACK server could be started:\n" + ("".join(failures) or
                               "every slot's lock is held by other tests\n"))
        self._previous = os.environ.get("JACK_DEFAULT_SERVER")
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        return self

    def command(self):
        """The server's command line."""
        period = ["-p", str(self.frames)] if self.frames else []
        mode = ["-S"] if self.synchronous else []
        return ["jackd", "-n", self.name, "-r"] + mode + ["-d", "dummy"] + period

    def answers(self):
        """Whether the server answers a client now (jack_lsp connects and leaves)."""
        return subprocess.run(["jack_lsp", "-s", self.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def stop(self):
        if self._process is not None:
            # A last round trip lets the server finish closing the clients
            # that have just gone; stopped in the middle of that, it waits a
            # second per client.
            self.answers()
            _stop(self._process)
            self._process = None
        if self._log is not None:
            self._log.close()
            self._log = None
        if self._lock is not None:
            self._lock.close()  # the slot is free for the next server
            self._lock = None
        if os.environ.get("JACK_DEFAULT_SERVER") == self.name:
            if self._previous is None:
                del os.environ["JACK_DEFAULT_SERVER"]
            else:
                os.environ["JACK_DEFAULT_SERVER"] = self._previous

    @property
    def env(self):
        """The environment for a child process that should use this server."""
        return dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_BENCH=SCRIPT)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class MidiSource:
    """A named virtual MIDI source on the current server (a `source` helper)."""

    def __init__(self, name, with_input=False, client=None):
        """`client`: the JACK client's name, when not `name` (a second
        controller of the same model, say: "nanoKONTROL2-01")."""
        self._process = subprocess.Popen(
            [PYTHON, SCRIPT, "source", name] + (["--with-input"] if with_input else [])
            + (["--client", client] if client else []),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        ready = self._process.stdout.readline().split(" ", 1)
        if ready[0] != "ready":
            self.close()
            raise RuntimeError("MIDI source %s did not start: %s" % (name, " ".join(ready)))
        self.port_name = ready[1].rstrip("\n")

    def _ask(self, line):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()
        answer = self._process.stdout.readline().rstrip("\n")
        if answer != "ok":
            raise RuntimeError("MIDI source: %s -> %s" % (line, answer or "no answer"))

    def send(self, *messages):
        self._ask("send " + " ".join(bytes(m).hex() for m in messages))

    def received(self):
        """The messages the controller's input got since the last call, as
        (monotonic time, bytes) pairs (a source made `with_input`)."""
        self._process.stdin.write("received\n")
        self._process.stdin.flush()
        words = self._process.stdout.readline().split()
        if words[:1] != ["ok"]:
            raise RuntimeError("MIDI source: received -> %s" % " ".join(words))
        taken = []
        for word in words[1:]:
            at, data = word.split(":")
            taken.append((float(at), bytes.fromhex(data)))
        return taken

    def echo(self, on):
        """Sends what the controller's input gets back out of its source."""
        self._ask("echo %d" % (1 if on else 0))

    def wait_connected(self, count=1):
        self._ask("connected %d" % count)

    def unplug(self):
        self._ask("unplug")

    def plug(self):
        self._ask("plug")

    def close(self):
        if self._process.poll() is None:
            try:
                self._process.stdin.write("quit\n")
                self._process.stdin.flush()
                self._process.wait(WAIT_SECONDS)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                pass
        _stop(self._process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def free_udp_port():
    """A UDP port of loopback that nobody listens on (now): for the bench's
    and the tests' peers and OSC inputs."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def _connection_count(port_name):
    listing = subprocess.run(["jack_lsp", "-c", port_name], capture_output=True,
                             text=True).stdout.splitlines()
    return sum(1 for line in listing if line[:1].isspace())


def _port_exists(port_name):
    listing = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout
    return port_name in listing.splitlines()


def _wait_for(condition):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


# From a source's port gone to its client closed (see "unplug").
UNPLUG_SETTLE_SECONDS = 0.1


def _send_paced(midi_out, messages):
    in_chunk = 0
    bytes_in_chunk = 0
    for message in messages:
        if in_chunk >= CHUNK_MESSAGES or bytes_in_chunk + len(message) > CHUNK_BYTES:
            time.sleep(CYCLE_SECONDS)
            in_chunk = 0
            bytes_in_chunk = 0
        midi_out.send_message(message)
        in_chunk += 1
        bytes_in_chunk += len(message)
    # Two cycles: the last chunk has left the source when "ok" is answered.
    time.sleep(2 * CYCLE_SECONDS)


def serve_source(name, with_input=False, client=None):
    """The `source` helper: one virtual source, driven by lines on stdin.
    `with_input`: a controller with a MIDI input too (a second client of the
    same name, which JACK calls "<name>-01"), which keeps what it receives
    ("received" hands it over) and can send it back ("echo 1"), as a motor
    fader does. `client`: the source's client name, when not `name`."""
    import rtmidi  # python3-rtmidi, in the system python only

    received = []
    received_lock = threading.Lock()
    echo = [False]
    sink = [None]

    def on_message(event, _data):
        message, _delta = event
        with received_lock:
            received.append((time.monotonic(), bytes(message)))
        if echo[0] and sink[0] is not None:
            sink[0].send_message(message)

    def open_source():
        source = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=client or name)
        source.open_virtual_port(name + " MIDI 1")
        sink[0] = source
        return source

    def open_input():
        midi_in = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name=name)
        midi_in.ignore_types(sysex=False, timing=False, active_sense=True)
        midi_in.set_callback(on_message)
        midi_in.open_virtual_port(name + " MIDI 1")
        return midi_in

    port_name = "%s:%s MIDI 1" % (client or name, name)
    midi_in = None
    try:
        midi_out = open_source()
        if not _wait_for(lambda: _port_exists(port_name)):
            print("error port %s did not appear (is a JACK server running?)" % port_name, flush=True)
            return 1
        if with_input:
            midi_in = open_input()
    except rtmidi.RtMidiError as error:
        print("error %s" % error, flush=True)
        return 1
    print("ready %s" % port_name, flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, arguments = words[0], words[1:]
        try:
            if command == "quit":
                break
            if command == "send":
                _send_paced(midi_out, [list(bytes.fromhex(word)) for word in arguments])
            elif command == "connected":
                count = int(arguments[0])
                if not _wait_for(lambda: _connection_count(port_name) >= count):
                    raise RuntimeError("fewer than %d connections to %s" % (count, port_name))
            elif command == "received":
                # "ok" then "<monotonic time>:<hex>" for each message received
                # since the last "received".
                with received_lock:
                    taken = list(received)
                    received.clear()
                print(" ".join(["ok"] + ["%.6f:%s" % (at, data.hex()) for at, data in taken]),
                      flush=True)
                continue
            elif command == "echo":
                echo[0] = arguments[0] == "1"
            elif command == "unplug":
                if midi_in is not None:
                    midi_in.close_port()
                    midi_in.delete()
                    midi_in = None
                # The whole client goes, as a USB device's does. The port
                # first: RtMidi's JACK output frees the buffer its process
                # callback reads before it closes its client, so a callback
                # still under way must see the port gone before the object
                # is deleted (once the port is no longer listed, it has).
                midi_out.close_port()
                if not _wait_for(lambda: not _port_exists(port_name)):
                    raise RuntimeError("port %s is still there" % port_name)
                # The readers react to the port going (they close inputs of
                # their own): closing this client in the middle of the graph
                # changes that brings made the JACK client library hang or
                # fail an assertion in this process now and then.
                time.sleep(UNPLUG_SETTLE_SECONDS)
                midi_out.delete()
            elif command == "plug":
                midi_out = open_source()
                if not _wait_for(lambda: _port_exists(port_name)):
                    raise RuntimeError("port %s did not appear" % port_name)
                if with_input:
                    midi_in = open_input()
            else:
                raise ValueError("unknown command " + command)
            print("ok", flush=True)
        except (ValueError, IndexError, RuntimeError, rtmidi.RtMidiError) as error:
            print("error %s" % error, flush=True)
    if midi_in is not None:
        midi_in.close_port()
        midi_in.delete()
    midi_out.close_port()
    _wait_for(lambda: not _port_exists(port_name))  # as for "unplug"
    midi_out.delete()
    return 0


def run(command):
    with JackServer() as server:
        # Our own SIGTERM/SIGINT end the command first, then the server.
        child = subprocess.Popen(command, env=server.env, preexec_fn=_die_with_parent)

        def forward(signum, _frame):
            child.send_signal(signum)
        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        return child.wait()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run", help="run COMMAND with a private JACK server")
    run_parser.add_argument("argv", nargs=argparse.REMAINDER)
    source_parser = commands.add_parser("source", help="a virtual MIDI source driven on stdin")
    source_parser.add_argument("name")
    source_parser.add_argument("--with-input", action="store_true",
                               help="a MIDI input too, for messages sent to the controller")
    source_parser.add_argument("--client", help="the JACK client's name (default: NAME)")
    arguments = parser.parse_args(argv)
    if arguments.command == "source":
        return serve_source(arguments.name, arguments.with_input, arguments.client)
    command = arguments.argv[1:] if arguments.argv[:1] == ["--"] else arguments.argv
    if not command:
        parser.error("run needs a command")
    status = run(command)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
