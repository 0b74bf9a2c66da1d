#!/usr/bin/env python3
"""The Windows packages under wine: the zip of the portable folder and the
NSIS installer (TRAMONTEL_WINDOWS_ZIP, TRAMONTEL_WINDOWS_INSTALLER).

Both carry a short readme and the licence of every part linked statically
into the program (FreeType's asks for its credit in the documentation).

The installer is run silently (/S) in the wine prefix, as an administrator
would run it; it must install the folder under Program Files, a Start-menu
entry and an uninstaller registered with Windows, and the installed program
must start. The uninstaller must remove all of that and leave the user's
own settings in %APPDATA%.
"""

import os
import re
import subprocess
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_under_wine.sh")
ZIP = os.environ.get("TRAMONTEL_WINDOWS_ZIP", "")
INSTALLER = os.environ.get("TRAMONTEL_WINDOWS_INSTALLER", "")
PREFIX = os.environ.get("TRAMONTEL_WINE_PREFIX", "")
TIMEOUT = 60
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tramontel"

# The licences beside the program: its own, each statically linked part's,
# and the font's.
LICENCES = ["licences/%s.txt" % part for part in (
    "DejaVu-fonts", "FreeType", "GCC-runtime", "POCO", "RtMidi", "Tramontel", "freeglut",
    "mingw-w64-runtime", "oscpack")]
# The folder's files, as the zip and the installer hold them.
FOLDER = sorted(["README.txt", "Resources/Tramontel.cfg", "Resources/frabk.ttf",
                 "bin/tramontel.exe"] + LICENCES)
FREETYPE_CREDIT = "Portions of this software are copyright (c) 2022 The FreeType Project"


def wine(*args):
    return subprocess.run([RUNNER, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT)


def wait_until(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


class ZipTest(unittest.TestCase):
    def test_holds_the_portable_folder_which_runs_where_it_is_unpacked(self):
        with zipfile.ZipFile(ZIP) as archive:
            files = sorted(name for name in archive.namelist() if not name.endswith("/"))
            self.assertEqual(files, ["Tramontel/" + path for path in FOLDER])
            readme = archive.read("Tramontel/README.txt").decode()
            self.assertIn(FREETYPE_CREDIT, readme)
            self.assertIn("Tramontel 1.0.0", readme)
            for licence, text in [("Tramontel", "MIT License"), ("FreeType", "FreeType Project"),
                                  ("POCO", "to any person or organization"), ("RtMidi", "RtMidi")]:
                with self.subTest(licence=licence):
                    self.assertIn(text, archive.read("Tramontel/licences/%s.txt" % licence).decode())
            with tempfile.TemporaryDirectory() as folder:
                archive.extractall(folder)
                program = os.path.join(folder, "Tramontel", "bin", "tramontel.exe")
                result = wine(program, "--version")
                self.assertEqual((result.returncode, result.stdout), (0, "tramontel 1.0.0\n"),
                                 result.stderr)


class InstallerTest(unittest.TestCase):
    def setUp(self):
        drive = os.path.join(PREFIX, "drive_c")
        self.installed = os.path.join(drive, "Program Files", "Tramontel")
        self.menu = os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                 "Programs", "Tramontel")
        users = os.path.join(drive, "users")
        os.makedirs(users, exist_ok=True)
        user = os.environ.get("USER") or "root"
        self.user_settings = os.path.join(users, user, "AppData", "Roaming", "Tramontel",
                                          "Tramontel.cfg")

    def test_installs_starts_and_uninstalls_leaving_the_users_settings(self):
        result = wine(INSTALLER, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        for path in FOLDER + ["Uninstall.exe"]:
            with self.subTest(installed=path):
                self.assertTrue(os.path.isfile(os.path.join(self.installed, path)))
        for shortcut in ["Tramontel.lnk", "Uninstall Tramontel.lnk"]:
            with self.subTest(menu=shortcut):
                self.assertTrue(os.path.isfile(os.path.join(self.menu, shortcut)))
        registered = wine("reg", "query", UNINSTALL_KEY, "/v", "DisplayVersion")
        self.assertIn("1.0.0", registered.stdout)
        about = wine("reg", "query", UNINSTALL_KEY, "/v", "URLInfoAbout")
        self.assertRegex(about.stdout, r"URLInfoAbout\s+REG_SZ\s+https://", about.stdout)
        # The installed size in KiB: at least the program's own.
        size = wine("reg", "query", UNINSTALL_KEY, "/v", "EstimatedSize")
        found = re.search(r"EstimatedSize\s+REG_DWORD\s+0x([0-9a-fA-F]+)", size.stdout)
        self.assertIsNotNone(found, size.stdout)
        program_kib = os.path.getsize(os.path.join(self.installed, "bin", "tramontel.exe")) // 1024
        self.assertGreaterEqual(int(found.group(1), 16), program_kib)

        program = r"C:\Program Files\Tramontel\bin\tramontel.exe"
        for args, text in [(["--version"], "tramontel 1.0.0"),
                           (["--list-ports"], "No MIDI input ports")]:
            with self.subTest(args=args):
                started = wine(program, *args)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertIn(text, started.stdout)

        # The user's own settings, as a save under Program Files makes them.
        os.makedirs(os.path.dirname(self.user_settings), exist_ok=True)
        with open(self.user_settings, "w") as out:
            out.write("MIDI_CHANNEL:7\n")
        try:
            result = wine(r"C:\Program Files\Tramontel\Uninstall.exe", "/S")
            self.assertEqual(result.returncode, 0, result.stderr)
            # The uninstaller runs on from a copy of itself: wait for it.
            self.assertTrue(wait_until(lambda: not os.path.exists(self.installed)),
                            os.listdir(self.installed) if os.path.exists(self.installed) else "")
            self.assertFalse(os.path.exists(self.menu))
            self.assertNotEqual(wine("reg", "query", UNINSTALL_KEY).returncode, 0)
            with open(self.user_settings) as kept:
                self.assertEqual(kept.read(), "MIDI_CHANNEL:7\n")
        finally:
            os.remove(self.user_settings)


if __name__ == "__main__":
    unittest.main()
