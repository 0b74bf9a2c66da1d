"""A private X server for tests that open real windows.

Usage:
    with XvfbSession() as x:
        env = x.env()                    # os.environ with DISPLAY set
        window = x.wait_for_window("Tramontel")
        x.xdotool("windowsize", window, "400", "300")
        pixels = x.screenshot(window)    # Screenshot with .pixel(x, y)

Xvfb picks a free display itself (-displayfd), so parallel test runs never
share one. The server is stopped when the block ends.
"""

import os
import subprocess
import tempfile
import time


class Screenshot:
    """RGB pixels of a window, read through ImageMagick's `import`."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def region(self, left, top, right, bottom):
        """Pixels of the rectangle [left, right) x [top, bottom)."""
        return [self.pixel(x, y)
                for y in range(max(top, 0), min(bottom, self.height))
                for x in range(max(left, 0), min(right, self.width))]


class XvfbSession:
    def __init__(self, width=1024, height=768):
        self.width = width
        self.height = height
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        return env

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env(), check=check,
                              capture_output=True, text=True)

    def xdotool(self, *args):
        return self.run("xdotool", *[str(a) for a in args]).stdout

    def wait_for_window(self, name, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = self.run("xdotool", "search", "--onlyvisible", "--name",
                              "^%s$" % name, check=False)
            ids = result.stdout.split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        raise TimeoutError("no window named %r" % name)

    def window_info(self, window_id):
        """xwininfo's fields of a window as a dict (width, height, title)."""
        output = self.run("xwininfo", "-id", str(window_id)).stdout
        info = {}
        for line in output.splitlines():
            line = line.strip()
            if line.startswith("xwininfo: Window id:"):
                info["title"] = line.split('"', 1)[1].rsplit('"', 1)[0] if '"' in line else ""
            elif ":" in line:
                key, _, value = line.partition(":")
                info[key.strip().lower()] = value.strip()
        return info

    def key(self, window_id, *keys):
        """Focuses the window and types the keys (xdotool key names)."""
        self.xdotool("windowfocus", "--sync", window_id)
        self.xdotool("key", "--clearmodifiers", *keys)

    def screenshot(self, window_id):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "shot.png")
            self.run("import", "-silent", "-window", str(window_id), path)
            size = self.run("identify", "-format", "%w %h", path).stdout.split()
            raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"],
                                 check=True, capture_output=True).stdout
        return Screenshot(int(size[0]), int(size[1]), raw)
