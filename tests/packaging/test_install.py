"""`cmake --install` of this build into a temporary prefix, the installed
program started through the command on the PATH from another folder, and its
settings as the manual page, the README and the shipped settings file
describe them."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import packaging_support as support  # noqa: E402
from xvfb import XvfbSession  # noqa: E402


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tramontel-install-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        result = subprocess.run(
            [support.CMAKE, "--install", support.BUILD_DIR, "--prefix", cls.prefix],
            capture_output=True, text=True)
        if result.returncode != 0:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        cls.installed_settings = support.read_settings(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # A test that runs the program changes the settings file; each test
        # starts from the installed one.
        with open(self.path(support.SETTINGS), "w") as settings:
            settings.write(self.installed_settings)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_layout(self):
        for relative in support.INSTALLED_FILES:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        self.assertTrue(os.access(self.path(support.PROGRAM), os.X_OK))
        self.assertEqual(os.readlink(self.path(support.COMMAND_LINK)), support.LINK_TARGET)
        self.assertEqual(os.path.realpath(self.path(support.COMMAND_LINK)),
                         os.path.realpath(self.path(support.PROGRAM)))
        # The default settings of the sources, never a file saved in the build,
        # under etc/ of the prefix; the bundle links to them.
        with open(os.path.join(support.SOURCE_DIR, "resources", "Tramontel.cfg")) as source:
            self.assertEqual(self.installed_settings, source.read())
        self.assertEqual(os.readlink(self.path(support.SETTINGS)),
                         "../../../" + support.ETC_SETTINGS)
        self.assertTrue(os.path.isfile(self.path(support.ETC_SETTINGS)))
        # The font is the system's, linked.
        self.assertEqual(os.readlink(self.path(support.FONT)), support.SYSTEM_FONT)

    def test_desktop_entry(self):
        support.check_desktop_entry(self, self.prefix)

    def test_command_on_the_path_starts_the_installed_program(self):
        support.write_settings(self.prefix)
        elsewhere = tempfile.mkdtemp(prefix="tramontel-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        command = support.desktop_entry(self.path(support.DESKTOP_ENTRY))["Exec"]
        with XvfbSession() as x:
            env = support.program_environment(
                x, path=os.path.join(self.prefix, "bin") + os.pathsep + os.environ.get("PATH", ""))
            support.start_from(self, x, command, elsewhere, env)
        support.assert_saved_here(self, self.prefix)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_every_setting_is_documented(self):
        # The program's own list of settings, as it saves them, against the
        # manual page's SETTINGS section, the README's table of settings and
        # the list in the shipped settings file's header: a setting added to
        # the program needs an entry in each (packaging/tramontel.1.in,
        # README.md, resources/Tramontel.cfg), with its default.
        with XvfbSession() as x:
            program = support.program_settings(self, x, self.prefix, support.program_environment(x))
        self.assertIn(("OSC_PORT", "1122"), program)
        documents = {
            "the manual page (packaging/tramontel.1.in)":
                support.manual_settings(self.path(support.MAN_PAGE)),
            "README.md's table of settings":
                support.readme_settings(os.path.join(support.SOURCE_DIR, "README.md")),
            "the header of resources/Tramontel.cfg":
                support.shipped_settings_header(
                    os.path.join(support.SOURCE_DIR, "resources", "Tramontel.cfg")),
        }
        problems = support.documented_settings_problems(program, documents)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
