// The parameter model: value and prog, the text forms of every kind,
// declaring, and the change notification.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ConfigTestSupport.h"
#include "ofxConfig.h"

namespace {

using configtest::ConsoleCapture;

// NaN never equals itself, so the tests check it through std::isnan or its text, not with
// EXPECT_EQ.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A registry that records its change notifications.
class RecordingConfig : public ofxConfig {
 public:
  // Pairs of id and channel in the order of the calls, so a test can compare both their number and
  // their sequence.
  std::vector<std::pair<int, int>> changes;
  void callbackFunc(int id, int channel) override { changes.emplace_back(id, channel); }
};

// A record of one kind whose channel 0 is in prog mode (as after a "P" line).
ofxConfigParam* progRecord(short kind, const char* name, float prog0, float prog1 = 0, float prog2 = 0) {
  auto* param = new ofxConfigParam(kind, name);
  const float progs[3] = {prog0, prog1, prog2};
  // All three channels go into prog mode, whatever the kind. Writing the fields directly skips
  // set(), so no value is derived from the progs here; setLimits() does that later.
  for (int c = 0; c < 3; ++c) {
    param->channels[c].isProg = true;
    param->channels[c].prog = progs[c];
  }
  return param;
}

// Number of id slots, as every read reports it.
int slotCount(ofxConfig& config) {
  configtest::TempFolder folder;
  const std::string empty = folder.file("empty.cfg");
  configtest::writeWholeFile(empty, "");
  ConsoleCapture quiet;
  // The result counts slots, not lines read: an empty file still gives 6 for a registry whose
  // highest id is 5.
  return config.readFile(empty.c_str());
}

struct ValueCase {
  const char* what;
  float vmin, vmax;
  float value;         // set with the numeric set
  // (value - vmin) / (vmax - vmin), so 1122 within 1000 to 5000 gives 122 / 4000 = 0.0305. Equal
  // limits would divide by zero and give 0 instead.
  float expectProg;
  int expectInt;       // getInt
  const char* expectText;  // getString, display form
};

TEST(ConfigValueProg, NumericSetDerivesProgWithoutClamping) {
  const ValueCase cases[] = {
      {"value at the lower limit", 1, 10, 1, 0.0f, 1, "1"},
      {"port default", 1000, 5000, 1122, 0.0305f, 1122, "1122"},
      {"inside the limits", 1000, 5000, 1500, 0.125f, 1500, "1500"},
      {"above the upper limit: stored unchanged", 1000, 5000, 7000, 1.5f, 7000, "7000"},
      {"below the lower limit: stored unchanged", 1000, 5000, 900, -0.025f, 900, "900"},
      {"equal limits give prog 0", 5, 5, 7, 0.0f, 7, "7"},
      {"initial limits 0 and 0", 0, 0, 3, 0.0f, 3, "3"},
      {"fraction truncated toward zero", 0, 10, 2.7f, 0.27f, 2, "2"},
      {"negative fraction truncated toward zero", 0, 10, -2.7f, -0.27f, -2, "-2"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    ofxConfig config;
    config.addInt(0, "P", 0);
    // The limits come before the value, so that it is set() that has to derive the prog.
    config.setLimits(0, c.vmin, c.vmax);
    config.set(0, 0, c.value);
    const ofxConfigChannel channel = config.getChannel(0, 0);
    // The value must come back exactly as it was set, while the prog is a quotient such as 0.27
    // that a float holds only approximately.
    EXPECT_EQ(c.value, channel.value);
    EXPECT_NEAR(c.expectProg, channel.prog, 1e-6);
    EXPECT_FALSE(channel.isProg);
    EXPECT_EQ(c.expectInt, config.getInt(0));
    EXPECT_STREQ(c.expectText, config.getString(0, false));
    EXPECT_STREQ(c.expectText, config.getString(0, true));
  }
}

TEST(ConfigValueProg, ProgTextDerivesValue) {
  ofxConfig config;
  config.addInt(0, "PORT", 1122);
  config.setLimits(0, 1000, 5000);
  // With true as the last argument the text is a prog, not a value: 1000 + 0.5 * 4000 = 3000. The
  // 1.5 below gives 7000 in the same way, without clamping.
  config.set(0, "0.5", true);
  EXPECT_EQ(3000.0f, config.getChannel(0, 0).value);
  EXPECT_EQ(0.5f, config.getChannel(0, 0).prog);
  config.set(0, "1.5", true);  // beyond 1: beyond the upper limit
  EXPECT_EQ(7000.0f, config.getChannel(0, 0).value);

  config.addInt(1, "FLAT", 4);  // limits 0 and 0: every prog gives 0
  // 0 + 0.7 * (0 - 0) = 0, so the declared 4 is lost.
  config.set(1, "0.7", true);
  EXPECT_EQ(0.0f, config.getChannel(1, 0).value);
  EXPECT_FALSE(config.getChannel(1, 0).isProg) << "only the file reader changes the prog mode";
}

TEST(ConfigValueProg, SetLimitsKeepsProgInProgModeAndValueOtherwise) {
  ofxConfig config;
  // In prog mode the prog is the fixed side and new limits move the value: 0 + 0.5 * 100 = 50. The
  // INT below is in value mode, so its 1122 stays and the prog is derived again.
  config.pushParam(0, progRecord(CFG_FLOAT, "PROG", 0.5f));
  config.setLimits(0, 0, 100);
  EXPECT_EQ(50.0f, config.getChannel(0, 0).value);
  EXPECT_EQ(0.5f, config.getChannel(0, 0).prog);

  config.addInt(1, "VALUE", 1122);
  config.setLimits(1, 1000, 5000);
  EXPECT_EQ(1122.0f, config.getChannel(1, 0).value);
  EXPECT_NEAR(0.0305, config.getChannel(1, 0).prog, 1e-6);

  config.pushParam(2, progRecord(CFG_VECTOR, "VEC", 0.5f, 0.5f, 0.5f));
  // Without a channel argument the limits reach channel 0 alone, which becomes 0.5 * 10 = 5.
  // Channel 1 has the same prog but limits 0 and 0, so its value is 0.
  config.setLimits(2, 0, 10);
  EXPECT_EQ(5.0f, config.getChannel(2, 0).value);
  EXPECT_EQ(0.0f, config.getChannel(2, 1).value) << "channels 1 and 2 keep their limits";
  EXPECT_EQ(0.0f, config.getChannel(2, 1).vmax);
}

struct TextCase {
  const char* what;
  short kind;
  // Channels a case leaves out are 0, as in any partly initialised array.
  float values[3];
  const char* raw;      // getString(id, true): the settings file's form
  const char* display;  // getString(id, false)
};

TEST(ConfigTextForms, EveryKindInFileAndDisplayForm) {
  // Expected numbers follow from the float, not from the decimal in the source: 123456789 is
  // stored as 123456792, as floats of that size lie 8 apart. 2^31 is one above the largest int and
  // so saturates. For CHAR, 1e30 first saturates to 2147483647, whose lowest byte is 0xff, and NaN
  // becomes a zero byte, which displays as an empty string.
  const TextCase cases[] = {
      {"float", CFG_FLOAT, {10}, "10.000000", "10.000000"},
      {"real is a float", CFG_REAL, {-0.25f}, "-0.250000", "-0.250000"},
      {"int", CFG_INT, {1122}, "1122", "1122"},
      {"long beyond the int range", CFG_LONG, {3e9f}, "3000000000", "3000000000"},
      {"bool 0.5", CFG_BOOL, {0.5f}, "1", "ON"},
      {"bool 0", CFG_BOOL, {0}, "0", "OFF"},
      {"char", CFG_CHAR, {65.9f}, "65", "A"},
      {"color", CFG_COLOR, {255, 255, 255}, "255,255,255", "255,255,255"},
      {"color truncated", CFG_COLOR, {1.9f, -1.9f, 0}, "1,-1,0", "1,-1,0"},
      {"vector", CFG_VECTOR, {150, 150, 0}, "150.000000,150.000000,0.000000", "150.000000,150.000000,0.000000"},
      // Texts longer than 16 characters come out whole.
      {"float 1e30", CFG_FLOAT, {1e30f}, "1000000015047466219876688855040.000000",
       "1000000015047466219876688855040.000000"},
      {"float -FLT_MAX", CFG_FLOAT, {-FLT_MAX},
       "-340282346638528859811704183484516925440.000000", "-340282346638528859811704183484516925440.000000"},
      {"vector of large values", CFG_VECTOR, {1e9f, -1e9f, 123456789.0f},
       "1000000000.000000,-1000000000.000000,123456792.000000",
       "1000000000.000000,-1000000000.000000,123456792.000000"},
      // Undefined truncations are defined: NaN gives 0, the rest saturates.
      {"int NaN", CFG_INT, {kNaN}, "0", "0"},
      {"int +inf", CFG_INT, {kInf}, "2147483647", "2147483647"},
      {"int -inf", CFG_INT, {-kInf}, "-2147483648", "-2147483648"},
      {"int 1e30", CFG_INT, {1e30f}, "2147483647", "2147483647"},
      {"int -1e30", CFG_INT, {-1e30f}, "-2147483648", "-2147483648"},
      {"int 2^31 exactly", CFG_INT, {2147483648.0f}, "2147483647", "2147483647"},
      {"long 1e30", CFG_LONG, {1e30f}, "9223372036854775807", "9223372036854775807"},
      {"long -1e30", CFG_LONG, {-1e30f}, "-9223372036854775808", "-9223372036854775808"},
      {"long NaN", CFG_LONG, {kNaN}, "0", "0"},
      {"char 1e30 saturates then wraps to a byte", CFG_CHAR, {1e30f}, "2147483647", "\xff"},
      {"char NaN", CFG_CHAR, {kNaN}, "0", ""},
      {"color NaN and infinities", CFG_COLOR, {kNaN, kInf, -kInf}, "0,2147483647,-2147483648",
       "0,2147483647,-2147483648"},
      {"bool NaN is not 0", CFG_BOOL, {kNaN}, "1", "ON"},
      {"float NaN and inf", CFG_VECTOR, {kNaN, kInf, -kInf}, "nan,inf,-inf", "nan,inf,-inf"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    ofxConfig config;
    config.pushParam(0, new ofxConfigParam(c.kind, "X"));
    // All three channels are set for every kind; kinds with one channel must show channel 0 only.
    for (int channel = 0; channel < 3; ++channel) config.set(0, channel, c.values[channel]);
    EXPECT_STREQ(c.raw, config.getString(0, true));
    EXPECT_STREQ(c.display, config.getString(0, false));
  }
}

TEST(ConfigTextForms, ProgModeWritesProgsWhateverTheKind) {
  // The P stands once, before the first prog, even when three follow. The progs keep six decimals
  // for INT and BOOL too, where a value would be written as a whole number.
  const std::pair<ofxConfigParam*, const char*> cases[] = {
      {progRecord(CFG_FLOAT, "F", 1), "P1.000000"},
      {progRecord(CFG_INT, "I", 0.25f), "P0.250000"},
      {progRecord(CFG_BOOL, "B", 1), "P1.000000"},
      {progRecord(CFG_VECTOR, "V", 0.5f, 0.5f, 0), "P0.500000,0.500000,0.000000"},
      {progRecord(CFG_COLOR, "C", 0, 0.5f, 1), "P0.000000,0.500000,1.000000"},
  };
  for (const auto& [record, expected] : cases) {
    SCOPED_TRACE(expected);
    ofxConfig config;
    // Each record is handed to one registry only, which is why the table makes a new one for every
    // case.
    config.pushParam(0, record);
    EXPECT_STREQ(expected, config.getString(0, true));
    EXPECT_STREQ(expected, config.getString(0, false));
  }
}

TEST(ConfigTextForms, StringParameterKeepsItsText) {
  ofxConfig config;
  const std::string longHost(5000, 'h');
  config.addString(1, "OSC_HOST", longHost.c_str());
  EXPECT_EQ(longHost, config.getString(1, false));
  EXPECT_EQ(longHost, config.getString(1, true));
  // A text parameter still answers getInt(), with 0 here.
  EXPECT_EQ(0, config.getInt(1));

  // A number set on a text parameter becomes text with at most six significant digits and no
  // trailing zeros, so 1000000, which needs seven, turns into 1e+06.
  const std::pair<float, const char*> numbers[] = {{1122, "1122"}, {0.5f, "0.5"}, {1000000, "1e+06"}};
  for (const auto& [number, text] : numbers) {
    config.set(1, 0, number);
    EXPECT_STREQ(text, config.getString(1, true));
  }
}

struct SplitCase {
  const char* text;
  float expected[3];
};

TEST(ConfigTextForms, ThreeChannelTextSplitsAtCommas) {
  // The first two components count only when a comma follows them: "1,2" sets 1 and drops the 2,
  // and "7" sets nothing but zeros. The third may end with the text, and anything after it is
  // ignored. Leading spaces are skipped, and a component that is no number gives 0.
  const SplitCase cases[] = {
      {"1,2,3", {1, 2, 3}},
      {"1,2", {1, 0, 0}},
      {"7", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"1,2,3,4", {1, 2, 3}},
      {" 4, x,5", {4, 0, 5}},
      {",,", {0, 0, 0}},
      // Components longer than 16 characters are read whole.
      {"123456789012345678,0.0000000000000001,-1e30", {123456789012345678.0f, 1e-16f, -1e30f}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    ofxConfig config;
    config.pushParam(0, new ofxConfigParam(CFG_VECTOR, "V"));
    config.set(0, c.text, false);
    for (int channel = 0; channel < 3; ++channel) {
      // Exact comparison shows that no component is cut: the first 16 characters of
      // 0.0000000000000001 would read as 0, and those of the 18-digit number would be a hundred
      // times too small.
      EXPECT_EQ(c.expected[channel], config.getChannel(0, channel).value) << "channel " << channel;
    }
  }
}

TEST(ConfigTextForms, ThreeChannelProgTextSetsEachProg) {
  ofxConfig config;
  config.pushParam(0, new ofxConfigParam(CFG_COLOR, "C"));
  // Only channel 0 gets limits, so 0.5 becomes 50 there, while the 0.25 of channel 1 is kept as a
  // prog and yields the value 0.
  config.setLimits(0, 0, 100);
  config.set(0, "0.5,0.25,1", true);
  EXPECT_EQ(50.0f, config.getChannel(0, 0).value);
  EXPECT_EQ(0.25f, config.getChannel(0, 1).prog);
  EXPECT_EQ(0.0f, config.getChannel(0, 1).value) << "limits 0 and 0";
  EXPECT_EQ(1.0f, config.getChannel(0, 2).prog);
}

TEST(ConfigTextForms, NumbersBeyondTheFloatRangeBecomeInfinities) {
  ofxConfig config;
  config.pushParam(0, new ofxConfigParam(CFG_FLOAT, "F"));
  // The largest float is about 3.4e38. 1e39 and -1e300 would both fit a double, so it is the step
  // to float that makes them infinite.
  config.set(0, "1e39", false);
  EXPECT_EQ(kInf, config.getChannel(0, 0).value);
  config.set(0, "-1e300", false);
  EXPECT_EQ(-kInf, config.getChannel(0, 0).value);
  config.set(0, "nan", false);
  EXPECT_TRUE(std::isnan(config.getChannel(0, 0).value));
  EXPECT_EQ(0, config.getInt(0));
  // Text without a number sets 0 rather than leaving the previous value, which is NaN at this
  // point.
  config.set(0, "no number", false);
  EXPECT_EQ(0.0f, config.getChannel(0, 0).value);
}

TEST(ConfigDeclaring, RedeclaringAnIdReplacesTheRecord) {
  ofxConfig config;
  config.addInt(0, "MIDI_CHANNEL", 1);
  config.setLimits(0, 1, 10);
  // Nothing of the old record survives, neither its limits 1 and 10 nor, in the addString() below,
  // its kind. The slot is used again, so the count stays 1.
  config.addInt(0, "OTHER", 5);
  EXPECT_EQ(1, slotCount(config));
  EXPECT_EQ(5, config.getInt(0));
  EXPECT_EQ(0.0f, config.getChannel(0, 0).vmax) << "a fresh record with fresh limits";
  config.addString(0, "TEXT", "abc");
  EXPECT_STREQ("abc", config.getString(0, false));
  EXPECT_EQ(1, slotCount(config));
}

TEST(ConfigDeclaring, PushParamGrowsTheListWithEmptySlots) {
  configtest::TempFolder folder;
  ofxConfig config;
  EXPECT_EQ(0, slotCount(config));
  // Id 5 needs slots 0 to 5, hence 6. Filling slot 2 afterwards adds none.
  config.pushParam(5, new ofxConfigParam(CFG_INT, "FIVE"));
  EXPECT_EQ(6, slotCount(config));
  config.addInt(2, "TWO", 2);
  EXPECT_EQ(6, slotCount(config));
  config.pushParam(32767, new ofxConfigParam(CFG_INT, "LAST"));
  EXPECT_EQ(32768, slotCount(config));

  // Empty slots are skipped everywhere: by the writer and by MIDI control.
  ConsoleCapture console;
  // The result counts the empty slots too, although only three of the 32768 hold a parameter.
  EXPECT_EQ(32768, config.saveFile(folder.file("slots.cfg").c_str()));
  config.parseMidiMessage(1, 3, 0.5f);
  console.stop();
  const std::string file = configtest::readWholeFile(folder.file("slots.cfg"));
  // The lines come in order of id, not of declaration, and the empty slots between them leave no
  // blank lines.
  EXPECT_NE(std::string::npos, file.find("\nTWO:2\nFIVE:0\nLAST:0\n"));
}

TEST(ConfigChangeNotification, RunsOncePerChangedChannelWhileEnabled) {
  RecordingConfig config;
  config.addInt(0, "INT", 1);  // callbacks still off
  config.pushParam(1, new ofxConfigParam(CFG_VECTOR, "VEC"));
  config.addString(2, "TEXT", "a");
  EXPECT_TRUE(config.changes.empty());

  // Switching callbacks on does not replay the earlier declarations; only calls from here on are
  // recorded.
  config.callbacksEnabled = true;
  config.set(0, 0, 3);
  config.set(0, "4", false);
  // Prog text changes both prog and value of the channel but gives one notification.
  config.set(0, "0.5", true);
  config.set(1, "1,2,3", false);
  config.set(1, "0.1,0.2,0.3", true);
  config.set(2, "text changes notify nobody", false);
  config.set(2, 0, 7);  // a number on a text parameter does
  // Three calls on the INT give one entry each, two three-part texts on the VECTOR give three each
  // in channel order, and the number on the text parameter gives the tenth.
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1},
                                                     {1, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
  EXPECT_EQ(expected, config.changes);
}

TEST(ConfigUnknownKind, ReportedAndLeftAlone) {
  RecordingConfig config;
  config.callbacksEnabled = true;
  config.pushParam(3, new ofxConfigParam(42, "ODD"));
  ConsoleCapture console;
  // The message shows the rejected number as an int, so 7.9 appears as 7 and the NaN below as 0.
  config.set(3, 0, 7.9f);
  config.set(3, 0, kNaN);
  // Runs before console.stop(), because getString() prints the third expected line. It still
  // returns text, made from the untouched value 0.
  const std::string display = config.getString(3, false);
  EXPECT_EQ(
      "Config.set(int) ERROR invalid id[3] type[42] val[7]\n"
      "Config.set(int) ERROR invalid id[3] type[42] val[0]\n"
      "Config.get(int) ERROR invalid id[3] type[42]\n",
      console.stop());
  EXPECT_EQ("0.000000", display);
  // A rejected set() neither stores the number nor notifies, even with callbacks enabled.
  EXPECT_EQ(0.0f, config.getChannel(3, 0).value);
  EXPECT_TRUE(config.changes.empty());
}

}  // namespace
