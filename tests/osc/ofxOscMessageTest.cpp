/*
 * Pins down how a message stores its arguments, converts them between types and reports misuse on
 * stderr. The conversion tests are tables: each row builds an argument, one getter is called with
 * stderr captured, and both the value and the exact printed text are compared. Further tests cover
 * indices without an argument, copying (also of a message into itself) and clearing. The last one
 * checks the type numbers and names of the argument classes themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ofxOscArgBlob.h"
#include "ofxOscArgFloat.h"
#include "ofxOscArgInt32.h"
#include "ofxOscArgString.h"
#include "ofxOscMessage.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Lets a table row name the getter to call, since the four getters return different types and
// cannot share one function pointer.
enum class Getter { Int32, Float, String, Blob };

// The result of one getter call as text, with what it printed.
struct Outcome {
  // Strings are put in quotes and blobs in brackets, so an empty one still shows as "" or [] and
  // cannot be mistaken for a number.
  std::string result;
  std::string printed;
};

// Makes exactly one getter call between starting and ending the capture, so `printed` holds that
// call's lines and no others. The result is cut to 63 characters, which is ample for the values in
// these tables.
Outcome callGetter(const ofxOscMessage& message, Getter getter, int index) {
  char text[64];
  CaptureStderr();
  switch (getter) {
    case Getter::Int32:
      std::snprintf(text, sizeof text, "%d", message.getArgAsInt32(index));
      break;
    case Getter::Float:
      // Nine significant digits tell any two floats apart. They also print 16777216 in full, where
      // plain %g would give 1.67772e+07.
      std::snprintf(text, sizeof text, "%.9g", message.getArgAsFloat(index));
      break;
    case Getter::String:
      std::snprintf(text, sizeof text, "\"%s\"", message.getArgAsString(index).c_str());
      break;
    case Getter::Blob: {
      // The bytes in hexadecimal between brackets.
      std::string hex = "[";
      for (unsigned char byte : message.getArgAsBlob(index)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
      }
      std::snprintf(text, sizeof text, "%s]", hex.c_str());
      break;
    }
  }
  // Fetching the text also ends the capture, which has to happen before the next CaptureStderr(),
  // as googletest allows only one at a time.
  return {text, GetCapturedStderr()};
}

// These texts are compared whole, newline included, so any rewording in the message class has to
// be repeated here. A warning accompanies a converted value, an error the fallback value: 0, an
// empty string or an empty blob.
const std::string kIntWarning = "ofxOscMessage:getArgAsInt32: warning: converting float to int32 for argument 1\n";
const std::string kIntError = "ofxOscMessage:getArgAsInt32: error: argument 1 is not a number\n";
const std::string kFloatWarning = "ofxOscMessage:getArgAsFloat: warning: converting int32 to float for argument 1\n";
const std::string kFloatError = "ofxOscMessage:getArgAsFloat: error: argument 1 is not a number\n";
const std::string kStringFromFloat =
    "ofxOscMessage:getArgAsString: warning: converting float to string for argument 1\n";
const std::string kStringFromInt =
    "ofxOscMessage:getArgAsString: warning: converting int32 to string for argument 1\n";
const std::string kStringError = "ofxOscMessage:getArgAsString: error: argument 1 is not a string\n";
const std::string kBlobError = "ofxOscMessage:getArgAsBlob: error: argument 1 is not a blob\n";

// Takes a std::string because it carries its own length, so bytes after a zero byte are kept.
void addBlob(ofxOscMessage& message, const std::string& bytes) { message.addBlobArg(bytes.data(), bytes.size()); }

// Every getter on every argument type, the argument at index 1 so that the
// index in the lines is visibly filled in.
TEST(ofxOscMessageTest, GettersConvertAndReportAsTheTableSays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // `add` is a function rather than a value so that each row can put its own type of argument into
  // a fresh message.
  struct Case {
    const char* label;
    std::function<void(ofxOscMessage&)> add;
    Getter getter;
    std::string result;
    std::string printed;
  };
  // Float to int32 truncates toward zero, clamps at both ends and turns NaN into 0; a plain cast
  // would be undefined for the values out of range. Floats just below 2^31 are 128 apart, so
  // 2147483520 is the last one that converts exactly, while 2147483648 clamps to 2147483647. In
  // the other direction 16777217, which is 2^24 + 1, has no float of its own and rounds to
  // 16777216. Text is not parsed: "12" read as a number gives 0 and an error.
  const Case cases[] = {
      {"int32 as int32", [](ofxOscMessage& m) { m.addIntArg(-7); }, Getter::Int32, "-7", ""},
      {"float as int32 truncates", [](ofxOscMessage& m) { m.addFloatArg(-2.7f); }, Getter::Int32, "-2", kIntWarning},
      {"positive float as int32", [](ofxOscMessage& m) { m.addFloatArg(2.9f); }, Getter::Int32, "2", kIntWarning},
      {"NaN as int32", [&](ofxOscMessage& m) { m.addFloatArg(nan); }, Getter::Int32, "0", kIntWarning},
      {"huge float as int32", [](ofxOscMessage& m) { m.addFloatArg(3e9f); }, Getter::Int32, "2147483647", kIntWarning},
      {"2^31 as int32", [](ofxOscMessage& m) { m.addFloatArg(2147483648.0f); }, Getter::Int32, "2147483647",
       kIntWarning},
      {"largest float below 2^31", [](ofxOscMessage& m) { m.addFloatArg(2147483520.0f); }, Getter::Int32,
       "2147483520", kIntWarning},
      {"-2^31 as int32", [](ofxOscMessage& m) { m.addFloatArg(-2147483648.0f); }, Getter::Int32, "-2147483648",
       kIntWarning},
      {"hugely negative float", [](ofxOscMessage& m) { m.addFloatArg(-3e9f); }, Getter::Int32, "-2147483648",
       kIntWarning},
      {"+inf as int32", [&](ofxOscMessage& m) { m.addFloatArg(infinity); }, Getter::Int32, "2147483647",
       kIntWarning},
      {"-inf as int32", [&](ofxOscMessage& m) { m.addFloatArg(-infinity); }, Getter::Int32, "-2147483648",
       kIntWarning},
      {"string as int32", [](ofxOscMessage& m) { m.addStringArg("12"); }, Getter::Int32, "0", kIntError},
      {"float as float", [](ofxOscMessage& m) { m.addFloatArg(0.5f); }, Getter::Float, "0.5", ""},
      {"int32 as float", [](ofxOscMessage& m) { m.addIntArg(3); }, Getter::Float, "3", kFloatWarning},
      {"int32 as float rounds", [](ofxOscMessage& m) { m.addIntArg(16777217); }, Getter::Float, "16777216",
       kFloatWarning},
      {"string as float", [](ofxOscMessage& m) { m.addStringArg("0.5"); }, Getter::Float, "0", kFloatError},
      {"string as string", [](ofxOscMessage& m) { m.addStringArg("abc"); }, Getter::String, "\"abc\"", ""},
      {"empty string", [](ofxOscMessage& m) { m.addStringArg(""); }, Getter::String, "\"\"", ""},
      {"float as string", [](ofxOscMessage& m) { m.addFloatArg(0.5f); }, Getter::String, "\"0.500000\"",
       kStringFromFloat},
      {"int32 as string", [](ofxOscMessage& m) { m.addIntArg(42); }, Getter::String, "\"42\"", kStringFromInt},
      {"blob as blob", [](ofxOscMessage& m) { addBlob(m, std::string("a\0\xff", 3)); }, Getter::Blob, "[6100ff]",
       ""},
      {"empty blob", [](ofxOscMessage& m) { m.addBlobArg(nullptr, 0); }, Getter::Blob, "[]", ""},
      {"blob as int32", [](ofxOscMessage& m) { addBlob(m, "12"); }, Getter::Int32, "0", kIntError},
      {"blob as float", [](ofxOscMessage& m) { addBlob(m, "12"); }, Getter::Float, "0", kFloatError},
      {"blob as string", [](ofxOscMessage& m) { addBlob(m, "ab"); }, Getter::String, "\"\"", kStringError},
      {"int32 as blob", [](ofxOscMessage& m) { m.addIntArg(1); }, Getter::Blob, "[]", kBlobError},
      {"float as blob", [](ofxOscMessage& m) { m.addFloatArg(1.0f); }, Getter::Blob, "[]", kBlobError},
      {"string as blob", [](ofxOscMessage& m) { m.addStringArg("ab"); }, Getter::Blob, "[]", kBlobError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ofxOscMessage message;
    // Fills index 0, so that the argument under test lands at index 1, the number the expected
    // texts contain.
    message.addIntArg(0);
    c.add(message);
    const Outcome outcome = callGetter(message, c.getter, 1);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.printed, c.printed);
  }
}

TEST(ofxOscMessageTest, FloatFormattingIsBoundedForTheLargestFloat) {
  ofxOscMessage message;
  // The largest float needs 39 digits before the point; with the point and six decimals that makes
  // 46 characters, the longest a positive float can become in this format.
  message.addFloatArg(std::numeric_limits<float>::max());
  CaptureStderr();
  EXPECT_EQ(message.getArgAsString(0), "340282346638528859811704183484516925440.000000");
  // Ends the capture and drops the conversion warning, which the table test already checks.
  GetCapturedStderr();
}

TEST(ofxOscMessageTest, IndicesWithoutArgumentPrintOnePerTypeTestThenTheError) {
  ofxOscMessage message;
  message.addIntArg(1);
  message.addFloatArg(2.0f);
  // With two arguments in the message, 2 is the first index past the end.
  const std::string out2 = "ofxOscMessage::getArgType: index 2 out of bounds\n";

  CaptureStderr();
  EXPECT_EQ(message.getArgType(2), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
  EXPECT_EQ(GetCapturedStderr(), out2);
  CaptureStderr();
  // The bare 6 pins the number behind OFXOSC_TYPE_INDEXOUTOFBOUNDS, which callers may get for a
  // negative index as well.
  EXPECT_EQ(message.getArgType(-1), 6);
  EXPECT_EQ(GetCapturedStderr(), "ofxOscMessage::getArgType: index -1 out of bounds\n");

  struct Case {
    Getter getter;
    std::string result;
    std::string printed;
  };
  // A getter prints one out-of-bounds line for each type it tests before giving up: one for blob,
  // two for int32 and float, three for string. Merging or reordering those tests in a getter
  // changes the output expected here.
  const Case cases[] = {
      {Getter::Int32, "0", out2 + out2 + "ofxOscMessage:getArgAsInt32: error: argument 2 is not a number\n"},
      {Getter::Float, "0", out2 + out2 + "ofxOscMessage:getArgAsFloat: error: argument 2 is not a number\n"},
      {Getter::String, "\"\"",
       out2 + out2 + out2 + "ofxOscMessage:getArgAsString: error: argument 2 is not a string\n"},
      {Getter::Blob, "[]", out2 + "ofxOscMessage:getArgAsBlob: error: argument 2 is not a blob\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = callGetter(message, c.getter, 2);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.printed, c.printed);
  }
}

TEST(ofxOscMessageTest, CopyAppendsDuplicatesAfterExistingArgumentsSilently) {
  ofxOscMessage source;
  source.address = "/source";
  source.remoteHost = "10.0.0.2";
  source.remotePort = 9001;
  source.addFloatArg(0.5f);
  source.addIntArg(9);
  source.addStringArg("s");

  ofxOscMessage target;
  target.address = "/target";
  // The target starts with arguments of its own, to show that copy() appends to them, although it
  // replaces the address and the sender.
  target.addIntArg(1);
  target.addStringArg("x");

  CaptureStderr();
  ofxOscMessage& returned = target.copy(source);
  // Silence means that copy() read each argument as its own type, since a getter of another type
  // would have printed a warning or an error.
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(&returned, &target);
  EXPECT_EQ(target.address, "/source");
  EXPECT_EQ(target.remoteHost, "10.0.0.2");
  EXPECT_EQ(target.remotePort, 9001);
  // Two arguments of its own plus three copied ones: the old ones stay at 0 and 1, the copies
  // follow at 2 to 4 in the source's order. The assertion ends the test here if the count is off,
  // before the indices below are used.
  ASSERT_EQ(target.getNumArgs(), 5);
  EXPECT_EQ(target.getArgAsInt32(0), 1);
  EXPECT_EQ(target.getArgAsString(1), "x");
  EXPECT_EQ(target.getArgAsFloat(2), 0.5f);
  EXPECT_EQ(target.getArgAsInt32(3), 9);
  EXPECT_EQ(target.getArgAsString(4), "s");
  // The copies are independent objects.
  source.clear();
  // Clearing the source would leave this string dangling if the two messages shared it.
  EXPECT_EQ(target.getArgAsString(4), "s");
}

TEST(ofxOscMessageTest, CopyIntoItselfDuplicatesEachArgumentOnce) {
  ofxOscMessage message;
  message.address = "/self";
  message.addIntArg(1);
  message.addStringArg("two");
  // Source and target are the same list, which grows while it is read. copy() has to settle the
  // number of arguments beforehand, as a loop checking the current count would never reach the
  // end.
  message.copy(message);
  ASSERT_EQ(message.getNumArgs(), 4);
  EXPECT_EQ(message.address, "/self");
  EXPECT_EQ(message.getArgAsInt32(2), 1);
  EXPECT_EQ(message.getArgAsString(3), "two");
}

TEST(ofxOscMessageTest, CopyDuplicatesBlobsAmongInlineAndHeapArguments) {
  // Six arguments: blobs both among the first four (kept inside the message
  // for numbers) and after them.
  ofxOscMessage source;
  // The blobs sit at indices 1, 3 and 5, so each is next to a number and the last two places are
  // past the first four.
  source.address = "/blobs";
  source.addIntArg(1);
  // The explicit length 3 keeps the leading zero byte, at which a plain C string would already
  // end.
  addBlob(source, std::string("\0\1\2", 3));
  source.addFloatArg(0.25f);
  addBlob(source, "");
  source.addIntArg(5);
  addBlob(source, "tail");

  ofxOscMessage target;
  CaptureStderr();
  target.copy(source);
  // Copying the six arguments onto themselves gives twelve, which takes the second set wholly past
  // the first four places.
  target.copy(target);
  EXPECT_EQ(GetCapturedStderr(), "");
  source.clear();
  ASSERT_EQ(target.getNumArgs(), 12);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The first round checks indices 0 to 5, the second the duplicates at 6 to 11.
    const int at = 6 * round;
    EXPECT_EQ(target.getArgAsInt32(at), 1);
    EXPECT_EQ(target.getArgAsBlob(at + 1), (std::vector<unsigned char>{0, 1, 2}));
    EXPECT_EQ(target.getArgAsFloat(at + 2), 0.25f);
    // The type is checked separately because getArgAsBlob() also returns an empty vector for an
    // argument that is not a blob.
    EXPECT_EQ(target.getArgType(at + 3), OFXOSC_TYPE_BLOB);
    EXPECT_TRUE(target.getArgAsBlob(at + 3).empty());
    EXPECT_EQ(target.getArgAsInt32(at + 4), 5);
    EXPECT_EQ(target.getArgAsBlob(at + 5), (std::vector<unsigned char>{'t', 'a', 'i', 'l'}));
  }
}

TEST(ofxOscMessageTest, ClearEmptiesAddressAndArgumentsButKeepsTheSender) {
  ofxOscMessage message;
  message.address = "/midi";
  message.remoteHost = "192.168.1.20";
  message.remotePort = 8000;
  message.addIntArg(1);
  message.addStringArg("x");
  // Only the address and the arguments go. Code that reuses a message after clear() still finds
  // the previous sender in it until the fields are set again.
  message.clear();
  EXPECT_EQ(message.address, "");
  EXPECT_EQ(message.getNumArgs(), 0);
  EXPECT_EQ(message.remoteHost, "192.168.1.20");
  EXPECT_EQ(message.remotePort, 8000);
}

TEST(ofxOscMessageTest, ArgumentClassesNameTheirTypes) {
  // The base class can be instantiated by itself and reports type 0, "none".
  const ofxOscArg none;
  const ofxOscArgInt32 int32(1);
  const ofxOscArgFloat real(1.0f);
  const ofxOscArgString text("a");
  const ofxOscArgBlob blob("b", 1);
  // The rows hold references to the base class, so the calls reach the overrides of each derived
  // class; storing the arguments by value would slice them to "none". The types are written as
  // plain numbers to pin the values 0 to 4 themselves.
  const struct {
    const ofxOscArg& argument;
    int type;
    const char* name;
  } cases[] = {{none, 0, "none"}, {int32, 1, "int32"}, {real, 2, "float"}, {text, 3, "string"}, {blob, 4, "blob"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.argument.getType(), c.type);
    EXPECT_EQ(c.argument.getTypeName(), c.name);
  }
}

}  // namespace
