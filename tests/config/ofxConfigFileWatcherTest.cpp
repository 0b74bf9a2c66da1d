// Watching the settings file: edits in place, replacement by rename,
// creation, deletion, links, bursts of writes, other files in the folder,
// folders that go and come back or do not exist yet, and a watcher that
// sleeps while nothing happens.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ConfigTestSupport.h"
#include "ofxConfigFileWatcher.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;
using namespace std::chrono_literals;

// The quiet time these tests reckon with. It is never handed to the watcher, so it has to agree
// with the watcher's own delay. staysQuiet waits three of these, 600 ms, and the burst test only
// counts when its writes came less than half of one, 100 ms, apart.
constexpr auto kQuietTime = 200ms;

// Waits up to 10 s for the watcher to report a change.
bool waitForChange(ofxConfigFileWatcher& watcher) {
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < giveUp) {
    // Taking the change also clears it, so a later call on the same watcher waits for a new one.
    // The 10 s are spent only when a test is about to fail.
    if (watcher.takeChange()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// True when no change is reported within three quiet times.
bool staysQuiet(ofxConfigFileWatcher& watcher) {
  // Sleeps first and asks once: a change reported at any moment of the 600 ms is still pending
  // when takeChange asks for it.
  std::this_thread::sleep_for(kQuietTime * 3);
  return !watcher.takeChange();
}

// A settings file in a fresh folder, watched from construction on.
struct WatchedFile {
  // The order of the members matters. The path is built from the folder, and the watcher, declared
  // last, is destroyed first, while the folder it watches still exists.
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  ofxConfigFileWatcher watcher;

  WatchedFile() {
    // Written before the watcher starts, so that making the file is not itself a change to report.
    configtest::writeWholeFile(path, "MIDI_CHANNEL:1\n");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor cannot
    // do that.
    EXPECT_TRUE(watcher.start(path));
  }
};

TEST(ConfigFileWatcher, ReportsEachKindOfChangeOnce) {
  const struct {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing and get the path as an
    // argument.
    void (*change)(const std::string& path);
  } cases[] = {
      {"edit in place", [](const std::string& path) { configtest::writeInPlace(path, "MIDI_CHANNEL:2\n"); }},
      {"replaced by rename", [](const std::string& path) { configtest::replaceByRename(path, "MIDI_CHANNEL:3\n"); }},
      {"deleted", [](const std::string& path) { unlink(path.c_str()); }},
      {"mode changed", [](const std::string& path) { chmod(path.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder, file and watcher for each case: the deleted file or a leftover report of one
    // case cannot reach the next.
    WatchedFile file;
    EXPECT_TRUE(file.watcher.isWatching());
    // Nothing may be pending yet, or the wait below would succeed without the change under test.
    EXPECT_FALSE(file.watcher.takeChange());
    c.change(file.path);
    EXPECT_TRUE(waitForChange(file.watcher));
    EXPECT_TRUE(staysQuiet(file.watcher)) << "reported once";
  }
}

TEST(ConfigFileWatcher, ReportsAFileThatAppears) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  ofxConfigFileWatcher watcher;
  // Starting succeeds although the file is missing; only its folder exists at this point.
  ASSERT_TRUE(watcher.start(path));
  configtest::writeWholeFile(path, "MIDI_CHANNEL:2\n");
  EXPECT_TRUE(waitForChange(watcher));
  EXPECT_TRUE(staysQuiet(watcher));
}

TEST(ConfigFileWatcher, IgnoresOtherFilesInTheFolder) {
  WatchedFile file;
  configtest::writeWholeFile(file.folder.file("other.cfg"), "x");
  // This name and the next begin with the watched file's whole name, so a watcher that compared
  // only the beginning would report them.
  configtest::writeWholeFile(file.folder.file("Tramontel.cfg~"), "x");
  configtest::replaceByRename(file.folder.file("Tramontel.cfg.bak"), "x");
  unlink(file.folder.file("other.cfg").c_str());
  EXPECT_TRUE(staysQuiet(file.watcher));
}

TEST(ConfigFileWatcher, ABurstOfWritesIsOneChange) {
  // Writes a few milliseconds apart for longer than the quiet time: one
  // change, reported once the writes have stopped. A machine too busy to
  // keep the writes closer than the quiet time proves nothing; it tries
  // again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A new file and watcher for each attempt, so that reports from a burst that was too slow do
    // not count in the next.
    WatchedFile file;
    const std::string& path = file.path;
    ofxConfigFileWatcher& watcher = file.watcher;
    auto longestGap = std::chrono::steady_clock::duration::zero();
    auto last = std::chrono::steady_clock::now();
    bool reportedDuringBurst = false;
    for (int i = 0; i < 30; ++i) {
      // Mixes both ways of saving: of the 30 writes, the 10 where i is 0, 3, 6 up to 27 replace
      // the file and the other 20 edit it in place.
      if (i % 3 == 0) {
        configtest::replaceByRename(path, "MIDI_CHANNEL:" + std::to_string(i) + "\n");
      } else {
        configtest::writeInPlace(path, "MIDI_CHANNEL:" + std::to_string(i) + "\n");
      }
      // Thirty sleeps of 10 ms make the burst last at least 300 ms, longer than the quiet time. A
      // watcher that counted from the first write instead of the last would report in the middle
      // of it.
      std::this_thread::sleep_for(10ms);
      const auto now = std::chrono::steady_clock::now();
      // The gap runs from the end of one sleep to the end of the next, so it covers the write as
      // well as any delay in waking up.
      longestGap = std::max(longestGap, now - last);
      last = now;
      reportedDuringBurst = reportedDuringBurst || watcher.takeChange();
    }
    // Half the quiet time leaves a margin. With a gap of 100 ms or more, a report during the burst
    // could be correct, so the attempt is dropped before anything is checked.
    if (longestGap >= kQuietTime / 2) continue;
    EXPECT_FALSE(reportedDuringBurst);
    EXPECT_TRUE(waitForChange(watcher));
    EXPECT_TRUE(staysQuiet(watcher)) << "one report for the whole burst";
    return;
  }
  // Reached only when all three attempts were too slow. That says nothing about the watcher, so
  // the test is skipped rather than failed.
  GTEST_SKIP() << "the machine is too busy to write in a burst";
}

TEST(ConfigFileWatcher, FollowsALinkToItsTarget) {
  TempFolder folder;
  mkdir(folder.file("bundle").c_str(), 0755);
  mkdir(folder.file("real").c_str(), 0755);
  const std::string target = folder.file("real/Tramontel.cfg");
  const std::string other = folder.file("real/other.cfg");
  configtest::writeWholeFile(target, "MIDI_CHANNEL:1\n");
  configtest::writeWholeFile(other, "MIDI_CHANNEL:1\n");
  const std::string path = folder.file("bundle/Tramontel.cfg");
  // A relative link is resolved from the folder that holds it, here bundle, hence the step up
  // before real.
  ASSERT_EQ(0, symlink("../real/Tramontel.cfg", path.c_str()));
  ofxConfigFileWatcher watcher;
  ASSERT_TRUE(watcher.start(path));

  configtest::writeInPlace(target, "MIDI_CHANNEL:2\n");
  EXPECT_TRUE(waitForChange(watcher)) << "the target edited";
  // The rename puts a different file under the target's name. A watch tied to the old file alone
  // would miss this and later edits.
  configtest::replaceByRename(target, "MIDI_CHANNEL:3\n");
  EXPECT_TRUE(waitForChange(watcher)) << "the target replaced";

  // The link now leads elsewhere: that file is watched from then on.
  ASSERT_EQ(0, unlink(path.c_str()));
  // Neither target file is touched by this swap; it shows only in the folder that holds the link.
  ASSERT_EQ(0, symlink("../real/other.cfg", path.c_str()));
  EXPECT_TRUE(waitForChange(watcher)) << "the link replaced";
  configtest::writeInPlace(other, "MIDI_CHANNEL:4\n");
  EXPECT_TRUE(waitForChange(watcher)) << "the new target edited";
  configtest::writeInPlace(target, "MIDI_CHANNEL:5\n");
  EXPECT_TRUE(staysQuiet(watcher)) << "the old target is none of its business";
}

TEST(ConfigFileWatcher, FollowsTheFileWhenItsFolderGoesAndComesBack) {
  const struct {
    const char* what;
    // Takes the folder `bundle` (inside `top`) away, and brings it back.
    void (*takeAway)(const std::string& top, const std::string& bundle);
    void (*bringBack)(const std::string& top, const std::string& bundle);
  } cases[] = {
      {"renamed away and back",
       [](const std::string& top, const std::string& bundle) { std::rename(bundle.c_str(), (top + "/moved").c_str()); },
       [](const std::string& top, const std::string& bundle) { std::rename((top + "/moved").c_str(), bundle.c_str()); }},
      {"removed and made again",
       [](const std::string&, const std::string& bundle) { std::system(("rm -rf '" + bundle + "'").c_str()); },
       [](const std::string&, const std::string& bundle) {
         mkdir(bundle.c_str(), 0755);
         configtest::writeWholeFile(bundle + "/Tramontel.cfg", "MIDI_CHANNEL:2\n");
       }},
      {"removed with the folder above it and made again with it",
       [](const std::string& top, const std::string&) { std::system(("rm -rf '" + top + "/a'").c_str()); },
       [](const std::string&, const std::string& bundle) {
         std::system(("mkdir -p '" + bundle + "'").c_str());
         configtest::writeWholeFile(bundle + "/Tramontel.cfg", "MIDI_CHANNEL:2\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string bundle = folder.file("a/bundle");
    // The single quotes protect spaces in the path for the shell; a path that itself held a single
    // quote would break the command.
    std::system(("mkdir -p '" + bundle + "'").c_str());
    const std::string path = bundle + "/Tramontel.cfg";
    configtest::writeWholeFile(path, "MIDI_CHANNEL:1\n");
    ofxConfigFileWatcher watcher;
    ASSERT_TRUE(watcher.start(path));
    ConsoleCapture console;
    c.takeAway(folder.path(), bundle);
    // The report has to be taken before the folder comes back. Both steps within one quiet time
    // could merge into one report, and the wait for "back" would then fail.
    EXPECT_TRUE(waitForChange(watcher)) << "gone";
    c.bringBack(folder.path(), bundle);
    EXPECT_TRUE(waitForChange(watcher)) << "back";
    // Seeing the folder return is not enough: in two of the cases folder and file are new ones
    // under the old names, and edits to them must be noticed too.
    configtest::writeInPlace(path, "MIDI_CHANNEL:3\n");
    EXPECT_TRUE(waitForChange(watcher)) << "edited once back";
    configtest::replaceByRename(path, "MIDI_CHANNEL:4\n");
    EXPECT_TRUE(waitForChange(watcher)) << "replaced once back";
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_EQ("", console.stop()) << "no complaint: it keeps watching";
  }
}

TEST(ConfigFileWatcher, ReportsAFileWhoseFoldersDoNotExistYet) {
  // As the per-user file ~/.config/tramontel/Tramontel.cfg of a user who
  // never saved.
  TempFolder folder;
  const std::string path = folder.file("config/tramontel/Tramontel.cfg");
  ofxConfigFileWatcher watcher;
  ConsoleCapture console;
  // Two levels of folders are missing here, and starting still succeeds.
  ASSERT_TRUE(watcher.start(path));
  mkdir(folder.file("config").c_str(), 0700);
  // A folder and a file beside the awaited one, made while the watcher can get no further than
  // config. They must not keep it from noticing tramontel.
  mkdir(folder.file("config/other").c_str(), 0700);
  configtest::writeWholeFile(folder.file("config/other.cfg"), "x");
  mkdir(folder.file("config/tramontel").c_str(), 0700);
  // The file's own folder appearing counts as a change, though the file is still missing. Taking
  // that report here keeps it out of the quiet check that follows.
  EXPECT_TRUE(waitForChange(watcher)) << "its folder made";
  configtest::writeWholeFile(folder.file("config/tramontel/other.cfg"), "x");
  EXPECT_TRUE(staysQuiet(watcher)) << "another file in its folder";
  configtest::writeWholeFile(path, "MIDI_CHANNEL:2\n");
  EXPECT_TRUE(waitForChange(watcher)) << "made";
  configtest::writeInPlace(path, "MIDI_CHANNEL:3\n");
  EXPECT_TRUE(waitForChange(watcher)) << "edited";
  EXPECT_EQ("", console.stop());
}

TEST(ConfigFileWatcher, SaysWhenItCannotWatch) {
  // No descriptor left for inotify.
  TempFolder folder;
  ofxConfigFileWatcher watcher;
  ConsoleCapture console;
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again, and descriptors already open keep working.
  none.rlim_cur = 0;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  // The result is kept and checked later, since the limit has to be restored before anything else
  // needs a descriptor.
  const bool started = watcher.start(folder.file("a\tb/Tramontel.cfg"));
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(started);
  // The tab in the path is printed as a backslash and a t. Error 24 is EMFILE on Linux, the
  // process's own limit on open files.
  EXPECT_EQ("Config: cannot watch [" + folder.file("a\\tb/Tramontel.cfg") +
                "] for changes errno [24/Too many open files]\n",
            console.stop());
  EXPECT_FALSE(watcher.isWatching());
  EXPECT_FALSE(watcher.takeChange());
}

TEST(ConfigFileWatcher, StopsRestartsAndForgets) {
  TempFolder folder;
  const std::string first = folder.file("first.cfg");
  const std::string second = folder.file("second.cfg");
  configtest::writeWholeFile(first, "");
  configtest::writeWholeFile(second, "");
  ofxConfigFileWatcher watcher;
  ASSERT_TRUE(watcher.start(first));
  watcher.stop();
  EXPECT_FALSE(watcher.isWatching());
  configtest::writeInPlace(first, "MIDI_CHANNEL:2\n");
  EXPECT_TRUE(staysQuiet(watcher)) << "stopped";

  ASSERT_TRUE(watcher.start(first));
  configtest::writeInPlace(first, "MIDI_CHANNEL:3\n");
  EXPECT_TRUE(waitForChange(watcher));
  // No stop() in between: starting again has to drop the first file by itself.
  ASSERT_TRUE(watcher.start(second));  // in place of the first
  configtest::writeInPlace(first, "MIDI_CHANNEL:4\n");
  EXPECT_TRUE(staysQuiet(watcher));
  configtest::writeInPlace(second, "MIDI_CHANNEL:4\n");
  EXPECT_TRUE(waitForChange(watcher));
  // The destructor stops a watcher that is still running.
}

// The voluntary context switches of this process's thread named `name`, or
// -1 when there is none.
long wakeUpsOf(const std::string& name) {
  // Linux lists each thread of the process as a folder here, with its name in comm and its
  // counters in status.
  DIR* tasks = opendir("/proc/self/task");
  long wakeUps = -1;
  // When the folder could not be opened the loop ends at once and the result stays -1.
  while (dirent* task = tasks == nullptr ? nullptr : readdir(tasks)) {
    const std::string folder = std::string("/proc/self/task/") + task->d_name;
    std::string comm;
    // A thread that ended since it was listed leaves the name empty, which does not match and is
    // skipped. The kernel keeps at most 15 characters of a name; "config watcher" has 14.
    std::getline(std::ifstream(folder + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
      // Matching at position 0 keeps out the nonvoluntary_ctxt_switches line, which contains the
      // same words. The label is 24 characters long, and stol skips the blank space before the
      // number.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakeUps = std::stol(line.substr(24));
    }
  }
  if (tasks != nullptr) closedir(tasks);
  return wakeUps;
}

TEST(ConfigFileWatcher, SleepsWhileNothingHappens) {
  // With its file, and while its folder is missing.
  for (const bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "folder gone" : "file there");
    TempFolder top;
    const std::string folder = top.file("bundle");
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/Tramontel.cfg";
    configtest::writeWholeFile(path, "MIDI_CHANNEL:1\n");
    ofxConfigFileWatcher watcher;
    ASSERT_TRUE(watcher.start(path));
    if (folderGone) {
      std::system(("rm -rf '" + folder + "'").c_str());
    } else {
      configtest::writeInPlace(path, "MIDI_CHANNEL:2\n");
    }
    // The change made above has to be reported first, or the work of handling it would be counted
    // as wake-ups below.
    ASSERT_TRUE(waitForChange(watcher));
    std::this_thread::sleep_for(100ms);  // let it go back to sleep
    // A thread that blocks gives up the processor voluntarily, so each wake-up that ends in sleep
    // again adds to this count. A watcher polling on a timer would raise it within the second
    // measured here.
    const long before = wakeUpsOf("config watcher");
    ASSERT_GE(before, 0) << "the watcher thread is named";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(before, wakeUpsOf("config watcher")) << "no wake-up without an event";
  }
}

}  // namespace
