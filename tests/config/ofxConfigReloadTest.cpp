// Reading the settings file again while the program runs: what counts as a
// change, values kept when the file cannot be read, each failure said once,
// and the loop the application runs with a watcher.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ConfigTestSupport.h"
#include "ofxConfigFileWatcher.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;
using Config = configtest::Exposed<configtest::ThreeSettings>;

std::string readLine(const std::string& path) { return "READ config [" + path + "] OK!\n"; }

// `error` is the errno value, a slash and its message, with the numbers Linux uses.
std::string readErrorLine(const std::string& path, const char* error) {
  return "ERROR reading config file [" + path + "] errno [" + error + "]\n";
}

TEST(ConfigFileChange, TheContentDecidesNotTheClock) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  configtest::writeWholeFile(path, "MIDI_CHANNEL:3\n");
  Config config;
  ConsoleCapture quiet;
  EXPECT_TRUE(config.fileChangedSinceLastUse(path.c_str())) << "never read";
  config.readFile(path.c_str());
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str()));

  // A second save within one tick of the clock: same inode, same size, same
  // modification time.
  struct stat before {};
  stat(path.c_str(), &before);
  // One digit changes, so the size stays the same, and writing in place keeps the inode. With both
  // times put back below, only the bytes can give the change away.
  configtest::writeInPlace(path, "MIDI_CHANNEL:4\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  EXPECT_TRUE(config.fileChangedSinceLastUse(path.c_str()));
  // The return value is the number of slots, 3 for these settings; a failed read gives 0.
  EXPECT_EQ(3, config.reloadFile(path.c_str()));
  EXPECT_EQ(4, config.getInt(0));
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str()));

  // A rename brings a new inode and new times, yet equal bytes must not count as a change.
  configtest::replaceByRename(path, "MIDI_CHANNEL:4\n");
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str())) << "the same bytes in a new file";
  // Only its time changes.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), nullptr, 0));
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str())) << "only its time changed";

  // Saving makes the written bytes the new basis for comparison, so the program does not read its
  // own output back.
  config.saveFile(path.c_str());
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str())) << "the registry's own save";
  EXPECT_TRUE(config.fileChangedSinceLastUse(folder.file("other.cfg").c_str())) << "another path";
  EXPECT_TRUE(config.fileChangedSinceLastUse(nullptr)) << "currentFilename, another path";

  ASSERT_EQ(0, unlink(path.c_str()));
  EXPECT_TRUE(config.fileChangedSinceLastUse(path.c_str())) << "gone";
  // The failed read is remembered as the state of the path. That is why the missing file counts as
  // a change before this call and no longer after it.
  EXPECT_EQ(0, config.reloadFile(path.c_str()));
  EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str())) << "still gone";
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the check has
  // to find out the kind of file without blocking.
  ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
  EXPECT_TRUE(config.fileChangedSinceLastUse(path.c_str())) << "a FIFO instead";
  ASSERT_EQ(0, unlink(path.c_str()));
  configtest::writeWholeFile(path, "MIDI_CHANNEL:4\n");
  EXPECT_TRUE(config.fileChangedSinceLastUse(path.c_str())) << "back";
}

TEST(ConfigFileReload, KeepsTheValuesWhenTheFileCannotBeRead) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the path comes in as
    // an argument.
    void (*breakIt)(const std::string& path);
    const char* error;
    const char* kindLine;  // the line's text after "Config: [path] ", if any
  } cases[] = {
      {"gone", [](const std::string& path) { unlink(path.c_str()); }, "2/No such file or directory", nullptr},
      {"a FIFO",
       [](const std::string& path) {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0644);
       },
       "22/Invalid argument", "is a FIFO, not a regular file"},
      {"a folder",
       [](const std::string& path) {
         unlink(path.c_str());
         mkdir(path.c_str(), 0755);
       },
       "21/Is a directory", "is a folder, not a regular file"},
      {"a link that goes round",
       [](const std::string& path) {
         unlink(path.c_str());
         // The relative target is looked up in the link's own folder, so the link points at itself
         // and resolving it ends in ELOOP.
         symlink("Tramontel.cfg", path.c_str());
       },
       "40/Too many levels of symbolic links", nullptr},
      {"a read error after the open",
       [](const std::string& path) {
         unlink(path.c_str());
         // This opens like a regular file, but reading starts at address 0, which is not mapped,
         // and fails with EIO. It covers an error that appears only after a successful open.
         symlink("/proc/self/mem", path.c_str());
       },
       "5/Input/output error", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    // P0.5 puts the port in prog mode, so the P0.500000 expected at the end shows that the mode
    // survives a failed reload as well as the number.
    configtest::writeWholeFile(path, "MIDI_CHANNEL:5\nOSC_HOST:h\nOSC_PORT:P0.5\n");
    Config config;
    ConsoleCapture console;
    ASSERT_EQ(3, config.readFile(path.c_str()));
    c.breakIt(path);
    EXPECT_EQ(0, config.reloadFile(path.c_str()));
    // The second failure is the same as the first and must add nothing to the console.
    EXPECT_EQ(0, config.reloadFile(path.c_str()));
    std::string expected = readLine(path) + readErrorLine(path, c.error);
    if (c.kindLine != nullptr) expected += "Config: [" + path + "] " + c.kindLine + "\n";
    EXPECT_EQ(expected, console.stop()) << "the failure said once";
    EXPECT_EQ("READ ERROR! [" + path + "]", config.getStatusText());
    EXPECT_EQ(5, config.getInt(0));
    EXPECT_STREQ("h", config.getString(1, true));
    EXPECT_STREQ("P0.500000", config.getString(2, true));
  }
}

TEST(ConfigFileReload, SaysEachNewFailureOnce) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  const std::string gone = readErrorLine(path, "2/No such file or directory");
  const std::string fifo =
      readErrorLine(path, "22/Invalid argument") + "Config: [" + path + "] is a FIFO, not a regular file\n";
  Config config;
  // The steps share one folder and one registry and build on each other, so their order matters.
  // `channel` is the last value read successfully, or the declared 1 before the first good read.
  const struct {
    const char* what;
    void (*change)(const std::string& path);
    // The two calls differ on a repeated failure: reloadFile() keeps quiet about one already
    // reported, while readFile() reports it every time.
    bool reload;  // else readFile()
    std::string console;
    int channel;
  } steps[] = {
      {"missing at the start", [](const std::string&) {}, false, gone, 1},
      {"still missing", [](const std::string&) {}, true, "", 1},
      {"written", [](const std::string& p) { configtest::writeWholeFile(p, "MIDI_CHANNEL:6\n"); }, true,
       readLine(path), 6},
      {"gone", [](const std::string& p) { unlink(p.c_str()); }, true, gone, 6},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, true, fifo, 6},
      {"another FIFO",
       [](const std::string& p) {
         unlink(p.c_str());
         mkfifo(p.c_str(), 0600);
       },
       true, "", 6},
      {"the start-up read says it every time", [](const std::string&) {}, false, fifo, 6},
      {"written again",
       [](const std::string& p) {
         unlink(p.c_str());
         configtest::writeWholeFile(p, "MIDI_CHANNEL:7\n");
       },
       true, readLine(path), 7},
      {"gone again: said again", [](const std::string& p) { unlink(p.c_str()); }, true, gone, 7},
      {"saved", [](const std::string&) {}, false, "", 7},  // no read: a save below
      {"gone after the save: said again", [](const std::string& p) { unlink(p.c_str()); }, true, gone, 7},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(path);
    ConsoleCapture console;
    // This step is recognised by its text alone; under another name it would run readFile()
    // instead.
    if (std::string(step.what) == "saved") {
      // The save creates the missing file again and ends the reported failure, so the next
      // disappearance is news and is printed once more.
      config.saveFile(path.c_str());
      console.stop();
      continue;
    }
    if (step.reload) {
      config.reloadFile(path.c_str());
    } else {
      config.readFile(path.c_str());
    }
    EXPECT_EQ(step.console, console.stop());
    EXPECT_EQ(step.channel, config.getInt(0));
  }
}

// The bridge's settings and a parameter of some other kinds, one declared
// with a value of its own in its record, one with limits.
class ManyKinds : public configtest::Exposed<configtest::ThreeSettings> {
 public:
  ManyKinds() {
    auto* gain = new ofxConfigParam(CFG_FLOAT, "GAIN");
    // Set in the record before it is pushed, so 0.25 is the declared value that a reload has to
    // restore when the GAIN line is gone.
    gain->channels[0].value = 0.25f;
    pushParam(4, gain);  // 3 stays empty
    pushParam(5, new ofxConfigParam(CFG_COLOR, "COLOR"));
    // Only channel 0 gets limits, so P0.5,1,0 gives it 127.5 and leaves the value of channel 1 at
    // 0, whatever its prog.
    setLimits(5, 0.0f, 255.0f);
    addString(6, "NAME", "Pdefault");
  }
};

// Every value a registry holds, as a save writes it, and its save time.
std::string everything(ManyKinds& config, const TempFolder& folder) {
  // A file of its own, so that saving does not overwrite the settings file under test.
  const std::string path = folder.file("everything.cfg");
  ConsoleCapture quiet;
  config.saveFile(path.c_str());
  return configtest::readWholeFile(path);
}

TEST(ConfigFileReload, GivesWhatAFreshStartWithTheFileGives) {
  const std::string full =
      "SAVE_TIME:Mar  5 09:07:02 2010\nMIDI_CHANNEL:5\nOSC_HOST:h\nOSC_PORT:P0.5\nGAIN:3\nCOLOR:P0.5,1,0\n"
      "NAME:n\n";
  const struct {
    const char* what;
    // The whole file after the edit. `running` has read `full` before it, `started` sees only this
    // text, and both must end up equal, so a value whose line is gone falls back to the declared
    // one.
    std::string after;
  } cases[] = {
      {"every line deleted", ""},
      {"some lines deleted", "MIDI_CHANNEL:5\nOSC_PORT:P0.5\n"},
      {"a prog line deleted", "SAVE_TIME:x\nMIDI_CHANNEL:5\nOSC_HOST:h\nGAIN:3\nCOLOR:P0.5,1,0\nNAME:n\n"},
      {"a line turned into a comment", "#MIDI_CHANNEL:5\nOSC_HOST:h\n"},
      {"a line too long to read", "OSC_HOST:" + std::string(ofxConfig::kMaxLineLength, 'h') + "\nNAME:n\n"},
      {"a line without its colon", "MIDI_CHANNEL 5\nCOLOR\n"},
      {"nothing deleted", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    configtest::writeWholeFile(path, full);
    ManyKinds running;
    ConsoleCapture console;
    // Ids 0 to 6 make 7 slots, the empty slot 3 included.
    ASSERT_EQ(7, running.readFile(path.c_str()));
    configtest::replaceByRename(path, c.after);
    ASSERT_EQ(7, running.reloadFile(path.c_str()));
    ManyKinds started;
    ASSERT_EQ(7, started.readFile(path.c_str()));
    console.stop();
    // The save time comes from the file too, so deleting its line must not leave the old one
    // behind.
    EXPECT_EQ(started.getSaveTime(), running.getSaveTime());
    EXPECT_EQ(everything(started, folder), everything(running, folder));
  }
}

// The application's loop: once per frame, a settled change of a file that
// differs from what the registry last read or wrote is read again.
class ReloadLoop {
 public:
  ReloadLoop(Config& config, const std::string& path) : config_(config), path_(path) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function, which a
    // constructor does not allow.
    EXPECT_TRUE(watcher_.start(path));
  }

  // Runs frames for `duration`; returns the number of reads.
  int run(std::chrono::milliseconds duration) {
    int reads = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      // The watcher is asked first, so a frame without a reported change skips the comparison with
      // the file. The second test drops reports caused by the registry's own save or by equal
      // bytes.
      if (watcher_.takeChange() && config_.fileChangedSinceLastUse(path_.c_str())) {
        config_.reloadFile(path_.c_str());
        ++reads;
      }
      // About 30 frames per second, so a run of 1500 ms polls some 45 times.
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return reads;
  }

 private:
  // Held by reference, so the registry has to outlive the loop.
  Config& config_;
  const std::string path_;
  ofxConfigFileWatcher watcher_;
};

TEST(ConfigFileReload, TheApplicationLoopReadsEachEditOnce) {
  using namespace std::chrono_literals;
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  configtest::writeWholeFile(path, "MIDI_CHANNEL:1\n");
  Config config;
  ConsoleCapture console;
  config.readFile(path.c_str());
  // Created after the first read, so the initial file is already known and only later edits count.
  ReloadLoop loop(config, path);

  configtest::writeInPlace(path, "MIDI_CHANNEL:2\n");
  // The wait has to be longer than the watcher needs to call a change settled. Exactly 1 also
  // shows that a single edit is not read twice in the remaining frames.
  EXPECT_EQ(1, loop.run(1500ms)) << "edited in place";
  EXPECT_EQ(2, config.getInt(0));

  configtest::replaceByRename(path, "MIDI_CHANNEL:3\n");
  EXPECT_EQ(1, loop.run(1500ms)) << "replaced by rename";
  EXPECT_EQ(3, config.getInt(0));

  config.set(0, 0, 4);
  config.saveFile(path.c_str());
  EXPECT_EQ(0, loop.run(1500ms)) << "the registry's own save is not read back";

  configtest::replaceByRename(path, configtest::readWholeFile(path));
  EXPECT_EQ(0, loop.run(1500ms)) << "the same bytes again";

  unlink(path.c_str());
  // After the one failed reload the missing file is the known state, so the frames that follow do
  // not try again.
  EXPECT_EQ(1, loop.run(1500ms)) << "gone: one failed read";
  // The 4 was set in the program and saved; losing the file does not take it away.
  EXPECT_EQ(4, config.getInt(0));
  console.stop();
}

}  // namespace
