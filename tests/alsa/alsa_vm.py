#!/usr/bin/python3
"""Runs one command in a small virtual machine that has a real ALSA sequencer.

The machines that run Tramontel's tests have no /dev/snd and cannot load
kernel modules, while on a desktop the MIDI library opens the ALSA sequencer
first. This boots Debian's own kernel under qemu (TCG, one vCPU: no KVM is
needed) with the sequencer, its "Midi Through" client and a virtual raw MIDI
card ("Virtual Raw MIDI 0-0", fed with `amidi -p hw:0,0`), runs the command
as root and powers off. The guest sees this machine's /usr read-only, so
every installed program and library runs in it unchanged, and the folders
given with --share read-write at the same paths.

    tests/alsa/alsa_vm.py --cache DIR [--share PATH]... [--timeout S]
                          [--env NAME=VALUE]... -- COMMAND [ARGS...]
    tests/alsa/alsa_vm.py --cache DIR --prepare

prepares the kernel and initramfs in DIR once (alsa_vm_image.py), runs
COMMAND in the guest from the current folder (when shared; / otherwise),
copies its output (standard output and error together) to standard output
as it comes and exits with its status (--prepare: only prepares DIR). It exits with 77 (SKIP) when qemu
cannot run on this machine at all, and with 70 when the guest gave no
status (it did not boot, or the command overran --timeout); the kernel's
own messages are then printed as well.

The guest also has: /tools/busybox, the modules in /tools/modules
(TRAMONTEL_GUEST_MODULES; `modprobe -d "$TRAMONTEL_GUEST_MODULES" -r
snd-virmidi` unplugs the virtual card and `modprobe -d ... snd-virmidi`
plugs it in again), TRAMONTEL_ALSA_GUEST=1, a tmpfs /tmp and the loopback
interface; no X server, no JACK server and no network.

From Python:

    from alsa_vm import Machine, QemuUnavailable
    status, output = Machine(cache).run(["aconnect", "-i"], shares=[...])
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import alsa_vm_image  # noqa: E402

QEMU = "qemu-system-x86_64"
SKIP = 77
NO_STATUS = 70
# Xvfb and the program need about 900 MB in the guest.
MEMORY_MB = 1024


class QemuUnavailable(Exception):
    """qemu cannot run on this machine at all."""


def check_qemu():
    """Raises QemuUnavailable unless qemu can start a machine with TCG and the
    guest's memory (an empty machine, which quits at once)."""
    binary = shutil.which(QEMU)
    if binary is None:
        raise QemuUnavailable("%s is not installed (package qemu-system-x86)" % QEMU)
    try:
        probe = subprocess.run(
            [binary, "-machine", "none,accel=tcg", "-nodefaults", "-no-user-config",
             "-display", "none", "-m", str(MEMORY_MB), "-monitor", "stdio"],
            input="quit\n", capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise QemuUnavailable("%s does not start: %s" % (QEMU, error)) from None
    if probe.returncode != 0:
        raise QemuUnavailable("%s cannot run here: %s" % (QEMU, probe.stderr.strip()))


def outermost(paths):
    """The folders of `paths` that lie in none of the others, each once."""
    folders = sorted({os.path.realpath(path) for path in paths})
    kept = []
    for folder in folders:
        if not any(folder.startswith(outer.rstrip("/") + "/") for outer in kept):
            kept.append(folder)
    return kept


class Machine:
    def __init__(self, cache):
        self.cache = os.path.abspath(cache)
        self.vmlinux = None
        self.initramfs = None

    def prepare(self):
        if self.vmlinux is None:
            self.vmlinux, self.initramfs = alsa_vm_image.prepare(self.cache)

    def run(self, argv, shares=(), cwd=None, env=None, timeout=600, echo=None):
        """Runs `argv` in the guest; returns (status, output). `echo(text)`
        gets the output as it comes. Status NO_STATUS when the guest gave
        none; the output then ends with the kernel's messages."""
        check_qemu()
        self.prepare()
        shares = outermost(shares)
        cwd = os.path.realpath(cwd or os.getcwd())
        if not any(cwd == s or cwd.startswith(s.rstrip("/") + "/") for s in shares):
            cwd = "/"
        folder = tempfile.mkdtemp(prefix="tramontel-alsa-vm-")
        try:
            return self._run(folder, argv, shares, cwd, env or {}, timeout, echo)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def _run(self, folder, argv, shares, cwd, env, timeout, echo):
        run_folder = os.path.join(folder, "run")
        os.mkdir(run_folder)
        with open(os.path.join(run_folder, "shares"), "w") as listing:
            listing.write("".join("share%d %s\n" % (n, path) for n, path in enumerate(shares)))
        with open(os.path.join(run_folder, "command"), "w") as script:
            for name, value in sorted(env.items()):
                script.write("export %s=%s\n" % (name, shlex.quote(value)))
            script.write("cd %s || exit 125\n" % shlex.quote(cwd))
            script.write("exec %s\n" % " ".join(shlex.quote(str(a)) for a in argv))
        output_path = os.path.join(folder, "output")
        kernel_log = os.path.join(folder, "kernel.log")
        open(output_path, "w").close()

        command = [
            QEMU, "-machine", "pc,accel=tcg", "-smp", "1", "-m", str(MEMORY_MB),
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", self.vmlinux, "-initrd", self.initramfs,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init",
            "-serial", "file:" + kernel_log,
            "-device", "virtio-serial-pci",
            "-chardev", "file,id=out,path=" + output_path,
            "-device", "virtserialport,chardev=out,name=tramontel.out",
        ]
        exports = [("usr", "/usr", True), ("run", run_folder, False)]
        exports += [("share%d" % n, path, False) for n, path in enumerate(shares)]
        for tag, path, read_only in exports:
            command += ["-fsdev", "local,id=%s,path=%s,security_model=none%s"
                        % (tag, path, ",readonly=on" if read_only else ""),
                        "-device", "virtio-9p-pci,fsdev=%s,mount_tag=%s" % (tag, tag)]

        qemu_errors = os.path.join(folder, "qemu.log")
        with open(qemu_errors, "w") as errors:
            machine = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=errors,
                                       stderr=subprocess.STDOUT)
        output = []
        timed_out = False
        deadline = time.monotonic() + timeout
        with open(output_path, "rb") as stream:
            # The serial port writes into the file as the guest writes: follow it.
            while True:
                running = machine.poll() is None
                chunk = stream.read()
                if chunk:
                    text = chunk.decode(errors="replace")
                    output.append(text)
                    if echo is not None:
                        echo(text)
                elif not running:
                    break
                else:
                    if time.monotonic() > deadline:
                        timed_out = True
                        machine.kill()
                        machine.wait()
                    time.sleep(0.05)
        machine.wait()
        try:
            with open(os.path.join(run_folder, "status")) as status_file:
                return int(status_file.read().strip()), "".join(output)
        except (FileNotFoundError, ValueError):
            pass
        why = ("the command ran past %d seconds" % timeout if timed_out
               else "qemu ended with status %d" % machine.returncode)
        details = "\n--- alsa-vm: no exit status from the guest (%s)\n" % why
        for title, path in (("qemu", qemu_errors), ("kernel", kernel_log)):
            with open(path, errors="replace") as log_file:
                text = log_file.read().strip()
            if text:
                details += "--- %s:\n%s\n" % (title, text[-6000:])
        if echo is not None:
            echo(details)
        return NO_STATUS, "".join(output) + details


def main(argv):
    parser = argparse.ArgumentParser(
        description="Runs one command in a virtual machine with a real ALSA sequencer.")
    parser.add_argument("--cache", required=True,
                        help="folder for the kernel and initramfs (kept between runs)")
    parser.add_argument("--share", action="append", default=[],
                        help="folder the guest sees read-write at the same path")
    parser.add_argument("--timeout", type=float, default=600,
                        help="seconds the command may run (default 600)")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for the command's environment")
    parser.add_argument("--prepare", action="store_true",
                        help="only prepare the kernel and initramfs in the cache")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    arguments = parser.parse_args(argv)
    command = arguments.command[1:] if arguments.command[:1] == ["--"] else arguments.command
    if not command and not arguments.prepare:
        parser.error("no command")
    env = dict(item.split("=", 1) for item in arguments.env)
    try:
        if arguments.prepare:
            check_qemu()
            Machine(arguments.cache).prepare()
            return 0
        status, _output = Machine(arguments.cache).run(
            command, shares=arguments.share, env=env, timeout=arguments.timeout,
            echo=lambda text: (sys.stdout.write(text), sys.stdout.flush()))
    except QemuUnavailable as error:
        print("alsa-vm: skipped: %s" % error, flush=True)
        return SKIP
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
