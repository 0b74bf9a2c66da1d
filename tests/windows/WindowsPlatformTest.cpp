// The Windows side of the platform layer, under wine: the settings file's
// safe save and reading, its watcher, the user's folders, the program's own
// folder, and the sending socket.
#include "TramontelUserFolders.h"
#include "ofUtils.h"
#include "ofWin32.h"
#include "ofxConfigFile.h"
#include "ofxConfigFileWatcher.h"
#include "ofxOscNetwork.h"
#include "ofxOscUdpSocket.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A new empty folder under the temporary folder, removed with what it holds.
class TemporaryFolder {
 public:
  // The process id keeps test programs running side by side apart, and the serial keeps folders
  // within one program apart: process 1234 makes "tramontel-test-1234-0", then
  // "tramontel-test-1234-1". The name is appended directly because GetTempPathW ends its result
  // with a separator.
  TemporaryFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static int serial = 0;
    path_ = ofWin32Path(base) + "tramontel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(serial++);
    CreateDirectoryW(ofWin32Wide(path_).c_str(), nullptr);
  }
  ~TemporaryFolder() { removeAll(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(ofWin32Wide(path_ + "/*").c_str(), &entry);
    // A folder that cannot be listed gives the same empty result as an empty one.
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      const std::string name = ofWin32Utf8(entry.cFileName);
      if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
  }

  // Deletes depth first, because RemoveDirectoryW only takes an empty folder. Static, so that a
  // test can also remove a folder inside its own one.
  static void removeAll(const std::string& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(ofWin32Wide(path + "/*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = ofWin32Utf8(entry.cFileName);
        // In a do loop, continue goes to the condition, so FindNextFileW still moves on. Without
        // this check the recursion would re-enter the same folder through "." and climb into the
        // parent through "..".
        if (name == "." || name == "..") continue;
        const std::string inside = path + "/" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeAll(inside);
        } else {
          DeleteFileW(ofWin32Wide(inside).c_str());
        }
      } while (FindNextFileW(search, &entry));
      // Closed before the folder is removed, since an open search handle keeps the folder in use.
      FindClose(search);
    }
    RemoveDirectoryW(ofWin32Wide(path).c_str());
  }

 private:
  std::string path_;
};

// Writes through the Windows API rather than ofxConfigFile, so to the objects under test it is a
// change from outside. ASSERT_NE needs a function returning void, and on failure it leaves this
// helper only, not the test that called it.
void writeFile(const std::string& path, const std::string& text) {
  const HANDLE file = CreateFileW(ofWin32Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Reads with an ofxConfigFile of its own, so the state that a test's own object keeps for
// changedSinceLastUse is not touched. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string readFile(const std::string& path) {
  ofxConfigFile file;
  std::string text;
  const ofxConfigFile::Result result = file.readText(path, text);
  EXPECT_TRUE(result.ok()) << path << " errno " << result.error;
  return text;
}

// --- the settings file -----------------------------------------------------

TEST(WindowsConfigFile, SavesANewFileAndReplacesAnOldOneLeavingNoTemporaries) {
  TemporaryFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  ofxConfigFile file;
  ASSERT_TRUE(file.writeText(path, "MIDI_CHANNEL:1\n").ok());
  EXPECT_EQ(readFile(path), "MIDI_CHANNEL:1\n");
  // A shorter text over a longer one: nothing of the old is left.
  writeFile(path, "MIDI_CHANNEL:16\nOSC_PORT:9000\n");
  ASSERT_TRUE(file.writeText(path, "OSC_PORT:1\n").ok());
  EXPECT_EQ(readFile(path), "OSC_PORT:1\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Tramontel.cfg"});
}

TEST(WindowsConfigFile, ReportsWhatIsNotARegularFileOrTooLargeOrMissing) {
  TemporaryFolder folder;
  CreateDirectoryW(ofWin32Wide(folder.file("a folder")).c_str(), nullptr);
  // One byte over the limit, the smallest size that has to be refused.
  writeFile(folder.file("large"), std::string(ofxConfigFile::kMaxSize + 1, '#'));
  struct Case {
    const char* name;
    int error;
    bool tooLarge;
    bool hasKind;
  };
  const Case cases[] = {
      {"a folder", EISDIR, false, true},
      {"large", EFBIG, true, false},
      {"missing", ENOENT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ofxConfigFile file;
    // Filled beforehand, so that the last check shows a failed read empties the text instead of
    // leaving it as it was.
    std::string text = "left over";
    const ofxConfigFile::Result result = file.readText(folder.file(c.name), text);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.tooLarge, c.tooLarge);
    EXPECT_EQ(result.kind != nullptr, c.hasKind);
    EXPECT_EQ(text, "");
  }
  // Saving onto a folder fails and leaves it alone.
  ofxConfigFile file;
  EXPECT_EQ(file.writeText(folder.file("a folder"), "x\n").error, EISDIR);
}

TEST(WindowsConfigFile, ASaveRemovesTheTemporariesOfRunsThatAreGoneOnly) {
  TemporaryFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  // No process has the largest multiple of four as its id (ids are
  // multiples of four); this one is running.
  const std::string gone = "Tramontel.cfg.tmp4294967292-0";
  // The number after ".tmp" is a process id. With the id of this running test, the file could
  // belong to a save still under way, so it has to stay.
  const std::string running = "Tramontel.cfg.tmp" + std::to_string(GetCurrentProcessId()) + "-999";
  // No process id can be read from this name, so it is not taken for a temporary and has to stay
  // too.
  const std::string other = "Tramontel.cfg.tmpnotanumber";
  for (const std::string& name : {gone, running, other}) writeFile(folder.file(name), "half a save");
  ofxConfigFile file;
  ASSERT_TRUE(file.writeText(path, "OSC_PORT:1\n").ok());
  std::vector<std::string> names = folder.names();
  // FindFirstFileW promises no order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"Tramontel.cfg", running, other};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(WindowsConfigFile, TellsAChangeMadeBySomeoneElse) {
  TemporaryFolder folder;
  const std::string path = folder.file("Tramontel.cfg");
  ofxConfigFile file;
  ASSERT_TRUE(file.writeText(path, "OSC_PORT:1\n").ok());
  // The object's own save counts as a use and is not reported as a change.
  EXPECT_FALSE(file.changedSinceLastUse(path));
  // Both texts are 11 bytes long, so the file's size alone cannot give this change away.
  writeFile(path, "OSC_PORT:2\n");
  EXPECT_TRUE(file.changedSinceLastUse(path));
}

// --- the watcher -----------------------------------------------------------

bool changeWithin(ofxConfigFileWatcher& watcher, std::chrono::milliseconds limit) {
  // Polls every 20 ms and returns at the first change, so a long limit costs time only when
  // nothing comes. A true result has already taken the change from the watcher; a false one means
  // the whole limit was waited out.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (watcher.takeChange()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(WindowsConfigFileWatcher, ReportsEachWayTheFileChangesOnceItIsQuiet) {
  struct Case {
    const char* what;
    std::function<void(const TemporaryFolder&, const std::string&)> change;
  };
  const Case cases[] = {
      {"edited in place", [](const TemporaryFolder&, const std::string& path) { writeFile(path, "OSC_PORT:22\n"); }},
      {"replaced by a rename",
       [](const TemporaryFolder& folder, const std::string& path) {
         // The new text is written under another name in the same folder and then moved over the
         // settings file, so the watched name ends up on a different file.
         writeFile(folder.file("new"), "OSC_PORT:33333\n");
         MoveFileExW(ofWin32Wide(folder.file("new")).c_str(), ofWin32Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
       }},
      {"deleted", [](const TemporaryFolder&, const std::string& path) { DeleteFileW(ofWin32Wide(path).c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const std::string path = folder.file("Tramontel.cfg");
    writeFile(path, "OSC_PORT:1\n");
    ofxConfigFileWatcher watcher(100ms);
    ASSERT_TRUE(watcher.start(path));
    // Another file of the folder is no change of this one.
    writeFile(folder.file("other.txt"), "x");
    // Waits five times the 100 ms given to the watcher, long enough for a wrongly noticed change
    // to show. It also shows that starting on an existing file reports nothing.
    EXPECT_FALSE(changeWithin(watcher, 500ms));
    c.change(folder, path);
    EXPECT_TRUE(changeWithin(watcher, 5s));
    // changeWithin took the change, so nothing may be left: creating, truncating and writing a
    // file are several steps but have to arrive as one report.
    EXPECT_FALSE(watcher.takeChange());
    watcher.stop();
  }
}

TEST(WindowsConfigFileWatcher, FollowsTheFileWhileItsFolderIsMadeAgain) {
  TemporaryFolder folder;
  const std::string inner = folder.file("settings");
  const std::string path = inner + "/Tramontel.cfg";
  // Declared after the folder and so destroyed before it: the watcher has ended by the time the
  // folder is removed.
  ofxConfigFileWatcher watcher(100ms);
  ASSERT_TRUE(watcher.start(path));  // the folder does not exist yet
  CreateDirectoryW(ofWin32Wide(inner).c_str(), nullptr);
  writeFile(path, "OSC_PORT:1\n");
  // Each wait takes the report of its step before the next step begins, so making, removing and
  // remaking the folder are proved one by one.
  EXPECT_TRUE(changeWithin(watcher, 5s));
  TemporaryFolder::removeAll(inner);
  EXPECT_TRUE(changeWithin(watcher, 5s));
  CreateDirectoryW(ofWin32Wide(inner).c_str(), nullptr);
  writeFile(path, "OSC_PORT:2\n");
  EXPECT_TRUE(changeWithin(watcher, 5s));
}

// --- the user's folders and the program's own ------------------------------

TEST(WindowsUserFolders, TheSettingsFileIsInAppData) {
  const wchar_t* saved = _wgetenv(L"APPDATA");
  // Copied at once, because changing the environment below may invalidate the pointer from
  // _wgetenv.
  const std::wstring old = saved != nullptr ? saved : L"";
  _wputenv_s(L"APPDATA", L"C:\\Users\\someone\\AppData\\Roaming");
  // An EXPECT, so that the line restoring APPDATA is reached even when the paths differ.
  EXPECT_EQ(TramontelUserFolders::userFile(), "C:/Users/someone/AppData/Roaming/Tramontel/Tramontel.cfg");
  _wputenv_s(L"APPDATA", old.c_str());
}

TEST(WindowsUserFolders, AnswersTheFileSystemQuestions) {
  TemporaryFolder folder;
  EXPECT_TRUE(TramontelUserFolders::exists(folder.path()));
  EXPECT_FALSE(TramontelUserFolders::exists(folder.file("missing")));
  EXPECT_TRUE(TramontelUserFolders::mayWrite(folder.file("new.cfg"), folder.path()));
  EXPECT_TRUE(folder.names().empty()) << "the probe file is left behind";
  EXPECT_FALSE(TramontelUserFolders::mayWrite(folder.file("x/new.cfg"), folder.file("x")));
  // The result is 0 or an errno value. Only the last level is made: "no/such" fails with ENOENT
  // because "no" is missing.
  EXPECT_EQ(TramontelUserFolders::makeFolder(folder.file("made")), 0);
  EXPECT_EQ(TramontelUserFolders::makeFolder(folder.file("made")), EEXIST);
  EXPECT_EQ(TramontelUserFolders::makeFolder(folder.file("no/such")), ENOENT);
}

TEST(WindowsUserFolders, MakesAPathAbsoluteWithSlashes) {
  TemporaryFolder folder;
  // The current folder belongs to the whole process, and the relative path below is resolved
  // against it.
  ASSERT_TRUE(SetCurrentDirectoryW(ofWin32Wide(folder.path()).c_str()));
  EXPECT_EQ(TramontelUserFolders::absolutePath("my.cfg"), folder.path() + "/my.cfg");
  EXPECT_EQ(TramontelUserFolders::absolutePath("C:\\a\\b.cfg"), "C:/a/b.cfg");
  // Windows keeps a process's current folder in use, so it has to move away before the
  // TemporaryFolder destructor can remove it.
  SetCurrentDirectoryW(L"C:\\");
}

TEST(WindowsUtils, TheCommandLineIsReadInUtf8) {
  // ctest starts this program with an argument that the ANSI code page
  // cannot hold whole (tests/windows/CMakeLists.txt).
  char name[] = "windows_platform_tests";
  // Holds the program's name only, so the argument expected below can only come from the process's
  // real command line. The test therefore depends on being started with that argument.
  char* argv[] = {name, nullptr};
  const std::vector<std::string> arguments = ofCommandLineArguments(1, argv);
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(arguments.back(), "tramontel-\xc3\xa9\xe2\x82\xac\xe3\x83\x88");  // é, €, ト
}

TEST(WindowsUtils, TheProgramsFolderAndAbsolutePaths) {
  const std::string folder = ofExecutableFolder();
  ASSERT_FALSE(folder.empty());
  // The closing slash lets callers append a file name directly, as the exists check below does.
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.find('\\'), std::string::npos);
  EXPECT_TRUE(TramontelUserFolders::exists(folder + "windows_platform_tests.exe"));
  struct Case {
    const char* path;
    bool absolute;
  };
  // "/x" counts as absolute although it names no drive, while "C:x" does not: it is relative to
  // the current folder of drive C.
  for (const Case& c : {Case{"C:/x", true}, Case{"c:\\x", true}, Case{"/x", true}, Case{"\\\\server\\x", true},
                        Case{"x/y", false}, Case{"C:x", false}, Case{"", false}}) {
    EXPECT_EQ(ofIsAbsolutePath(c.path), c.absolute) << c.path;
  }
}

// --- the sending socket ----------------------------------------------------

TEST(WindowsUdpSocket, SendsADatagramToALoopbackReceiver) {
  // Winsock creates no socket before it is started, and the receiver here is a plain socket made
  // by the test itself.
  ofxOscNetworkStart();
  const SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(receiver, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one; getsockname then reads it back for the
  // sender. Binding before the send lets the datagram wait in the receiver's queue until recv.
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int size = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size);
  // Winsock takes this timeout as a DWORD in milliseconds. Without it, a lost datagram would leave
  // recv waiting for ever.
  const DWORD timeoutMillis = 5000;
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMillis),
             sizeof timeoutMillis);

  ofxOscUdpSocket sender;
  EXPECT_EQ(sender.send("x", 1), EBADF);
  // The address and port are passed in host byte order, hence ntohs here and no htonl, unlike in
  // the sockaddr_in above.
  sender.connect(INADDR_LOOPBACK, ntohs(address.sin_port));
  ASSERT_TRUE(sender.isOpen());
  // 17 bytes: 8 for the padded "/midi", 4 for ",iif", 4 zeros and the literal's own terminator.
  // The zeros inside are why sizeof gives the length; strlen would stop after 5.
  const char datagram[] = "/midi\0\0\0,iif\0\0\0\0";
  EXPECT_EQ(sender.send(datagram, sizeof datagram), 0);
  // Larger than the datagram, so a result of 17 means it arrived whole and not cut to the buffer.
  char received[64];
  EXPECT_EQ(recv(receiver, received, sizeof received, 0), static_cast<int>(sizeof datagram));
  sender.close();
  EXPECT_FALSE(sender.isOpen());
  // A closed socket answers as one never connected does, with EBADF.
  EXPECT_EQ(sender.send("x", 1), EBADF);
  closesocket(receiver);
}

}  // namespace
