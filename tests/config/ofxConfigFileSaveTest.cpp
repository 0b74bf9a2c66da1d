// Saving the settings file onto what already stands at its path: symbolic
// and hard links, modes, owners and extended attributes that must survive,
// folders the user cannot write, files the user may not change, and the
// leftovers of saves that were killed midway. The cases of an ordinary user
// run config_file_tool as the user nobody.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ConfigTestSupport.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;
using Config = configtest::Exposed<configtest::ThreeSettings>;

// Must equal the numbers given to setpriv in runAsNobody, since files laid out for this user are
// then opened by that process. It also serves as the group id.
constexpr uid_t kNobody = 65534;
// Holds channel 7, while the saves below write 9, so the content tells an untouched file from a
// saved one.
const std::string kOld = "# the user's own file\nMIDI_CHANNEL:7\n";

// Uses lstat, so a symbolic link is described itself and not the file it leads to; the check that
// links are still links relies on this. If the call fails, the expectation reports the path and
// the returned fields stay zero.
struct stat statusOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

// The line ends on both sides make this match a whole line, so a comment or a longer number
// containing the same text does not count.
bool holdsChannel9(const std::string& path) {
  return configtest::readWholeFile(path).find("\nMIDI_CHANNEL:9\n") != std::string::npos;
}

// Saves the three settings with MIDI_CHANNEL 9 to `path` in this process.
// Returns the console text; `result` gets saveFile()'s result.
std::string saveChannel9(const std::string& path, int& result) {
  Config config;
  // 9 lies within the limits 1..10 and differs from both the default 1 and the 7 in kOld.
  config.set(0, 0, 9);
  ConsoleCapture console;
  result = config.saveFile(path.c_str());
  return console.stop();
}

// The path is the one given to saveFile(), even where that is a link and the text went to its
// target.
std::string savedLine(const std::string& path) { return "SAVE config [" + path + "] OK!\n"; }

// The error is given as number and system text, such as "40/Too many levels of symbolic links".
// The numbers are those of Linux.
std::string errorLine(const std::string& path, const char* error) {
  return "ERROR saving config [" + path + "] errno [" + error + "]\n";
}

// A pid that no process has: that of a child that has ended.
pid_t deadPid() {
  ChildProcess child({"/bin/true"}, ChildProcess::Output::Discard);
  // Waiting collects the ended child; until then its pid would still belong to an entry in the
  // process table.
  child.wait();
  return child.pid();
}

// The name pattern of a save's temporary file: process 1 with serial 0 gives
// "Tramontel.cfg.tmp1-0". The cleanup tests depend on it matching the registry's own pattern.
std::string temporaryName(const std::string& name, pid_t pid, int serial) {
  return name + ".tmp" + std::to_string(pid) + "-" + std::to_string(serial);
}

TEST(ConfigFileSave, WritesThroughSymbolicLinksToTheirTarget) {
  struct Link {
    const char* at;
    const char* to;  // a leading "/" is the test folder
  };
  const struct {
    const char* what;
    std::vector<Link> links;
    const char* target;
  } cases[] = {
      {"absolute link", {{"bundle/Tramontel.cfg", "/real/Tramontel.cfg"}}, "real/Tramontel.cfg"},
      {"relative link", {{"bundle/Tramontel.cfg", "../real/Tramontel.cfg"}}, "real/Tramontel.cfg"},
      {"chain of links",
       {{"bundle/Tramontel.cfg", "hop.cfg"}, {"bundle/hop.cfg", "../real/Tramontel.cfg"}},
       "real/Tramontel.cfg"},
      {"link to a file that is not there yet", {{"bundle/Tramontel.cfg", "../real/new.cfg"}}, "real/new.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    mkdir(folder.file("bundle").c_str(), 0755);
    mkdir(folder.file("real").c_str(), 0755);
    const std::string target = folder.file(c.target);
    // The last case skips this, so its link points to a file that the save itself has to create.
    if (std::string(c.target) == "real/Tramontel.cfg") configtest::writeWholeFile(target, kOld);
    for (const Link& link : c.links) {
      // The first link decides for its whole case: with a leading "/" the test folder is put in
      // front, giving an absolute target. Other targets stay relative, and the system resolves
      // them from the folder that holds the link.
      const std::string to = c.links.front().to[0] == '/' ? folder.path() + link.to : link.to;
      ASSERT_EQ(0, symlink(to.c_str(), folder.file(link.at).c_str()));
    }

    const std::string path = folder.file("bundle/Tramontel.cfg");
    int result = 0;
    EXPECT_EQ(savedLine(path), saveChannel9(path, result));
    EXPECT_EQ(3, result);
    EXPECT_TRUE(holdsChannel9(target));
    // A save that renamed its new file onto the given path would replace the link with a regular
    // file and leave the target old.
    for (const Link& link : c.links) {
      EXPECT_TRUE(S_ISLNK(statusOf(folder.file(link.at)).st_mode)) << link.at << " is still a link";
    }
    EXPECT_EQ(1u, TempFolder::entriesOf(folder.file("real")).size()) << "no temporary file is left";
  }
}

TEST(ConfigFileSave, CircularLinksAreAnError) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  // The link names itself, so following it never reaches a file and the system gives up with error
  // 40.
  ASSERT_EQ(0, symlink("Tramontel.cfg", path.c_str()));
  // Starts at -1, so the 0 expected below can come only from saveFile().
  int result = -1;
  EXPECT_EQ(errorLine(path, "40/Too many levels of symbolic links"), saveChannel9(path, result));
  EXPECT_EQ(0, result);
}

TEST(ConfigFileSave, HardLinkedFileIsWrittenInPlace) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  const std::string other = folder.file("other-name.cfg");
  // Longer than the new text, so that the rest must be cut off.
  configtest::writeWholeFile(path, kOld + "#" + std::string(5000, 'x') + "\n");
  ASSERT_EQ(0, link(path.c_str(), other.c_str()));
  const ino_t inode = statusOf(path).st_ino;

  int result = 0;
  EXPECT_EQ(savedLine(path), saveChannel9(path, result));
  // Replacing the file would give this path a new inode and leave the other name with the old
  // text. The same inode and a link count of 2 show that both names still share one file.
  EXPECT_EQ(inode, statusOf(path).st_ino);
  EXPECT_EQ(2u, statusOf(path).st_nlink);
  EXPECT_TRUE(holdsChannel9(other));
  EXPECT_EQ(configtest::readWholeFile(path), configtest::readWholeFile(other));
  EXPECT_EQ(std::string::npos, configtest::readWholeFile(path).find("xxx")) << "the old tail is cut off";
  EXPECT_EQ((std::vector<std::string>{"Tramontel.cfg", "other-name.cfg"}), folder.entries());
}

TEST(ConfigFileSave, FailingInPlaceWriteLeavesTheFileWhole) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  configtest::writeWholeFile(path, kOld);
  // The second name forces the save to write into the file itself, where a failure halfway could
  // leave it cut short. The old text must nevertheless be there in full afterwards.
  ASSERT_EQ(0, link(path.c_str(), folder.file("other-name.cfg").c_str()));
  std::string console;
  int result = -1;
  {
    // The inner block limits just the save, so that the checks after it run without the limit.
    configtest::FileSizeLimit limit(100);  // the header alone is longer
    console = saveChannel9(path, result);
  }
  EXPECT_EQ(errorLine(path, "27/File too large"), console);
  EXPECT_EQ(0, result);
  EXPECT_EQ(kOld, configtest::readWholeFile(path));
}

TEST(ConfigFileSave, KeepsModeOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  const struct {
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {0444, 0, 0},  // root may write a read-only file; it stays read-only
      {0640, kNobody, kNobody},
      {0600, 0, kNobody},
      {0664, kNobody, 0},
  };
  for (const auto& c : cases) {
    // The mode appears in decimal in the trace: 0444 is shown as 292.
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner) + ":" + std::to_string(c.group));
    TempFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    configtest::writeWholeFile(path, kOld);
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.group));
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));

    int result = 0;
    EXPECT_EQ(savedLine(path), saveChannel9(path, result));
    EXPECT_TRUE(holdsChannel9(path));
    const struct stat after = statusOf(path);
    // The mask takes in the set-id and sticky bits besides the nine permission bits, so a save
    // that added one of them would fail here as well.
    EXPECT_EQ(c.mode, after.st_mode & 07777);
    EXPECT_EQ(c.owner, after.st_uid);
    EXPECT_EQ(c.group, after.st_gid);
    EXPECT_EQ(std::vector<std::string>{"Tramontel.cfg"}, folder.entries());
  }
}

TEST(ConfigFileSave, KeepsExtendedAttributes) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  configtest::writeWholeFile(path, kOld);
  // The attribute is stored as 4 bytes without a closing zero. Not every file system takes user
  // attributes, so a failure here skips the test instead of failing it.
  if (setxattr(path.c_str(), "user.tramontel", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system has no user attributes";
  }
  const ino_t inode = statusOf(path).st_ino;
  int result = 0;
  EXPECT_EQ(savedLine(path), saveChannel9(path, result));
  EXPECT_TRUE(holdsChannel9(path));
  // An unchanged inode means the text was written into the existing file. A new file put in its
  // place would not carry the attribute by itself.
  EXPECT_EQ(inode, statusOf(path).st_ino);
  // Zero-filled, so the 4 bytes read back form a proper string for the comparison below.
  char value[16] = {};
  EXPECT_EQ(4, getxattr(path.c_str(), "user.tramontel", value, sizeof value));
  EXPECT_STREQ("kept", value);
}

TEST(ConfigFileSave, RemovesTheTemporaryFilesOfEndedProcesses) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  configtest::writeWholeFile(path, kOld);
  const pid_t dead = deadPid();
  // These carry the settings file's name and a complete pid and serial, and no running save can
  // own them. The last one has this process's own pid, with a serial far beyond what its few saves
  // would use.
  const std::vector<std::string> stale = {
      temporaryName("Tramontel.cfg", dead, 0),
      temporaryName("Tramontel.cfg", dead, 17),
      // This process may have got the number of one that was killed.
      temporaryName("Tramontel.cfg", getpid(), 999999),
  };
  // Each differs from a stale name in one respect: a living process, another settings file, no pid
  // and serial, letters in place of the pid, or no serial. Deleting one of them could destroy
  // another save's work or a user's file.
  const std::vector<std::string> kept = {
      temporaryName("Tramontel.cfg", getppid(), 0),  // its process still runs
      temporaryName("other.cfg", dead, 0),
      "Tramontel.cfg.tmp",
      "Tramontel.cfg.tmpx-1",
      "Tramontel.cfg.tmp" + std::to_string(dead),
  };
  for (const std::string& name : stale) configtest::writeWholeFile(folder.file(name), "half a fil");
  for (const std::string& name : kept) configtest::writeWholeFile(folder.file(name), "not ours");

  int result = 0;
  EXPECT_EQ(savedLine(path), saveChannel9(path, result));
  // The folder must hold the five kept names and the settings file. The list is sorted because it
  // is compared with entries() in order.
  std::vector<std::string> expected = kept;
  expected.push_back("Tramontel.cfg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, folder.entries());
}

// Runs config_file_tool with `arguments`, as the user nobody when this test
// runs as root. Returns its console lines from the registry's start on, up to
// and with "result N".
std::vector<std::string> runAsNobody(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  // Clearing the supplementary groups matters: groups inherited from root could otherwise grant
  // access that the user nobody does not have. Without root the tool runs as the current user.
  if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {"/usr/bin/env", "JACK_NO_START_SERVER=1", CONFIG_FILE_TOOL});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess tool(argv, ChildProcess::Output::Channel);
  // Drops whatever is printed during start-up, up to the "---" line, so that the callers can
  // compare the remaining lines exactly.
  while (tool.readLine() != "---") {
  }
  std::vector<std::string> lines;
  // The "result" line is kept as the last element and ends the loop, so the callers see both the
  // console line and the number.
  do {
    lines.push_back(tool.readLine());
  } while (lines.back().rfind("result ", 0) != 0);
  // The tool has to end with 0 after a refused save too; the outcome is told by the result line
  // and not by the exit status.
  EXPECT_EQ(0, tool.wait());
  return lines;
}

TEST(ConfigFileSaveAsUser, SavesOnlyWhatTheUserMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay out files of two users";
  const uid_t root = 0;
  // Write access to the file decides whether a save is allowed, and the folder decides how. The
  // user's own read-only file is refused although the folder would permit replacing it, and a
  // writable file is written in place where the folder is closed or the owner is someone else.
  const struct {
    const char* what;
    uid_t folderOwner, fileOwner;
    mode_t fileMode;
    const char* error;  // null: saved
    bool inPlace;
  } cases[] = {
      {"the user's file in the user's folder", kNobody, kNobody, 0644, nullptr, false},
      {"the user's read-only file", kNobody, kNobody, 0444, "13/Permission denied", false},
      {"another user's file in the user's folder", kNobody, root, 0644, "13/Permission denied", false},
      {"another user's writable file in the user's folder", kNobody, root, 0666, nullptr, true},
      {"the user's file in a folder the user cannot write", root, kNobody, 0644, nullptr, true},
      {"a writable file in a folder the user cannot write", root, root, 0666, nullptr, true},
      {"a file and folder the user cannot write", root, root, 0644, "13/Permission denied", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    // Lets the user nobody pass through the test folder to reach "bundle"; otherwise the cases
    // would fail for a reason they do not test.
    chmod(folder.path().c_str(), 0755);
    const std::string bundle = folder.file("bundle");
    mkdir(bundle.c_str(), 0755);
    ASSERT_EQ(0, chown(bundle.c_str(), c.folderOwner, c.folderOwner));
    const std::string path = bundle + "/Tramontel.cfg";
    configtest::writeWholeFile(path, kOld);
    ASSERT_EQ(0, chown(path.c_str(), c.fileOwner, c.fileOwner));
    ASSERT_EQ(0, chmod(path.c_str(), c.fileMode));
    const struct stat before = statusOf(path);

    const std::vector<std::string> lines = runAsNobody({"save", path, "9"});
    if (c.error == nullptr) {
      EXPECT_EQ((std::vector<std::string>{"SAVE config [" + path + "] OK!", "result 3"}), lines);
      EXPECT_TRUE(holdsChannel9(path));
    } else {
      // errorLine() ends in a line feed, which the lines read from the tool do not have, so its
      // last character is cut off.
      EXPECT_EQ((std::vector<std::string>{errorLine(path, c.error).substr(0, errorLine(path, c.error).size() - 1),
                                          "result 0"}),
                lines);
      EXPECT_EQ(kOld, configtest::readWholeFile(path));
    }
    const struct stat after = statusOf(path);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    // A refused save and one written in place must both keep the inode. For the file in the user's
    // own folder the inode is left open, as replacing it is allowed there.
    if (c.error != nullptr || c.inPlace) {
      EXPECT_EQ(before.st_ino, after.st_ino) << "the file itself stays";
    }
    EXPECT_EQ(std::vector<std::string>{"Tramontel.cfg"}, TempFolder::entriesOf(bundle));
  }
}

TEST(ConfigFileSaveAsUser, RemovesTheUsersStaleTemporaryFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay out files of two users";
  TempFolder folder;
  chmod(folder.path().c_str(), 0755);
  const std::string bundle = folder.file("bundle");
  mkdir(bundle.c_str(), 0755);
  ASSERT_EQ(0, chown(bundle.c_str(), kNobody, kNobody));
  const std::string path = bundle + "/Tramontel.cfg";
  const std::string stale = bundle + "/" + temporaryName("Tramontel.cfg", deadPid(), 0);
  // Process 1 runs as long as its system or container does, so this file counts as belonging to a
  // living process.
  const std::string running = bundle + "/" + temporaryName("Tramontel.cfg", 1, 0);
  for (const std::string& file : {path, stale, running}) {
    configtest::writeWholeFile(file, kOld);
    // The three files belong to the user, so it is the pid in the name, and not the ownership,
    // that decides which one goes.
    ASSERT_EQ(0, chown(file.c_str(), kNobody, kNobody));
  }

  const std::vector<std::string> lines = runAsNobody({"save", path, "9"});
  EXPECT_EQ((std::vector<std::string>{"SAVE config [" + path + "] OK!", "result 3"}), lines);
  EXPECT_EQ((std::vector<std::string>{"Tramontel.cfg", "Tramontel.cfg.tmp1-0"}), TempFolder::entriesOf(bundle));
}

}  // namespace
