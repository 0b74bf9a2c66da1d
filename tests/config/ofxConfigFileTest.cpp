// The settings file: the reader's grammar, the writer's exact output, round
// trips, and the error paths with their console lines and status texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "ofUtils.h"

namespace {

using configtest::ConsoleCapture;
using configtest::TempFolder;
using Config = configtest::Exposed<configtest::ThreeSettings>;

// One file content with the state expected after reading it into a new registry. The settings are
// compared in the form getString(id, true) gives, so a channel in prog mode reads "P0.500000" and
// not as its value.
struct FileCase {
  const char* what;
  std::string content;
  // Expected afterwards: the three settings in file form and the save time.
  std::string channel, host, port, saveTime;
};

const std::string kHost = "localhost";
// What getSaveTime() gives until a file with a SAVE_TIME line is read or a save succeeds.
const std::string kDefaultSaveTime = "using defaults";

TEST(ConfigFileReader, AppliesTheLinesOfTheFile) {
  const std::string longHost(5000, 'h');
  // A host whose line is longer than 4096 bytes, with a text at byte 4095
  // that would set the channel if the line were cut there.
  const std::string hostWithTail = std::string(4086, 'a') + "MIDI_CHANNEL:9";
  // File values are not held to the limits: the port becomes 99999-style large or 0 rather than
  // staying in 1000..5000. Numbers beyond the integer range stop at its ends, and NaN gives 0.
  // Names must match exactly, so a blank before the colon, a different case or an unknown channel
  // suffix leaves the setting alone.
  const FileCase cases[] = {
      {"single line", "MIDI_CHANNEL:5\n", "5", kHost, "1122", kDefaultSaveTime},
      {"P marker: prog mode", "OSC_PORT:P0.5\n", "1", kHost, "P0.500000", kDefaultSaveTime},
      {"a value line ends prog mode", "OSC_PORT:P0.5\nOSC_PORT:1500\n", "1", kHost, "1500", kDefaultSaveTime},
      {"no marker for a text", "OSC_HOST:Pad\n", "1", "Pad", "1122", kDefaultSaveTime},
      {"only the first colon separates", "OSC_HOST:x:y\n", "1", "x:y", "1122", kDefaultSaveTime},
      {"empty text", "OSC_HOST:\n", "1", "", "1122", kDefaultSaveTime},
      {"blank before the colon", "OSC_PORT :99\n", "1", kHost, "1122", kDefaultSaveTime},
      {"no final line end", "MIDI_CHANNEL:3\nOSC_PORT:1122", "3", kHost, "1122", kDefaultSaveTime},
      {"no final line end on a text", "OSC_HOST:h", "1", "h", "1122", kDefaultSaveTime},
      {"fraction truncated", "MIDI_CHANNEL:2.7\n", "2", kHost, "1122", kDefaultSaveTime},
      {"CRLF", "MIDI_CHANNEL:3\r\nOSC_HOST:h\r\nOSC_PORT:2000\r\n", "3", "h", "2000", kDefaultSaveTime},
      {"CR only", "MIDI_CHANNEL:3\rOSC_HOST:h\rOSC_PORT:2000\r", "3", "h", "2000", kDefaultSaveTime},
      {"mixed line ends", "MIDI_CHANNEL:3\rOSC_HOST:h\nOSC_PORT:2000\r\n", "3", "h", "2000", kDefaultSaveTime},
      {"CR CR LF: an empty line between", "OSC_HOST:h\r\r\nOSC_PORT:2000", "1", "h", "2000", kDefaultSaveTime},
      {"LF CR: an empty line between", "OSC_HOST:h\n\rOSC_PORT:2000", "1", "h", "2000", kDefaultSaveTime},
      {"byte-order mark", "\xEF\xBB\xBFMIDI_CHANNEL:3\nOSC_HOST:h\n", "3", "h", "1122", kDefaultSaveTime},
      {"byte-order mark and CRLF", "\xEF\xBB\xBFOSC_HOST:h\r\nOSC_PORT:2000\r\n", "1", "h", "2000",
       kDefaultSaveTime},
      {"byte-order mark only at the start", "OSC_HOST:\xEF\xBB\xBFh\n\xEF\xBB\xBFMIDI_CHANNEL:3\n", "1",
       "\xEF\xBB\xBFh", "1122", kDefaultSaveTime},
      {"a start like a byte-order mark", "\xEF\xBBMIDI_CHANNEL:3\nOSC_PORT:2000\n", "1", kHost, "2000",
       kDefaultSaveTime},
      {"repeated name: the last wins", "MIDI_CHANNEL:3\nMIDI_CHANNEL:4\n", "4", kHost, "1122", kDefaultSaveTime},
      {"save time first", "SAVE_TIME:Mar  5 09:07:02 2010\nMIDI_CHANNEL:6\n", "6", kHost, "1122",
       "Mar  5 09:07:02 2010"},
      {"save time last", "MIDI_CHANNEL:6\nSAVE_TIME:x\n", "6", kHost, "1122", "x"},
      {"comments and malformed lines", "#MIDI_CHANNEL:9\n\n MIDI_CHANNEL:9\nMIDI_CHANNEL\nmidi_channel:9\n"
       "MIDI_CHANNEL.0:9\nMIDI_CHANNEL:8 # a note\nNOPE:1\n", "8", kHost, "1122", kDefaultSaveTime},
      {"text where a number belongs", "OSC_PORT:abc\n", "1", kHost, "0", kDefaultSaveTime},
      {"NaN", "OSC_PORT:nan\n", "1", kHost, "0", kDefaultSaveTime},
      {"infinity", "OSC_PORT:inf\n", "1", kHost, "2147483647", kDefaultSaveTime},
      {"1e30", "OSC_PORT:1e30\n", "1", kHost, "2147483647", kDefaultSaveTime},
      {"-1e30", "OSC_PORT:-1e30\n", "1", kHost, "-2147483648", kDefaultSaveTime},
      {"beyond the float range", "OSC_PORT:-1e300\n", "1", kHost, "-2147483648", kDefaultSaveTime},
      {"prog NaN", "OSC_PORT:Pnan\n", "1", kHost, "Pnan", kDefaultSaveTime},
      {"thousands of characters", "OSC_HOST:" + longHost + "\nMIDI_CHANNEL:4\n", "4", longHost, "1122",
       kDefaultSaveTime},
      {"long line read whole", "OSC_HOST:" + hostWithTail + "\n", "1", hostWithTail, "1122", kDefaultSaveTime},
  };
  TempFolder folder;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.file("Tramontel.cfg");
    configtest::writeWholeFile(path, c.content);
    // A new registry per case, so settings that a file does not mention are back at their
    // defaults.
    Config config;
    ConsoleCapture console;
    // The result is the number of parameters in the registry and not of lines applied: a file with
    // one setting also gives 3.
    EXPECT_EQ(3, config.readFile(path.c_str()));
    EXPECT_EQ("READ config [" + path + "] OK!\n", console.stop());
    EXPECT_EQ(c.channel, config.getString(0, true));
    EXPECT_EQ(c.host, config.getString(1, true));
    EXPECT_EQ(c.port, config.getString(2, true));
    EXPECT_EQ(c.saveTime, config.getSaveTime());
    EXPECT_EQ("READ [" + path + "]", config.getStatusText());
  }
}

TEST(ConfigFileReader, SavingAFileWithCarriageReturnsKeepsTheUsersValues) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  for (const char* end : {"\r", "\r\n"}) {
    // Comparing with a std::string compares the characters; two plain pointers would compare
    // addresses.
    SCOPED_TRACE(end == std::string("\r") ? "CR" : "CRLF");
    // With "\r" alone, a reader that knew only line feeds would take the whole file for one
    // comment line. It would keep the defaults, and the save after it would overwrite the user's
    // values with them.
    configtest::writeWholeFile(path, std::string("# the user's values") + end + "MIDI_CHANNEL:0" + end +
                                         "OSC_HOST:192.168.1.20" + end + "OSC_PORT:9000" + end);
    Config config;
    ConsoleCapture quiet;
    config.readFile(path.c_str());
    config.saveFile(path.c_str());
    quiet.stop();
    const std::string saved = configtest::readWholeFile(path);
    // Channel 0 and port 9000 lie outside the limits 1..10 and 1000..5000 and must still come back
    // unchanged from reading and saving.
    EXPECT_NE(std::string::npos, saved.find("\nMIDI_CHANNEL:0\nOSC_HOST:192.168.1.20\nOSC_PORT:9000\n")) << saved;
  }
}

TEST(ConfigFileConsole, ControlCharactersOfPathsAreEscaped) {
  TempFolder folder;
  // The literal is split after the hex escapes because such an escape takes in as many hex digits
  // as follow: "\x01e" would be the single character 0x1e. The last two escaped bytes are an e
  // with an acute accent in UTF-8, which the console shows unescaped.
  const std::string path = folder.file("a\rb\nc\td\x01" "e\x7f" "f\xc3\xa9.cfg");
  const std::string shown = folder.file("a\\rb\\nc\\td\\x01" "e\\x7f" "f\xc3\xa9.cfg");
  Config config;
  ConsoleCapture console;
  // The three calls give the three kinds of line in turn: the file does not exist yet, the save
  // creates it, and the second read finds it.
  config.readFile(path.c_str());
  config.saveFile(path.c_str());
  config.readFile(path.c_str());
  EXPECT_EQ("ERROR reading config file [" + shown + "] errno [2/No such file or directory]\n"
            "SAVE config [" + shown + "] OK!\n"
            "READ config [" + shown + "] OK!\n",
            console.stop());
  EXPECT_EQ("READ [" + path + "]", config.getStatusText()) << "the status text keeps the path";
}

TEST(ConfigFileReader, PortProgLineGivesValueAndProg) {
  TempFolder folder;
  configtest::writeWholeFile(folder.file("a.cfg"), "OSC_PORT:P0.5\n");
  Config config;
  ConsoleCapture quiet;
  config.readFile(folder.file("a.cfg").c_str());
  const ofxConfigChannel port = config.getChannel(2, 0);
  // The prog 0.5 is turned into a value through the port's limits: 1000 + 0.5 * 4000 = 3000.
  EXPECT_EQ(3000.0f, port.value);
  EXPECT_EQ(0.5f, port.prog);
  EXPECT_TRUE(port.isProg);
  EXPECT_TRUE(config.getChannel(2, 2).isProg) << "all three channels take the marker";
  EXPECT_EQ(3000, config.getInt(2));
}

TEST(ConfigFileReader, SkipsAnOverlongLineWhole) {
  TempFolder folder;
  const std::string path = folder.file("long.cfg");
  // The length without the name already reaches the limit, so the line exceeds it by 9 + 14 bytes.
  // The tail would set the channel to 9 if the reader dropped just the first part and went on in
  // the middle of the line.
  const std::string line = "OSC_HOST:" + std::string(ofxConfig::kMaxLineLength, 'x') + "MIDI_CHANNEL:9";
  configtest::writeWholeFile(path, "OSC_PORT:2000\n" + line + "\nMIDI_CHANNEL:7\n");
  Config config;
  ConsoleCapture console;
  EXPECT_EQ(3, config.readFile(path.c_str()));
  EXPECT_EQ("Config: line 2 of [" + path + "] is longer than 65536 bytes: skipped\n"
            "READ config [" + path + "] OK!\n",
            console.stop());
  EXPECT_STREQ("localhost", config.getString(1, true));
  // The settings on both sides of the long line are applied, so skipping it neither ends the
  // reading nor swallows the next line.
  EXPECT_EQ(2000, config.getInt(2));
  EXPECT_EQ(7, config.getInt(0));
}

using configtest::NoRegularFiles;

TEST(ConfigFileReader, ReadErrorsLeaveEverythingAsItWas) {
  TempFolder folder;
  const NoRegularFiles files(folder);
  for (const NoRegularFiles::Entry& entry : files.entries()) {
    SCOPED_TRACE(entry.path);
    Config config;
    ConsoleCapture console;
    EXPECT_EQ(0, config.readFile(entry.path.c_str()));
    // The entries cover a path that does not exist and several things that are no regular files;
    // errorLines() supplies the console text that fits the entry.
    EXPECT_EQ(NoRegularFiles::errorLines("ERROR reading config file", entry), console.stop());
    EXPECT_EQ("READ ERROR! [" + entry.path + "]", config.getStatusText());
    // The defaults must still stand after the failure, which shows that nothing was reset or
    // partly applied.
    EXPECT_EQ(1, config.getInt(0));
    EXPECT_STREQ("localhost", config.getString(1, true));
    EXPECT_EQ(1122, config.getInt(2));
    EXPECT_EQ("using defaults", config.getSaveTime());
  }
}

TEST(ConfigFileReader, RefusesAFileLargerThanOneMebibyte) {
  TempFolder folder;
  const std::string setting = "MIDI_CHANNEL:9\n";
  const std::size_t limit = std::size_t{1} << 20;  // 1 MiB, the limit the console line names
  // The lambdas below capture nothing, which lets them convert to this plain function pointer;
  // that is why the setting and the limit are passed in as arguments.
  const struct {
    const char* what;
    void (*make)(const std::string& path, const std::string& setting, std::size_t limit);
    bool read;
  } cases[] = {
      {"exactly the limit, the setting at its end",
       [](const std::string& path, const std::string& setting, std::size_t limit) {
         // The setting is 15 bytes long, so 1048576 - 15 = 1048561 empty lines come before it.
         // Being at the very end, it takes effect only if the file is read to its last byte.
         configtest::writeWholeFile(path, std::string(limit - setting.size(), '\n') + setting);
       },
       true},
      {"one byte more",
       [](const std::string& path, const std::string& setting, std::size_t limit) {
         // One more empty line than above makes 1048577 bytes, the smallest size that must be
         // refused.
         configtest::writeWholeFile(path, std::string(limit + 1 - setting.size(), '\n') + setting);
       },
       false},
      {"a sparse file of 20 GB",
       [](const std::string& path, const std::string& setting, std::size_t) {
         configtest::writeWholeFile(path, setting);
         // Extending the file this way changes its size but takes up almost no disk space. The
         // setting stands at the start, so a reader that applied lines before noticing the size
         // would set the channel to 9.
         ASSERT_EQ(0, truncate(path.c_str(), 20'000'000'000LL));
       },
       false},
      {"more than its size says (a link to /proc/kallsyms, of size 0)",
       [](const std::string& path, const std::string&, std::size_t) {
         // The file reports size 0 but delivers far more, so a check of the size alone would let
         // it through; the bytes have to be counted while reading.
         ASSERT_EQ(0, symlink("/proc/kallsyms", path.c_str()));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.file("big.cfg");
    // The path is used again for the next case, and symlink() fails when something already stands
    // there. In the first round there is nothing to remove and the failure does not matter.
    unlink(path.c_str());
    c.make(path, setting, limit);
    if (std::string(c.what).find("kallsyms") != std::string::npos &&
        configtest::readWholeFile("/proc/kallsyms").size() <= limit) {
      continue;  // not readable here, or too small to tell
    }
    Config config;
    ConsoleCapture console;
    if (c.read) {
      EXPECT_EQ(3, config.readFile(path.c_str()));
      EXPECT_EQ("READ config [" + path + "] OK!\n", console.stop());
      EXPECT_EQ(9, config.getInt(0));
      continue;
    }
    // Three calls in a row meet the same refused file, yet the console line may appear once. A
    // program that keeps checking its settings file would otherwise repeat it each time.
    EXPECT_EQ(0, config.readFile(path.c_str()));
    EXPECT_EQ(0, config.reloadFile(path.c_str()));
    EXPECT_FALSE(config.fileChangedSinceLastUse(path.c_str()));
    EXPECT_EQ("Config: [" + path + "] is larger than 1 MiB: not read\n", console.stop()) << "said once";
    EXPECT_EQ("READ ERROR! [" + path + "]", config.getStatusText());
    EXPECT_EQ(1, config.getInt(0));
  }
}

// The exact text the writer puts before the settings, tabs included. Its lines start with "#", so
// the reader passes over them when the file is read back.
const char kHeader[] =
    "#\n"
    "# ofxConfig file\n"
    "#\n"
    "# Format:\n"
    "#\tPARAM_NAME[.channel]:[P]value\n"
    "# Examples:\n"
    "#\tPARAM_VALUE:10.0\t(parameter with value)\n"
    "#\tPARAM_PROG:P1.0\t\t(parameter with prog: from 0.0(vmin) to 1.0(vmax))\n"
    "#\tPARAM_VECTOR:150.0,150.0,0.0\t(vector: x,y,z)\n"
    "#\tPARAM_VECTOR:P0.5,0.5,0.0\t\t(vector with prog: x,y,z)\n"
    "#\tPARAM_COLOR:255,255,255\t\t\t(color: r,g,b)\n"
    "#\tPARAM_COLOR:P0.0,0.5,1.0\t\t(color with prog: r,g,b)\n"
    "#\n";

TEST(ConfigFileWriter, WritesHeaderSaveTimeAndOneLinePerParameter) {
  // The expected save time below is written in UTC, so the zone has to be fixed before the first
  // save.
  configtest::useUtc();
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  Config config;
  ConsoleCapture console;
  EXPECT_EQ(3, config.saveFile(path.c_str()));
  EXPECT_EQ("SAVE config [" + path + "] OK!\n", console.stop());
  EXPECT_EQ(std::string(kHeader) +
                "SAVE_TIME:Mar  5 08:57:02 2010\n"
                "MIDI_CHANNEL:1\n"
                "OSC_HOST:localhost\n"
                "OSC_PORT:1122\n",
            configtest::readWholeFile(path));
  // After a save the time ends in a line feed, whereas a time read from a file comes without one.
  // Code that displays it meets both forms.
  EXPECT_EQ("Mar  5 08:57:02 2010\n", config.getSaveTime());
  EXPECT_EQ("SAVED [" + path + "]", config.getStatusText());
  EXPECT_EQ(std::vector<std::string>{"Tramontel.cfg"}, folder.entries()) << "no temporary file is left";

  // A second save replaces the file; only the save-time line differs.
  config.now += 86400 * 20 + 3600;
  ConsoleCapture quiet;
  EXPECT_EQ(3, config.saveFile(path.c_str()));
  quiet.stop();
  EXPECT_EQ(std::string(kHeader) +
                "SAVE_TIME:Mar 25 09:57:02 2010\n"
                "MIDI_CHANNEL:1\n"
                "OSC_HOST:localhost\n"
                "OSC_PORT:1122\n",
            configtest::readWholeFile(path));
}

// A registry with a parameter of every kind, for round trips.
class EveryKind : public configtest::Exposed<configtest::ThreeSettings> {
 public:
  // The base class has already declared ids 0 to 2; id 3 stays free, so there is also a gap in the
  // list.
  EveryKind() {
    pushParam(4, new ofxConfigParam(CFG_FLOAT, "FLOAT"));
    pushParam(5, new ofxConfigParam(CFG_LONG, "LONG"));
    pushParam(6, new ofxConfigParam(CFG_BOOL, "BOOL"));
    pushParam(7, new ofxConfigParam(CFG_CHAR, "CHAR"));
    pushParam(8, new ofxConfigParam(CFG_COLOR, "COLOR"));
    pushParam(9, new ofxConfigParam(CFG_VECTOR, "VECTOR"));
    pushParam(10, new ofxConfigParam(CFG_VECTOR, "VECTOR_PROG"));
    // Limits of -1 to 1 let the prog 0.5 of the round trip stand for the value 0, while the other
    // new parameters get no limits here.
    setLimits(10, -1, 1);
  }
};

TEST(ConfigFileWriter, SaveThenReadGivesBackWhatTheLinesShow) {
  TempFolder folder;
  const std::string path = folder.file("round.cfg");
  // Values whose "%f" text is longer than 16 characters, numbers that are
  // not finite, a fraction in an integer, a host longer than 256 characters.
  const std::string source =
      "MIDI_CHANNEL:2.7\n"
      "OSC_HOST:" + std::string(300, 'h') + ":1\n"
      "OSC_PORT:P0.123456789\n"
      "FLOAT:-1e30\n"
      "LONG:-9e18\n"
      "BOOL:0.5\n"
      "CHAR:65\n"
      "COLOR:255,nan,inf\n"
      "VECTOR:1e9,-0.0000001,123456789\n"
      "VECTOR_PROG:P0.5,1e20,-inf\n";
  configtest::writeWholeFile(path, source);

  EveryKind first;
  ConsoleCapture console;
  first.readFile(path.c_str());
  first.saveFile(path.c_str());
  const std::string written = configtest::readWholeFile(path);
  // The second registry sees just what the first one wrote. Its own save goes to the same path,
  // which is why the first text was read into "written" before.
  EveryKind second;
  second.readFile(path.c_str());
  second.saveFile(path.c_str());
  console.stop();

  // The header and the save time are cut off by starting at the first setting.
  const std::string lines = written.substr(written.find("MIDI_CHANNEL:"));
  // Numbers pass through a float and are printed with six decimals, so the file shows the nearest
  // float: 123456789 becomes 123456792 and -9e18 becomes -9000000202358128640. In integer kinds
  // NaN turns into 0 and infinity into 2147483647, while the prog vector keeps its infinity. The
  // bool takes 0.5 as true.
  EXPECT_EQ(
      "MIDI_CHANNEL:2\n"
      "OSC_HOST:" + std::string(300, 'h') + ":1\n"
      "OSC_PORT:P0.123457\n"
      "FLOAT:-1000000015047466219876688855040.000000\n"
      "LONG:-9000000202358128640\n"
      "BOOL:1\n"
      "CHAR:65\n"
      "COLOR:255,0,2147483647\n"
      "VECTOR:1000000000.000000,-0.000000,123456792.000000\n"
      "VECTOR_PROG:P0.500000,100000002004087734272.000000,-inf\n",
      lines);
  EXPECT_EQ(written, configtest::readWholeFile(path)) << "the same clock, the same values: the same file";
  for (int id : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}) {
    SCOPED_TRACE(id);
    // Compared in file form, as the channels themselves may differ: the first registry read the
    // prog 0.123456789 and the second one the rounded 0.123457.
    const std::string firstText = first.getString(id, true);
    EXPECT_EQ(firstText, second.getString(id, true));
  }
  EXPECT_EQ(2, second.getInt(0));
  EXPECT_NEAR(0.123457, second.getChannel(2, 0).prog, 1e-7);
  EXPECT_TRUE(second.getChannel(2, 0).isProg);
  // The marker belongs to a single parameter line: VECTOR was written without it and stays in
  // value mode although its neighbour uses progs.
  EXPECT_FALSE(second.getChannel(9, 0).isProg);
}

TEST(ConfigFileWriter, CreateFailureReportsAndKeepsTheSaveTime) {
  TempFolder folder;
  // The folder in the path does not exist, and a save is expected to report that rather than
  // create it.
  const std::string path = folder.file("no-such-folder/Tramontel.cfg");
  Config config;
  ConsoleCapture console;
  EXPECT_EQ(0, config.saveFile(path.c_str()));
  EXPECT_EQ("ERROR saving config [" + path + "] errno [2/No such file or directory]\n", console.stop());
  EXPECT_EQ("SAVE ERROR!!! [" + path + "]", config.getStatusText());
  EXPECT_EQ("using defaults", config.getSaveTime());
}

TEST(ConfigFileWriter, LeavesWhatIsNoRegularFileAsItIs) {
  TempFolder folder;
  const NoRegularFiles files(folder);
  const std::vector<std::string> before = folder.entries();
  for (const NoRegularFiles::Entry& entry : files.entries()) {
    if (entry.kind == nullptr) continue;  // a missing file is created
    SCOPED_TRACE(entry.path);
    struct stat old {};
    // stat() follows links, so for a link the mode and device number compared below are those of
    // what it leads to.
    stat(entry.path.c_str(), &old);
    Config config;
    ConsoleCapture console;
    EXPECT_EQ(0, config.saveFile(entry.path.c_str()));
    EXPECT_EQ(NoRegularFiles::errorLines("ERROR saving config", entry), console.stop());
    EXPECT_EQ("SAVE ERROR!!! [" + entry.path + "]", config.getStatusText());
    struct stat after {};
    stat(entry.path.c_str(), &after);
    EXPECT_EQ(old.st_mode, after.st_mode);
    EXPECT_EQ(old.st_rdev, after.st_rdev);
  }
  // Nothing may be added to the folder either, such as a temporary file from a refused save.
  EXPECT_EQ(before, folder.entries());
  struct stat null {};
  // As root, a save that renamed its file onto /dev/null would turn the device into a regular file
  // for the whole system, so it is checked once more by itself.
  stat("/dev/null", &null);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
}

TEST(ConfigFileWriter, WriteFailureReportsAndLeavesTheOldFileWhole) {
  TempFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  const std::string old = "MIDI_CHANNEL:7\n";
  configtest::writeWholeFile(path, old);
  Config config;
  ConsoleCapture console;
  // Starts at -1 so that the 0 below has to come from saveFile().
  int result = -1;
  {
    configtest::FileSizeLimit limit(100);  // the header alone is longer
    result = config.saveFile(path.c_str());
  }
  EXPECT_EQ(0, result);
  EXPECT_EQ("ERROR saving config [" + path + "] errno [27/File too large]\n", console.stop());
  EXPECT_EQ("SAVE ERROR!!! [" + path + "]", config.getStatusText());
  // The save time may change only once the file is in place; otherwise the program would show a
  // time for a save that never happened.
  EXPECT_EQ("using defaults", config.getSaveTime());
  EXPECT_EQ(old, configtest::readWholeFile(path));
  EXPECT_EQ(std::vector<std::string>{"Tramontel.cfg"}, folder.entries()) << "the temporary file is removed";
}

TEST(ConfigFileWriter, KeepsTheFilePermissions) {
  TempFolder folder;
  const std::string path = folder.file("private.cfg");
  configtest::writeWholeFile(path, "");
  // 0600 differs from what a new file gets under the usual umask, so a save that replaced the file
  // without carrying the mode over would show.
  chmod(path.c_str(), 0600);
  Config config;
  ConsoleCapture quiet;
  ASSERT_EQ(3, config.saveFile(path.c_str()));
  struct stat info {};
  stat(path.c_str(), &info);
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST(ConfigFileWriter, StatusTextHoldsALongPathWhole) {
  TempFolder folder;
  std::string path = folder.path();
  for (int level = 0; level < 3; ++level) {
    // Three names of 200 characters with their slashes add 603 characters to the path. A single
    // name has to stay below the usual limit of 255, so the length comes from several levels.
    path += "/" + std::string(200, 'd');
    mkdir(path.c_str(), 0700);
  }
  path += "/Tramontel.cfg";
  Config config;
  ConsoleCapture quiet;
  ASSERT_EQ(3, config.saveFile(path.c_str()));
  EXPECT_EQ("SAVED [" + path + "]", config.getStatusText());
  ASSERT_EQ(3, config.readFile(path.c_str()));
  EXPECT_EQ("READ [" + path + "]", config.getStatusText());
}

TEST(ConfigFilePaths, FullFilenameUseFileSaveAndLoad) {
  Config config;
  // No file has been chosen yet, so two null arguments fall back to "config.cfg" in the data
  // folder.
  EXPECT_EQ(ofToDataPath("config.cfg", false), config.getFullFilename(nullptr, nullptr));
  EXPECT_EQ(ofToDataPath("a.cfg", false), config.getFullFilename("a.cfg", nullptr));
  EXPECT_EQ("folder/a.cfg", config.getFullFilename("a.cfg", "folder/")) << "no separator is inserted";
  EXPECT_EQ("/abs/a.cfg", config.getFullFilename("/abs/a.cfg", nullptr));

  TempFolder folder;
  const std::string path = folder.file("own.cfg");
  configtest::writeWholeFile(path, "MIDI_CHANNEL:12\n");
  ConsoleCapture quiet;
  // The path is absolute, so the folder argument has no effect. The call also reads the file at
  // once: channel 12 is there without a load(), and it is taken although the limit is 10.
  EXPECT_EQ(3, config.useFile(path.c_str(), "/ignored/"));
  EXPECT_EQ(path, config.getFullFilename(nullptr, nullptr));
  EXPECT_EQ(12, config.getInt(0));
  config.set(0, 0, 13);
  EXPECT_EQ(3, config.save());
  // Set after the save, so that load() has something to undo. Getting 13 back shows that save()
  // and load() both used the file chosen above.
  config.set(0, 0, 14);
  EXPECT_EQ(3, config.load());
  EXPECT_EQ(13, config.getInt(0));
}

}  // namespace
