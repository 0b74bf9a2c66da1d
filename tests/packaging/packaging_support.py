"""Helpers for the tests of the installed program and of the Debian package.

- `BUILD_DIR`, `VERSION`, ...: what CMake tells the tests through ctest.
- `INSTALLED_FILES`: the layout below an installation prefix.
- `write_settings` / `start_from`: give an installed bundle a settings file of
  the test's own, start the program under Xvfb and check that it read that file
  through the bundle's relative Resources path, showed its window, saved (or
  failed to save) on "s" and quit with status 0 on Escape.
"""

import configparser
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from program_runner import RunningProgram  # noqa: E402

BUILD_DIR = os.environ.get("TRAMONTEL_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("TRAMONTEL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
CMAKE = os.environ.get("TRAMONTEL_CMAKE", "cmake")
CPACK = os.environ.get("TRAMONTEL_CPACK", "cpack")
VERSION = os.environ.get("TRAMONTEL_VERSION", "")

BUNDLE = "lib/tramontel"
PROGRAM = BUNDLE + "/bin/tramontel"
SETTINGS = BUNDLE + "/Resources/Tramontel.cfg"
COMMAND_LINK = "bin/tramontel"
LINK_TARGET = "../lib/tramontel/bin/tramontel"
DESKTOP_ENTRY = "share/applications/tramontel.desktop"
SCALABLE_ICON = "share/icons/hicolor/scalable/apps/tramontel.svg"
MAN_PAGE = "share/man/man1/tramontel.1.gz"

# Every prefix-relative path that must be installed.
INSTALLED_FILES = [
    PROGRAM,
    BUNDLE + "/Resources/frabk.ttf",
    SETTINGS,
    COMMAND_LINK,
    DESKTOP_ENTRY,
    SCALABLE_ICON,
    MAN_PAGE,
]

# The program's own lines about its settings file, with the path it uses: the
# Resources folder relative to the folder of the executable.
READ_LINE = "READ config [../Resources/Tramontel.cfg] OK!"
SAVE_LINE = "SAVE config [../Resources/Tramontel.cfg] OK!"

# A settings file no build ships: the port shows that this very file was read
# and written back, and a save adds the SAVE_TIME line it lacks.
TEST_SETTINGS = "MIDI_CHANNEL:0\nOSC_HOST:127.0.0.1\nOSC_PORT:4321\n"


def program_environment(x, path=None):
    """Xvfb's environment, without a JACK server to start by accident."""
    env = x.env()
    env["JACK_NO_START_SERVER"] = "1"
    if path is not None:
        env["PATH"] = path
    return env


def write_settings(prefix):
    with open(os.path.join(prefix, SETTINGS), "w") as settings:
        settings.write(TEST_SETTINGS)


def read_settings(prefix):
    with open(os.path.join(prefix, SETTINGS)) as settings:
        return settings.read()


def start_from(test, x, command, cwd, env, save_line=SAVE_LINE, command_prefix=()):
    """Runs `command` in `cwd`: it must read its settings file, open its
    window, print `save_line` on "s" and exit with 0 on Escape. Returns the
    program's console lines."""
    program = RunningProgram(list(command_prefix) + [command], env=env, cwd=cwd).__enter__()
    test.addCleanup(program.__exit__, None, None, None)
    program.wait_for_line(READ_LINE)
    window = x.wait_for_window("Tramontel")
    info = x.window_info(window)
    test.assertEqual((info.get("width"), info.get("height")), ("320", "220"))
    x.key(window, "s")
    program.wait_for_line(save_line)
    x.key(window, "Escape")
    test.assertEqual(program.wait_for_exit(), 0, "\n".join(program.lines))
    test.assertFalse([line for line in program.lines if line.startswith("ERROR reading")],
                     "\n".join(program.lines))
    return program.lines


def assert_saved_here(test, prefix):
    """The settings file of the bundle under `prefix` holds the test's values
    and the SAVE_TIME line of the save."""
    text = read_settings(prefix)
    lines = text.splitlines()
    test.assertIn("OSC_PORT:4321", lines)
    test.assertIn("OSC_HOST:127.0.0.1", lines)
    test.assertIn("MIDI_CHANNEL:0", lines)
    test.assertTrue([line for line in lines if line.startswith("SAVE_TIME:")], text)


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


def check_desktop_entry(test, prefix):
    """The menu entry starts the command installed on the PATH, shows the
    installed icon and sits in the audio and MIDI menus."""
    path = os.path.join(prefix, DESKTOP_ENTRY)
    entry = desktop_entry(path)
    test.assertEqual(entry["Type"], "Application")
    test.assertEqual(entry["Name"], "Tramontel")
    test.assertEqual(entry["Exec"], "tramontel")
    test.assertEqual(entry["Icon"], "tramontel")
    test.assertEqual(entry["Terminal"], "false")
    # The window's class name, so that a taskbar groups it with this entry.
    test.assertEqual(entry["StartupWMClass"], "tramontel")
    categories = entry["Categories"].rstrip(";").split(";")
    for category in ("Audio", "Midi"):
        test.assertIn(category, categories)
    test.assertTrue(os.path.isfile(os.path.join(prefix, "bin", entry["Exec"])))
    test.assertTrue(os.path.isfile(os.path.join(
        prefix, "share/icons/hicolor/scalable/apps", entry["Icon"] + ".svg")))
    validator = "/usr/bin/desktop-file-validate"
    if os.path.exists(validator):
        result = subprocess.run([validator, path], capture_output=True, text=True)
        test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        test.assertEqual(result.stdout + result.stderr, "")
