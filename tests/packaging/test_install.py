"""`cmake --install` of this build into a temporary prefix, and the installed
program started through the command on the PATH from another folder."""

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
        # The default settings of the sources, never a file saved in the build.
        with open(os.path.join(support.SOURCE_DIR, "resources", "Tramontel.cfg")) as source:
            self.assertEqual(self.installed_settings, source.read())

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


if __name__ == "__main__":
    unittest.main()
