#include "ofAppRunner.h"
#include "ofUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace {

std::string currentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) + "/" : "";
}

}  // namespace

TEST(ofToDataPath, AppliesTheRootRules) {
  ofSetDataPathRoot("../Resources/");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Tramontel.cfg", "../Resources/Tramontel.cfg"},
      {"frabk.ttf", "../Resources/frabk.ttf"},
      {"../Resources/Tramontel.cfg", "../Resources/Tramontel.cfg"},  // already rooted
      {"/etc/tramontel.cfg", "/etc/tramontel.cfg"},                  // absolute
      {"sub/file.txt", "../Resources/sub/file.txt"},
      {"", "../Resources/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ofToDataPath(c.name, false), c.expected) << "name: " << c.name;
    // A second pass leaves a data path unchanged.
    EXPECT_EQ(ofToDataPath(ofToDataPath(c.name, false), false), c.expected) << "name: " << c.name;
  }
  ofSetDataPathRoot("data/");
  EXPECT_EQ(ofToDataPath("config.cfg", false), "data/config.cfg");
}

TEST(ofToDataPath, RootIsTakenFromTheExecutablesFolder) {
  ASSERT_EQ(chdir("/"), 0);
  ofSetDataPathRoot("../Resources/");
  // Setting the root makes the executable's folder the working directory, so
  // the relative data path resolves beside the executable whatever the
  // directory the program was started from.
  EXPECT_EQ(currentFolder(), ofExecutableFolder());
  EXPECT_EQ(ofToDataPath("Tramontel.cfg", true), ofExecutableFolder() + "../Resources/Tramontel.cfg");
  EXPECT_EQ(ofToDataPath("/abs/file", true), "/abs/file");
  ofSetDataPathRoot("data/");
}

TEST(ofSetFrameRate, FramePeriodIsTruncatedMilliseconds) {
  struct Case {
    int rate;
    int periodMillis;
  } cases[] = {{30, 33}, {60, 16}, {1, 1000}, {1000, 1}, {2000, 0}, {0, 0}, {-5, 0}, {7, 142}};
  for (const Case& c : cases) {
    EXPECT_EQ(ofFramePeriodMillis(c.rate), c.periodMillis) << "rate " << c.rate;
  }
}
