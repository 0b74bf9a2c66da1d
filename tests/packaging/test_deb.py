"""The Debian package of this build: made by cpack into a private folder,
inspected with dpkg-deb, checked by Debian's own checkers (lintian,
appstreamcli, desktop-file-validate, mandoc), unpacked with dpkg-deb -x and
run from there under Xvfb, and installed in simulation by apt-get."""

import glob
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import packaging_support as support  # noqa: E402
from xvfb import XvfbSession  # noqa: E402


def run(*command, check=True):
    result = subprocess.run(list(command), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode,
                                                       result.stdout, result.stderr))
    return result


def relations(relation_field):
    """Each relation of a Depends-like field as the set of its alternatives'
    package names, versions dropped."""
    result = []
    for relation in relation_field.split(","):
        names = set()
        for alternative in relation.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0]
            if name:
                names.add(name.split(":")[0])
        if names:
            result.append(names)
    return result


def package_names(relation_field):
    """Package names of a Depends-like field: alternatives and versions dropped."""
    names = set()
    for relation in relation_field.split(","):
        for alternative in relation.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0]
            if name:
                names.add(name.split(":")[0])
    return names


def linked_libraries(program):
    """The program's NEEDED shared libraries, each with the path where the
    dynamic linker finds it."""
    dynamic = run("readelf", "-d", program).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    found = dict(re.findall(r"(?m)^\s*(\S+) => (/\S+) \(", run("ldd", program).stdout))
    return {library: found.get(library) for library in needed}


def owning_package(path):
    """The installed Debian package that holds the file at `path`."""
    folder, name = os.path.split(path)
    for candidate in (path, os.path.join(os.path.realpath(folder), name), os.path.realpath(path)):
        owner = run("dpkg-query", "-S", candidate, check=False)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0].strip()
    raise AssertionError("no package holds %s" % path)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tramontel-deb-")
        # Everyone may pass through, as the unprivileged run below needs.
        os.chmod(cls.folder, 0o755)
        output = os.path.join(cls.folder, "out")
        try:
            run(support.CPACK, "-G", "DEB", "-B", output,
                "--config", os.path.join(support.BUILD_DIR, "CPackConfig.cmake"))
            cls.packages = sorted(glob.glob(os.path.join(output, "*.deb")))
            if len(cls.packages) != 1:
                raise AssertionError("cpack made %r" % cls.packages)
            cls.deb = cls.packages[0]
            cls.root = os.path.join(cls.folder, "root")
            run("dpkg-deb", "-x", cls.deb, cls.root)
            # Installed, the bundle's link reaches the package's /etc file;
            # unpacked here, it is pointed at the unpacked one.
            link = os.path.join(cls.root, "usr", support.SETTINGS)
            os.remove(link)
            os.symlink(os.path.join(cls.root, support.ETC_SETTINGS), link)
        except Exception:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise
        cls.usr = os.path.join(cls.root, "usr")
        cls.shipped_settings = support.read_settings(cls.usr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # Tests that run the program change the settings file; each starts
        # from the one the package ships.
        with open(os.path.join(self.usr, support.SETTINGS), "w") as settings:
            settings.write(self.shipped_settings)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    # The package itself.

    def test_file_name_and_control_fields(self):
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb),
                         "tramontel_%s_%s.deb" % (support.VERSION, architecture))
        self.assertEqual(self.field("Package"), "tramontel")
        self.assertEqual(self.field("Version"), support.VERSION)
        self.assertEqual(self.field("Architecture"), architecture)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 1, "a summary and a long description")
        self.assertIn("OSC", description[0])

    def test_settings_file_is_a_configuration_file(self):
        # dpkg keeps the administrator's edits of it across upgrades.
        conffiles = run("dpkg-deb", "-I", self.deb, "conffiles").stdout.splitlines()
        self.assertEqual(conffiles, ["/" + support.ETC_SETTINGS])

    def test_depends_name_the_package_of_every_linked_library(self):
        info = run("dpkg-deb", "-I", self.deb).stdout
        depends_lines = [line for line in info.splitlines() if line.startswith(" Depends: ")]
        self.assertEqual(len(depends_lines), 1, info)
        depends = package_names(depends_lines[0][len(" Depends: "):])
        libraries = linked_libraries(os.path.join(self.usr, support.PROGRAM))
        for expected in ("librtmidi", "liboscpack", "libglut", "libfreetype"):
            self.assertTrue([n for n in libraries if n.startswith(expected)], libraries)
        for library, path in libraries.items():
            self.assertIsNotNone(path, "%s is not found" % library)
            self.assertIn(owning_package(path), depends, library)
        # The font is linked from its package.
        self.assertIn("fonts-dejavu-core", depends)

    def test_contents(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        entries = {}
        for line in listing:
            mode, owner, _size, _date, _time, rest = line.split(None, 5)
            entries[rest.split(" -> ")[0].lstrip(".").rstrip("/")] = (mode, owner, rest)
        for path, (_mode, owner, _rest) in entries.items():
            self.assertEqual(owner, "root/root", path)
            self.assertTrue(path in ("", "/usr", "/etc", "/etc/tramontel", "/" + support.ETC_SETTINGS)
                            or path.startswith("/usr/"), path)
        for relative in support.INSTALLED_FILES:
            self.assertIn("/usr/" + relative, entries)
        for link, target in ((support.COMMAND_LINK, support.LINK_TARGET),
                             (support.SETTINGS, "/" + support.ETC_SETTINGS),
                             (support.FONT, "../../../share/fonts/truetype/dejavu/DejaVuSans.ttf")):
            mode, _owner, rest = entries["/usr/" + link]
            self.assertTrue(mode.startswith("l"), link)
            self.assertTrue(rest.endswith(" -> " + target), rest)
        self.assertEqual(entries["/usr/" + support.PROGRAM][0], "-rwxr-xr-x")
        self.assertEqual(entries["/" + support.ETC_SETTINGS][0], "-rw-r--r--")
        for path, (mode, _owner, _rest) in entries.items():
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", path)
        # Nothing of the build's tests, libraries or headers comes along.
        allowed = ("/usr/bin/tramontel", "/usr/libexec/tramontel", "/usr/share/applications",
                   "/usr/share/icons/hicolor", "/usr/share/doc/tramontel",
                   "/usr/share/man/man1/tramontel.1.gz", "/usr/share/metainfo",
                   "/" + support.ETC_SETTINGS)
        for path, (mode, _owner, _rest) in entries.items():
            if not mode.startswith("d"):
                self.assertTrue(path.startswith(allowed), path)

    def test_desktop_entry(self):
        support.check_desktop_entry(self, self.usr)

    # Debian's checkers: none may find an error or a warning.

    def checker(self, program, package):
        if shutil.which(program) is None:
            self.fail("%s is missing: scripts/setup.sh --tests installs %s" % (program, package))
        return program

    def test_lintian_finds_nothing(self):
        # Not only errors and warnings: the package is clean of every tag,
        # informational, pedantic and experimental ones included.
        lintian = self.checker("lintian", "lintian")
        result = run(lintian, "--info", "--display-info", "--display-experimental",
                     "--pedantic", "--no-tag-display-limit", self.deb, check=False)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        self.assertEqual(tags, [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_appstream_metadata_is_valid(self):
        appstreamcli = self.checker("appstreamcli", "appstream")
        metainfo = os.path.join(self.usr, support.METAINFO)
        result = run(appstreamcli, "validate", "--no-net", "--pedantic", "--explain", metainfo,
                     check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EWIP]: ", result.stdout)
        # The release is this version, on the date of its changelog entry.
        with open(metainfo) as text:
            release = re.search(r'<release version="([^"]+)" date="([^"]+)"', text.read())
        self.assertEqual(release.group(1), support.VERSION)
        with gzip.open(os.path.join(self.usr, support.CHANGELOG), "rt") as changelog:
            entry = changelog.read()
        self.assertTrue(entry.startswith("tramontel (%s) " % support.VERSION), entry[:80])
        date = run("date", "-u", "-d", re.search(r"(?m)^ -- .*?  (.+)$", entry).group(1),
                   "+%Y-%m-%d").stdout.strip()
        self.assertEqual(release.group(2), date)

    def test_manual_page_is_clean(self):
        mandoc = self.checker("mandoc", "mandoc")
        with gzip.open(os.path.join(self.usr, support.MAN_PAGE), "rb") as page:
            source = page.read()
        result = subprocess.run([mandoc, "-Tlint", "-W", "all"], input=source, capture_output=True)
        self.assertEqual((result.stdout + result.stderr).decode(), "")
        self.assertEqual(result.returncode, 0)

    # The unpacked program.

    def test_runs_from_the_unpacked_package(self):
        support.write_settings(self.usr)
        with XvfbSession() as x:
            support.start_from(self, x, os.path.join(self.usr, support.PROGRAM), "/",
                               support.program_environment(x))
        support.assert_saved_here(self, self.usr)

    def test_starts_through_the_command_link(self):
        link = os.path.join(self.usr, support.COMMAND_LINK)
        self.assertEqual(os.readlink(link), support.LINK_TARGET)
        self.assertEqual(os.path.realpath(link),
                         os.path.realpath(os.path.join(self.usr, support.PROGRAM)))
        support.write_settings(self.usr)
        elsewhere = tempfile.mkdtemp(prefix="tramontel-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        with XvfbSession() as x:
            support.start_from(self, x, link, elsewhere, support.program_environment(x))
        support.assert_saved_here(self, self.usr)
        self.assertEqual(os.listdir(elsewhere), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the program as another user")
    def test_an_ordinary_user_saves_to_a_settings_file_of_their_own(self):
        # As installed by dpkg: root's files, and a user who may only read
        # them. The installed file gives the defaults; "s" saves under the
        # user's ~/.config, and the installed file stays as shipped.
        settings = os.path.join(self.usr, support.SETTINGS)
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o644)
        os.chown(settings, 0, 0)
        home = tempfile.mkdtemp(prefix="tramontel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, 65534, 65534)
        user_file = os.path.join(home, ".config", "tramontel", "Tramontel.cfg")
        with XvfbSession() as x:
            env = support.program_environment(x)
            env["HOME"] = home
            env.pop("XDG_CONFIG_HOME", None)
            support.start_from(
                self, x, os.path.join(self.usr, support.PROGRAM), "/", env,
                save_line="SAVE config [%s] OK!" % user_file,
                command_prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
        self.assertEqual(support.read_settings(self.usr), self.shipped_settings)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(user_file)).st_mode), 0o700)
        self.assertEqual(os.stat(user_file).st_uid, 65534)
        with open(user_file) as saved:
            self.assertIn("OSC_PORT:", saved.read())

    # apt.

    def test_apt_resolves_the_dependencies(self):
        result = run("apt-get", "install", "--simulate", "--no-install-recommends", self.deb)
        self.assertRegex(result.stdout, r"(?m)^Inst tramontel ")

    def test_apt_resolves_the_dependencies_on_a_system_with_nothing_installed(self):
        # Every dependency, and theirs, taken from the archive's package lists
        # as on a fresh machine: the names in Depends exist in this release.
        lists = glob.glob("/var/lib/apt/lists/*_Packages*")
        if not lists:
            self.skipTest("no package lists; apt-get update makes them")
        empty_status = os.path.join(self.folder, "status")
        open(empty_status, "w").close()
        result = run("apt-get", "install", "--simulate", "--no-install-recommends",
                     "-o", "Dir::State::status=" + empty_status, self.deb)
        installed = re.findall(r"(?m)^Inst (\S+) ", result.stdout)
        self.assertIn("tramontel", installed)
        # One alternative of each relation (libjack-jackd2-0 | libjack-0.125).
        for alternatives in relations(self.field("Depends")):
            self.assertTrue(alternatives & set(installed), alternatives)


if __name__ == "__main__":
    unittest.main()
