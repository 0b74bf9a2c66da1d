#!/usr/bin/python3
"""Builds what the ALSA test machine boots: Debian's own kernel and a small
initramfs. Both are kept in a cache folder (build-*/alsa-vm/) and made again
only when their inputs change.

    tests/alsa/alsa_vm_image.py CACHE_DIR     prepares CACHE_DIR and prints
                                              the paths of the two files

The kernel is the one Debian's linux-image-amd64 names today, fetched with
`apt-get download` and unpacked with `dpkg-deb -x` (never installed on this
machine). Its bzImage is XZ-compressed; the machine boots the vmlinux inside
it through its PVH entry, which under TCG saves the seconds the kernel would
spend decompressing itself. Only the modules the machine loads are kept.

The initramfs holds a static busybox, those modules, a few files of /etc and
an /init (see GUEST_INIT) that mounts this machine's /usr read-only over 9p,
so every program and library of the host runs unchanged in the guest
(Debian 12 has a merged /usr: /bin, /lib and /sbin are links into it).
"""

import fcntl
import hashlib
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Loaded in this order (each after the modules it depends on): virtio PCI,
# the serial port the guest writes its output to, 9p for the shared folders,
# then the ALSA sequencer with its "Midi Through" client (snd-seq-dummy), a
# virtual raw MIDI card whose port is a real sequencer source (snd-virmidi)
# and the high-resolution timer that the sequencer's queues run on.
MODULES = ["virtio_pci", "virtio_console", "9pnet_virtio", "9p",
           "snd-seq-dummy", "snd-virmidi", "snd-hrtimer"]

# Module options, for insmod at boot and modprobe in the guest: one virtual
# raw MIDI port ("Virtual Raw MIDI 0-0", /dev/snd/midiC0D0) rather than four,
# as a desktop with one USB controller has.
OPTIONS = {"snd-virmidi": "midi_devs=1"}

BUSYBOX = "/bin/busybox"

# The guest's first process. Mounts the kernel's file systems, loads the
# modules, mounts the host's /usr and the shared folders, brings up the
# loopback interface, runs the command of this boot with its output on the
# serial port "tramontel.out", writes its exit status to the run folder and
# powers the machine off.
GUEST_INIT = r"""#!/tools/busybox sh
bb=/tools/busybox
$bb mount -t proc proc /proc
$bb mount -t sysfs sysfs /sys
$bb mount -t devtmpfs devtmpfs /dev
$bb mkdir -p /dev/pts /dev/shm
$bb mount -t devpts devpts /dev/pts
$bb mount -t tmpfs -o mode=1777 tmpfs /dev/shm
$bb mount -t tmpfs -o mode=1777 tmpfs /tmp
$bb mount -t tmpfs -o mode=755 tmpfs /run
fail() {
  echo "tramontel-vm: $*" > /dev/ttyS0
  $bb poweroff -f
}
while read -r module options; do
  $bb insmod "/tools/modules/$module" $options || fail "insmod $module failed"
done < /tools/modules/order
opts=trans=virtio,version=9p2000.L,msize=262144
$bb mount -t 9p -o $opts,ro,cache=loose usr /usr || fail "cannot mount /usr"
$bb mkdir -p /run/tramontel
$bb mount -t 9p -o $opts,cache=none run /run/tramontel || fail "cannot mount the run folder"
# Each share of this boot: its tag and its path, one pair a line.
while read -r tag path; do
  $bb mkdir -p "$path"
  $bb mount -t 9p -o $opts,cache=mmap "$tag" "$path" || fail "cannot mount $path"
done < /run/tramontel/shares
$bb ip link set lo up
out=
for port in /sys/class/virtio-ports/*; do
  [ "$($bb cat "$port/name" 2>/dev/null)" = tramontel.out ] && out=/dev/${port##*/}
done
[ -n "$out" ] || fail "no output port"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8
export TRAMONTEL_ALSA_GUEST=1 TRAMONTEL_GUEST_MODULES=/tools/modules
# No JACK server runs here, and none may be started behind the tests' back.
export JACK_NO_START_SERVER=1
# The host's shell: busybox's would prefer its own applets to the host's commands.
/bin/sh /run/tramontel/command < /dev/null > "$out" 2>&1
echo $? > /run/tramontel/status
$bb sync
$bb poweroff -f
"""

ETC_FILES = {
    "hosts": "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n",
    "nsswitch.conf": "passwd: files\ngroup: files\nhosts: files\n",
    "passwd": "root:x:0:0:root:/root:/bin/sh\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
    "group": "root:x:0:\naudio:x:29:\nnogroup:x:65534:\n",
}


def log(text):
    print("alsa-vm: %s" % text, file=sys.stderr, flush=True)


def run(command, **options):
    return subprocess.run(command, check=True, **options)


# ---------------------------------------------------------------- kernel ---

def kernel_package():
    """The exact kernel package linux-image-amd64 depends on."""
    result = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                            capture_output=True, text=True)
    names = re.findall(r"Depends: (linux-image-\S+)", result.stdout)
    if result.returncode != 0 or not names:
        return None
    return names[0]


def apt_update():
    as_root = [] if os.getuid() == 0 else ["sudo"]
    run(as_root + ["apt-get", "update", "-qq"])


def download_kernel(folder):
    """Downloads the kernel package into `folder`; returns the .deb's path."""
    package = kernel_package()
    for attempt in range(2):
        if package is not None:
            result = subprocess.run(["apt-get", "download", package], cwd=folder,
                                    capture_output=True, text=True)
            debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
            if result.returncode == 0 and debs:
                return os.path.join(folder, debs[0])
            log("apt-get download %s failed: %s" % (package, result.stderr.strip()))
        if attempt == 0:
            # The package lists are missing or older than the archive.
            log("updating the package lists")
            apt_update()
            package = kernel_package()
    raise RuntimeError("cannot download the kernel package (%s)" % package)


def extract_vmlinux(bzimage, target):
    """Writes the uncompressed kernel inside `bzimage` (XZ) to `target`."""
    with open(bzimage, "rb") as image:
        data = image.read()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise RuntimeError("%s holds no XZ-compressed kernel" % bzimage)
    decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    vmlinux = decompressor.decompress(data[start:])
    if not vmlinux.startswith(b"\x7fELF"):
        raise RuntimeError("the kernel inside %s is not an ELF file" % bzimage)
    with open(target, "wb") as output:
        output.write(vmlinux)


def module_load_order(root, version):
    """The modules to load, dependencies first, each once: (path, name)."""
    order = []
    for module in MODULES:
        result = run(["modprobe", "-d", root, "-S", version, "--show-depends", module],
                     capture_output=True, text=True)
        for line in result.stdout.splitlines():
            words = line.split()
            if words[:1] == ["insmod"] and words[1] not in order:
                order.append(words[1])
    return order


def prepare_kernel(cache):
    """Makes cache/kernel/ (vmlinux, modules/ with the modules to load and
    `order`, and a module tree for modprobe -d) unless it is there."""
    kernel = os.path.join(cache, "kernel")
    if os.path.exists(os.path.join(kernel, "complete")):
        return kernel
    log("fetching and unpacking Debian's kernel (once)")
    shutil.rmtree(kernel, ignore_errors=True)
    work = tempfile.mkdtemp(prefix="kernel-", dir=cache)
    try:
        deb = download_kernel(work)
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", deb, root])
        version, = os.listdir(os.path.join(root, "lib", "modules"))
        run(["depmod", "-b", root, version])
        staging = os.path.join(work, "kernel")
        modules = os.path.join(staging, "modules")
        os.makedirs(modules)
        extract_vmlinux(os.path.join(root, "boot", "vmlinuz-" + version),
                        os.path.join(staging, "vmlinux"))
        names = []
        tree = os.path.join(modules, "lib", "modules", version)
        for path in module_load_order(root, version):
            name = os.path.basename(path)
            shutil.copy(path, os.path.join(modules, name))
            names.append(name)
            # The same file in a module tree of its own, for modprobe -d in
            # the guest (plugging snd-virmidi out and in again).
            relative = os.path.relpath(path, os.path.join(root, "lib", "modules", version))
            os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
            shutil.copy(path, os.path.join(tree, relative))
        for name in ("modules.builtin", "modules.builtin.modinfo", "modules.order"):
            shutil.copy(os.path.join(root, "lib", "modules", version, name), tree)
        run(["depmod", "-b", modules, version])
        with open(os.path.join(modules, "order"), "w") as order:
            order.write("".join(
                "%s %s\n" % (name, OPTIONS.get(name[:-len(".ko")], "")) for name in names))
        with open(os.path.join(staging, "version"), "w") as version_file:
            version_file.write(version + "\n")
        open(os.path.join(staging, "complete"), "w").close()
        os.rename(staging, kernel)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel


# ------------------------------------------------------------- initramfs ---

class Cpio:
    """An uncompressed cpio archive in the kernel's "newc" format."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, body=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, rdev[0], rdev[1],
                  len(name) + 1, 0]
        self.inode += 1
        header = b"070701" + b"".join(b"%08X" % value for value in fields)
        self.data += header + name.encode() + b"\0"
        self.data += bytes(-len(self.data) % 4)
        self.data += body
        self.data += bytes(-len(self.data) % 4)

    def directory(self, name, mode=0o755):
        self._entry(name, stat.S_IFDIR | mode)

    def file(self, name, body, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def device(self, name, major, minor, mode=0o600):
        self._entry(name, stat.S_IFCHR | mode, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def initramfs_inputs(kernel):
    """What the initramfs is made from; a change in any makes it again."""
    digest = hashlib.sha256()
    for path in (os.path.abspath(__file__), BUSYBOX, "/etc/ld.so.cache",
                 os.path.join(kernel, "modules", "order")):
        with open(path, "rb") as source:
            digest.update(source.read())
    alternatives = "/etc/alternatives"
    for name in sorted(os.listdir(alternatives)):
        path = os.path.join(alternatives, name)
        if os.path.islink(path):
            digest.update(("%s>%s\n" % (name, os.readlink(path))).encode())
    return digest.hexdigest()


def build_initramfs(kernel):
    archive = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "run", "usr", "root", "etc",
                   "etc/alternatives", "tools", "tools/modules"):
        archive.directory(folder, 0o1777 if folder == "tmp" else 0o755)
    # Merged /usr, as on Debian 12.
    for link in ("bin", "sbin", "lib", "lib64"):
        archive.symlink(link, "usr/" + link)
    archive.device("dev/console", 5, 1)
    with open(BUSYBOX, "rb") as busybox:
        archive.file("tools/busybox", busybox.read(), 0o755)
    archive.file("init", GUEST_INIT.encode(), 0o755)
    for name, text in ETC_FILES.items():
        archive.file("etc/" + name, text.encode())
    archive.symlink("etc/mtab", "/proc/self/mounts")
    archive.directory("etc/modprobe.d")
    archive.file("etc/modprobe.d/tramontel.conf", "".join(
        "options %s %s\n" % item for item in OPTIONS.items()).encode())
    with open("/etc/ld.so.cache", "rb") as cache:
        archive.file("etc/ld.so.cache", cache.read())
    for name in sorted(os.listdir("/etc/alternatives")):
        path = os.path.join("/etc/alternatives", name)
        if os.path.islink(path):
            archive.symlink("etc/alternatives/" + name, os.readlink(path))
    modules = os.path.join(kernel, "modules")
    for folder, subfolders, files in os.walk(modules):
        relative = os.path.relpath(folder, modules)
        prefix = "tools/modules" if relative == "." else "tools/modules/" + relative
        if relative != ".":
            archive.directory(prefix)
        for name in sorted(files):
            with open(os.path.join(folder, name), "rb") as source:
                archive.file(prefix + "/" + name, source.read())
    return archive.finish()


def prepare(cache):
    """Makes the kernel and the initramfs in `cache` when needed; returns
    (vmlinux, initramfs). Several processes may call it at once."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        kernel = prepare_kernel(cache)
        initramfs = os.path.join(cache, "initramfs.cpio")
        key_path = initramfs + ".key"
        key = initramfs_inputs(kernel)
        try:
            with open(key_path) as key_file:
                current = key_file.read().strip() == key and os.path.exists(initramfs)
        except FileNotFoundError:
            current = False
        if not current:
            data = build_initramfs(kernel)
            with open(initramfs + ".new", "wb") as output:
                output.write(data)
            os.rename(initramfs + ".new", initramfs)
            with open(key_path, "w") as key_file:
                key_file.write(key + "\n")
        return os.path.join(kernel, "vmlinux"), initramfs


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    vmlinux, initramfs = prepare(os.path.abspath(argv[0]))
    print(vmlinux)
    print(initramfs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
