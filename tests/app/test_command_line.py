"""The program's command line: the options that print and exit, the port
list with the device the program would take, the check of a mapping file,
and the window's class name."""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_support import ProgramTest, run_command, settings  # noqa: E402

VERSION_LINE = "tramontel 1.0.0\n"


def without_display(env):
    """`env` without an X display and without a JACK server started by
    accident: an option that only prints must need neither."""
    env = dict(env)
    env.pop("DISPLAY", None)
    env.setdefault("JACK_NO_START_SERVER", "1")
    return env


class PrintingOptionsTest(ProgramTest):
    use_jack = False

    def test_options_that_print_and_exit(self):
        self.prepare(settings())
        env = without_display(os.environ)
        cases = [  # arguments, status, standard output, standard error
            (["--version"], 0, VERSION_LINE, ""),
            (["--help"], 0, "usage", ""),
            (["-h"], 0, "usage", ""),
            (["--version", "--help"], 0, "usage", ""),
            (["--bogus"], 2, "", "usage"),
            (["stray"], 2, "", "usage"),
            (["--config"], 2, "", "usage"),
            (["--config="], 2, "", "usage"),
            (["--check-mappings="], 2, "", "usage"),
        ]
        for arguments, status, output, errors in cases:
            with self.subTest(arguments=arguments):
                result = run_command([self.bundle.program] + arguments, env=env)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for text, expected in ((result.stdout, output), (result.stderr, errors)):
                    if expected == "usage":
                        self.assertRegex(text, r"(?m)^Usage: tramontel ")
                        for option in ("--config", "--list-ports", "--check-mappings", "--version",
                                       "--help"):
                            self.assertIn(option, text)
                    else:
                        self.assertEqual(text, expected)
                self.assertNotIn("No display available", result.stdout)
                self.assertNotIn("READ config", result.stdout)

    def test_without_a_midi_system_the_list_stays_alone_on_standard_output(self):
        """Neither ALSA nor JACK: standard output says only that there is no
        port, and the error output why."""
        self.prepare(settings())
        env = without_display(os.environ)
        env["JACK_DEFAULT_SERVER"] = "tramontel-test-no-server"
        if os.path.exists("/dev/snd/seq"):
            self.skipTest("this machine has an ALSA sequencer")
        result = run_command([self.bundle.program, "--list-ports"], env=env)
        self.assertEqual((result.returncode, result.stdout), (0, "No MIDI input ports\n"),
                         result.stderr)
        for line in ("ofxMidi: the ALSA MIDI system cannot be used: ",
                     "ofxMidi: the Jack MIDI system cannot be used: ",
                     "ofxMidi: no MIDI system can be used; carrying on without MIDI ports"
                     " (tried ALSA and Jack); load the ALSA sequencer (sudo modprobe snd-seq) and"
                     " start again, or start a JACK server (it is found by itself)\n"):
            self.assertIn(line, result.stderr)
        # The program's own lines only, not the libraries' complaints of
        # the probe.
        self.assertEqual([line for line in result.stderr.splitlines() if not line.startswith("ofxMidi")], [],
                         result.stderr)

    def test_a_write_error_is_said_and_fails(self):
        """An option whose text cannot be written (a full disk) says so on
        standard error and ends with status 1, not 0."""
        self.prepare(settings())
        env = without_display(os.environ)
        for arguments in (["--help"], ["--version"], ["--list-ports"]):
            with self.subTest(arguments=arguments), open("/dev/full", "w") as full:
                result = subprocess.run([self.bundle.program] + arguments, env=env, stdout=full,
                                        stderr=subprocess.PIPE, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                # (After what the MIDI libraries may say of a missing system.)
                self.assertEqual(result.stderr.splitlines()[-1:],
                                 ["tramontel: write error on standard output: "
                                  "No space left on device"], result.stderr)

    def test_window_class(self):
        self.start(settings())
        output = self.x.run("xprop", "-id", str(self.window), "WM_CLASS").stdout
        self.assertEqual(re.findall(r'"([^"]*)"', output), ["tramontel", "tramontel"], output)
        self.assertEqual(self.escape(), 0)


# The lines as users write them, with comments; and their
# canonical forms, one line each.
SHOW_MAP = """\ufeff# show.map: the lighting desk, the show controller, the mixer
cc 1 7 -> /eos/sub/1 value(0..1)              # CC 7 on channel 1, 0..1
note 1 20 -> /cue/20/go ; press               # GO

note * 36..51 -> /pads/{number-35} value(0..1)
cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)
cc 2 * -> /knob/{channel}/{number} int(0..1000)
cc 1 64 -> /sustain value(0..1) ; toggle
cc 1 10 -> /volume value(1..0)
cc 1 32 -> /encoder value(0..1) ; relative=twos
cc14 1 1 -> /fader/1 value(0..1)
nrpn 1 1024 -> /param/1024 int(0..16383)
rpn 1 0 -> /bend_range int(0..16383)
pitch_bend 1 -> /pitch value(-1..1)
program 1 -> /scene/{value}
nanoKONTROL2/cc 1 41 -> /transport/play ; press
cc 1 7 -> /eos/sub/1 value ; out to=127.0.0.1:9001
"""
SHOW_MAP_RULES = [
    "cc 1 7 -> /eos/sub/1 value(0..1)",
    "note 1 20 -> /cue/20/go ; press",
    "note * 36..51 -> /pads/{number-35} value(0..1)",
    "cc 1 16..23 -> /mixer/{number-15}/pan value(-1..1)",
    "cc 2 * -> /knob/{channel}/{number} int(0..1000)",
    "cc 1 64 -> /sustain value(0..1) ; toggle",
    "cc 1 10 -> /volume value(1..0)",
    "cc 1 32 -> /encoder value(0..1) ; relative=twos",
    "cc14 1 1 -> /fader/1 value(0..1)",
    "nrpn 1 1024 -> /param/1024 int(0..16383)",
    "rpn 1 0 -> /bend_range int(0..16383)",
    "pitch_bend 1 -> /pitch value(-1..1)",
    "program 1 -> /scene/{value}",
    "nanokontrol2/cc 1 41 -> /transport/play ; press",
    "cc 1 7 -> /eos/sub/1 value(0..1) ; to=127.0.0.1:9001 out",
]


class CheckMappingsTest(ProgramTest):
    """--check-mappings prints each rule of the mapping file as understood
    and each skipped line with its reason, exits 0 only when every line was
    read, and opens neither MIDI nor a window."""
    use_jack = False

    def check(self, arguments, cwd=None):
        result = run_command([self.bundle.program, "--check-mappings"] + arguments,
                             env=without_display(os.environ), cwd=cwd)
        self.assertNotIn("ofxMidi", result.stdout + result.stderr)
        self.assertNotIn("READ config", result.stdout)
        self.assertNotIn("No display available", result.stdout + result.stderr)
        return result

    def write(self, path, text, newline="\n"):
        with open(path, "w", encoding="utf-8", newline=newline) as mapping_file:
            mapping_file.write(text)

    def test_the_file_the_settings_name(self):
        self.prepare(settings() + "MAPPINGS:show.map\n")
        resources = os.path.dirname(self.bundle.settings_path)
        # Windows' line ends and a byte-order mark, as elsewhere.
        self.write(os.path.join(resources, "show.map"), SHOW_MAP, newline="\r\n")
        result = self.check([])
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertEqual(result.stdout.splitlines(), SHOW_MAP_RULES + ["show.map: 15 rules"])

        # One line broken: said with its number, the others still read.
        broken = SHOW_MAP.replace("cc 1 10 -> /volume", "cc 17 10 -> /volume")
        self.write(os.path.join(resources, "show.map"), broken)
        result = self.check([])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         SHOW_MAP_RULES[:6]
                         + ["MAPPINGS [show.map] line 9 skipped: channel 17 outside 1..16"]
                         + SHOW_MAP_RULES[7:] + ["show.map: 14 rules, 1 skipped"])

    def test_a_file_given_and_one_from_another_settings_file(self):
        self.prepare(settings())
        folder = self.bundle.folder
        self.write(os.path.join(folder, "given.map"), SHOW_MAP)
        result = self.check(["given.map"], cwd=folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), SHOW_MAP_RULES + ["given.map: 15 rules"])

        # What it prints of the rules reads back as the same rules.
        self.write(os.path.join(folder, "canonical.map"), "\n".join(SHOW_MAP_RULES) + "\n")
        result = self.check(["canonical.map"], cwd=folder)
        self.assertEqual(result.stdout.splitlines(), SHOW_MAP_RULES + ["canonical.map: 15 rules"])

        # --config: MAPPINGS from that file, relative to its folder.
        os.mkdir(os.path.join(folder, "cfg"))
        self.write(os.path.join(folder, "cfg", "other.cfg"), settings() + "MAPPINGS:../given.map\n")
        result = self.check(["--config", os.path.join(folder, "cfg", "other.cfg")], cwd="/")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "../given.map: 15 rules")

        result = run_command([self.bundle.program, "--check-mappings=given.map"],
                             env=without_display(os.environ), cwd=folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_no_file_to_read(self):
        self.prepare(settings())
        result = self.check([])
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"\Atramontel: MAPPINGS names no mapping file in "
                                        r"\[/.*/Resources/Tramontel\.cfg\]\n\Z")
        result = self.check(["missing.map"], cwd=self.bundle.folder)
        self.assertEqual((result.returncode, result.stdout),
                         (1, "MAPPINGS [missing.map] not read: No such file or directory\n"))


class ListPortsTest(ProgramTest):
    """--list-ports numbers the MIDI inputs, gives each the alias it would
    have, and marks the ones the program would open, as the settings file
    and the preferred names choose them."""

    def list_ports(self, settings_text):
        with open(self.bundle.settings_path, "w") as settings_file:
            settings_file.write(settings_text)
        result = run_command([self.bundle.program, "--list-ports"],
                             env=without_display(self.jack.env))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("No display available", result.stdout)
        # The list alone on standard output: what the MIDI layer says of a
        # system it cannot use (ALSA, without a sequencer) is on the error
        # output.
        self.assertNotIn("ofxMidi:", result.stdout)
        if not os.path.exists("/dev/snd/seq"):
            self.assertIn("ofxMidi: the ALSA MIDI system cannot be used", result.stderr)
        ports = {}
        aliases = {}
        chosen = []
        for line in result.stdout.splitlines():
            match = re.match(r"^\s*(\*?)\s*(\d+)\s*[:.)]?\s+(.*?)(?:\s+\(alias (\w+)\))?\s*$", line)
            if match and any(source.port_name in match.group(3) for source in self.sources):
                number = int(match.group(2))
                ports[number] = match.group(3)
                aliases[match.group(3)] = match.group(4)
                if match.group(1):
                    chosen.append(match.group(3))
        return ports, chosen, aliases, result.stdout

    def test_numbered_ports_and_the_chosen_ones(self):
        self.prepare(settings(), sources=("Midi Through Port-0", "nanoPAD", "nanoKONTROL2",
                                          "Arturia KeyStep 37"))
        names = [source.port_name for source in self.sources]
        cases = [  # settings, the ports that must be marked
            (settings(), ["nanoKONTROL2"]),
            (settings() + "MIDI_DEVICE:keystep\n", ["Arturia KeyStep 37"]),
            (settings() + "MIDI_DEVICE:NANOpad\n", ["nanoPAD"]),
            (settings() + "MIDI_DEVICE:keystep, nanoPAD\n", ["nanoPAD", "Arturia KeyStep 37"]),
            (settings() + "MIDI_DEVICE:*\n", ["nanoPAD", "nanoKONTROL2", "Arturia KeyStep 37"]),
        ]
        for settings_text, wanted in cases:
            with self.subTest(wanted=wanted):
                ports, chosen, aliases, output = self.list_ports(settings_text)
                self.assertEqual(sorted(ports.values()), sorted(names), output)
                self.assertEqual(len(ports), len(names), output)
                self.assertEqual(sorted(chosen), sorted("%s:%s MIDI 1" % (name, name) for name in wanted),
                                 output)
                self.assertEqual(aliases, {
                    names[0]: None, names[1]: "nanopad", names[2]: "nanokontrol2",
                    names[3]: "arturia_keystep_37"}, output)


class OutsideNamesTest(ProgramTest):
    """Any program may name its MIDI port what it likes: a name with a line
    end and terminal control sequences must not forge a console line nor
    reach the terminal as a control sequence (--list-ports, the choice and
    hot-plug lines printed them as they were)."""

    EVIL = "evil\nREAD config [/etc/shadow] OK!\x1b]0;pwned\x07\x1b[2J"
    SHOWN = "evil\\nREAD config [/etc/shadow] OK!\\x1b]0;pwned\\x07\\x1b[2J"

    def evil_source(self):
        import rtmidi  # python3-rtmidi; JACK_DEFAULT_SERVER names the test's server
        source = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=self.EVIL)
        source.open_virtual_port("pad")
        self.addCleanup(source.delete)
        return source

    def assert_harmless(self, text):
        self.assertNotIn("\x1b", text)
        self.assertNotIn("\x07", text)
        self.assertFalse([line for line in text.splitlines()
                          if line.startswith("READ config [/etc/shadow]")], text)
        self.assertIn(self.SHOWN, text)

    def test_port_names_are_escaped(self):
        # The evil port is the only source: the program takes it.
        self.start(settings(), before_start=lambda _bundle: self.evil_source())
        self.program.wait_for_line(lambda line: line.startswith("ofxMidiIn: Best device : [evil"))
        self.assert_harmless("\n".join(self.program.lines))
        self.assertEqual(self.escape(), 0)

        result = run_command([self.bundle.program, "--list-ports"],
                             env=without_display(self.jack.env))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_harmless(result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
