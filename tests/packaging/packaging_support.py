"""Helpers for the tests of the installed program and of the Debian package.

- `BUILD_DIR`, `VERSION`, ...: what CMake tells the tests through ctest.
- `INSTALLED_FILES`: the layout below an installation prefix.
- `write_settings` / `start_from`: give an installed bundle a settings file of
  the test's own, start the program under Xvfb and check that it read that file
  through the bundle's relative Resources path, showed its window, saved (or
  failed to save) on "s" and quit with status 0 on Escape.
- `program_settings`: the settings the installed program declares, with their
  defaults, as it saves them.
- `documented_settings_problems`: what the manual page, the README's settings
  table and the shipped settings file's header get wrong about those.
"""

import configparser
import gzip
import os
import re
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

BUNDLE = "libexec/tramontel"
PROGRAM = BUNDLE + "/bin/tramontel"
# A link to the settings file under etc/ (/etc for the prefix /usr).
SETTINGS = BUNDLE + "/Resources/Tramontel.cfg"
ETC_SETTINGS = "etc/tramontel/Tramontel.cfg"
# A link to the font of the fonts-dejavu-core package.
FONT = BUNDLE + "/Resources/frabk.ttf"
SYSTEM_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
COMMAND_LINK = "bin/tramontel"
LINK_TARGET = "../libexec/tramontel/bin/tramontel"
DESKTOP_ENTRY = "share/applications/tramontel.desktop"
SCALABLE_ICON = "share/icons/hicolor/scalable/apps/tramontel.svg"
MAN_PAGE = "share/man/man1/tramontel.1.gz"
METAINFO = "share/metainfo/org.tramontel.tramontel.metainfo.xml"
COPYRIGHT = "share/doc/tramontel/copyright"
CHANGELOG = "share/doc/tramontel/changelog.gz"

# Every prefix-relative path that must be installed.
INSTALLED_FILES = [
    PROGRAM,
    FONT,
    SETTINGS,
    COMMAND_LINK,
    DESKTOP_ENTRY,
    SCALABLE_ICON,
    MAN_PAGE,
    METAINFO,
    COPYRIGHT,
    CHANGELOG,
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


def program_settings(test, x, prefix, env):
    """The settings the program under `prefix` declares, in their order, with
    their defaults: what "s" saves from a settings file that sets none."""
    with open(os.path.join(prefix, SETTINGS), "w") as settings:
        settings.write("# no settings: every one at its default\n")
    start_from(test, x, os.path.join(prefix, PROGRAM), "/", env)
    saved = []
    for line in read_settings(prefix).splitlines():
        if line and not line.startswith("#") and not line.startswith("SAVE_TIME:"):
            name, _, value = line.partition(":")
            saved.append((name, value))
    return saved


def _roff_text(text):
    """A roff fragment as the reader sees it: requests and escapes gone."""
    words = []
    for line in text.splitlines():
        if line.startswith("."):
            parts = line.split(None, 1)
            line = parts[1] if len(parts) > 1 else ""
            # .BR a b: the words alternate fonts; the blanks between them go.
            if parts[0] in (".BR", ".RB", ".IB", ".BI", ".IR", ".RI"):
                line = "".join(re.findall(r'"[^"]*"|\S+', line)).replace('"', "")
        words.append(line.replace("\\&", "").replace("\\-", "-"))
    return " ".join(" ".join(words).split())


def manual_settings(man_page_gz):
    """The SETTINGS section of the compressed manual page: {name: default}."""
    with gzip.open(man_page_gz, "rt") as page:
        text = page.read()
    section = re.search(r"(?ms)^\.SH SETTINGS\n(.*?)^\.SH ", text).group(1)
    settings = {}
    for entry in section.split(".TP\n")[1:]:
        name_line, _, body = entry.partition("\n")
        name = name_line.split()[-1]
        default = re.search(r"Default (.*?)\.$", _roff_text(body))
        settings[name] = default.group(1) if default else None
    return settings


def readme_settings(readme):
    """The README's table of settings (the rows whose first cell is a setting
    name in capitals): {name: default}."""
    settings = {}
    with open(readme) as text:
        for line in text:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if line.startswith("| `") and len(cells) == 3 and re.fullmatch(r"`[A-Z_]+`", cells[0]):
                settings[cells[0].strip("`")] = cells[2].strip("`")
    return settings


def shipped_settings_header(settings_file):
    """The settings the shipped file's header lists, "#<tab>NAME:default ...":
    {name: default}."""
    settings = {}
    with open(settings_file) as text:
        for line in text:
            found = re.match(r"#\t([A-Z_]+):(\S*)", line)
            if found:
                settings[found.group(1)] = found.group(2)
    return settings


def documented_settings_problems(program, documents):
    """What each of `documents` ({where: {name: default}}) gets wrong about
    the program's settings (`program`, [(name, default)]): the settings it
    lacks, those the program does not have, and other defaults. An empty
    default is written "empty". One line per fault, naming the file."""
    wanted = dict(program)
    problems = []
    for where, documented in documents.items():
        missing = [name for name, _ in program if name not in documented]
        if missing:
            problems.append("%s does not document %s" % (where, ", ".join(missing)))
        unknown = [name for name in documented if name not in wanted]
        if unknown:
            problems.append("%s documents %s, which the program does not have" %
                            (where, ", ".join(unknown)))
        for name, default in documented.items():
            expected = wanted.get(name)
            if expected is None or default is None:
                continue
            if default != (expected or "empty") and default != expected:
                problems.append("%s gives %s the default %r; the program's is %r" %
                                (where, name, default, expected or "empty"))
    return problems
