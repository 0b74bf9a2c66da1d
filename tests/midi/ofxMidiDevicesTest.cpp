// Several devices of one process against a fake MIDI system, round by
// round: which device reads which port, their aliases across unplugging and
// plugging in again, "*", and the console lines.
#include "FakeMidiBackend.h"
#include "RecordingListener.h"
#include "ofxMidiDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using State = ofxMidiDevice::State;

const std::string kKontrolA = "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0";
const std::string kKontrolB = "nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0";
const std::string kKey = "nanoKEY2:nanoKEY2 KEYBOARD 28:0";
const std::string kThrough = "Midi Through:Midi Through Port-0 14:0";
const std::string kPad = "MPD218:MPD218 MIDI 1 32:0";

// One MIDI system seen by every device's backend: the test changes the
// sources of all at once.
struct System {
  std::vector<FakeMidiBackend::Source> sources;
  std::vector<FakeMidiBackend*> fakes;  // the backends alive, in the order they were made

  void plug(const std::string& name, bool own = false) {
    sources.push_back({name, own});
    share();
  }
  void unplug(const std::string& name) {
    for (auto it = sources.begin(); it != sources.end(); ++it) {
      if (it->name == name) {
        sources.erase(it);
        break;
      }
    }
    share();
  }
  void share() {
    for (FakeMidiBackend* fake : fakes) fake->sources = sources;
  }
};

struct Bench {
  System system;
  RecordingListener converter;
  RecordingListener registry;
  ofxMidiDevices devices;

  Bench()
      : devices({&converter, &registry}, [this] {
          auto fake = std::make_unique<FakeMidiBackend>();
          fake->sources = system.sources;
          FakeMidiBackend* made = fake.get();
          fake->onDestroyed = [this, made] {
            system.fakes.erase(std::find(system.fakes.begin(), system.fakes.end(), made));
          };
          system.fakes.push_back(made);
          return std::unique_ptr<ofxMidiBackend>(std::move(fake));
        }) {}

  std::string open(const std::string& setting) {
    testing::internal::CaptureStdout();
    devices.open(setting);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string round() {
    testing::internal::CaptureStdout();
    devices.runRound();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // "alias@port" of each device in order; "-" for one that reads nothing.
  std::vector<std::string> inUse() const {
    std::vector<std::string> shown;
    for (const ofxMidiDevice::Status& status : devices.statuses()) {
      shown.push_back(status.state == State::inUse ? status.alias + "@" + status.portName : "-");
    }
    return shown;
  }
};

std::string opened(const std::string& port, int number, const std::string& alias) {
  return "ofxMidiIn: Best device : [" + port + "] port " + std::to_string(number) +
         "\nofxMidiIn: MIDI device [" + port + "] opened (alias " + alias + ")\n";
}

std::string gone(const std::string& port, const std::string& alias) {
  return "ofxMidiIn: MIDI device [" + port + "] (alias " + alias + ") is gone; waiting for it to come back\n";
}

TEST(ofxMidiDevices, SettingItems) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"nanoKONTROL2", {"nanoKONTROL2"}},
      {" nanoKONTROL2 , nanoKEY2 ", {"nanoKONTROL2", "nanoKEY2"}},
      {"a,,b,", {"a", "b"}},
      {" , ", {}},
      {"*", {"*"}},
      {"pad, *", {"pad", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ofxMidiDevices::itemsOf(c.first), c.second);
  }
  EXPECT_FALSE(ofxMidiDevices::namesSeveral(""));
  EXPECT_FALSE(ofxMidiDevices::namesSeveral("nanoKONTROL2"));
  EXPECT_FALSE(ofxMidiDevices::namesSeveral("nanoKONTROL2,"));
  EXPECT_TRUE(ofxMidiDevices::namesSeveral("*"));
  EXPECT_TRUE(ofxMidiDevices::namesSeveral("a,b"));
}

TEST(ofxMidiDevices, OneNameIsOneDeviceAsEver) {
  Bench bench;
  bench.system.sources = {{kThrough}, {kKey}, {kKontrolA}};
  // (The fake's start prints none of the start-up lines.)
  EXPECT_EQ(bench.open("nanokey"), "");
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey}));
  EXPECT_FALSE(bench.devices.several());
  // A better port for no name: it switches, as a single device does.
  bench.devices.setWanted("");
  EXPECT_EQ(bench.round(), "ofxMidiIn: Best device : [" + kKontrolA + "] port 2\nofxMidiIn: MIDI device [" +
                               kKontrolA + "] opened\n");
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA}));
  EXPECT_EQ(bench.system.fakes.size(), 1u);
}

TEST(ofxMidiDevices, EachNameTakesItsOwnPortAndWaitsForIt) {
  Bench bench;
  bench.system.sources = {{kThrough}, {kKontrolA}};
  const std::string console = bench.open("nanoKEY2, nanoKONTROL2");
  EXPECT_EQ(console, "ofxMidiIn: no MIDI input matches [nanoKEY2] of MIDI_DEVICE yet; waiting for it\n" +
                         opened(kKontrolA, 1, "nanokontrol2"));
  EXPECT_TRUE(bench.devices.several());
  // The first name does not fall back on another port.
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"-", "nanokontrol2@" + kKontrolA}));
  bench.system.plug(kKey);
  EXPECT_EQ(bench.round(), opened(kKey, 2, "nanokey2"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey, "nanokontrol2@" + kKontrolA}));

  // Every message reaches both listeners with its device's alias.
  for (FakeMidiBackend* fake : bench.system.fakes) {
    ofxMidiEventArgs args;
    fake->inputListeners.at(0)->newMidiMessage(args);
  }
  EXPECT_EQ(bench.converter.aliases(), (std::vector<std::string>{"nanokey2", "nanokontrol2"}));
  EXPECT_EQ(bench.registry.aliases(), (std::vector<std::string>{"nanokey2", "nanokontrol2"}));

  // Gone and back: the same device, the same alias.
  bench.system.unplug(kKontrolA);
  EXPECT_EQ(bench.round(), gone(kKontrolA, "nanokontrol2"));
  bench.system.plug(kKontrolA);
  EXPECT_EQ(bench.round(), opened(kKontrolA, 2, "nanokontrol2"));
}

TEST(ofxMidiDevices, IdenticalControllersKeepTheirAliasesAcrossReplugging) {
  Bench bench;
  bench.system.sources = {{kKontrolA}, {kKontrolB}};
  EXPECT_EQ(bench.open("nanoKONTROL2,nanoKONTROL2"),
            opened(kKontrolA, 0, "nanokontrol2") + opened(kKontrolB, 1, "nanokontrol2_2"));
  // The first one leaves and comes back under a new client number: the
  // second keeps its alias, the first gets its own back.
  bench.system.unplug(kKontrolA);
  EXPECT_EQ(bench.round(), gone(kKontrolA, "nanokontrol2"));
  const std::string kontrolC = "nanoKONTROL2:nanoKONTROL2 MIDI 1 36:0";
  bench.system.plug(kontrolC);
  EXPECT_EQ(bench.round(), opened(kontrolC, 1, "nanokontrol2"));
  EXPECT_EQ(bench.inUse(),
            (std::vector<std::string>{"nanokontrol2@" + kontrolC, "nanokontrol2_2@" + kKontrolB}));
  // No port is read twice: a third one of the same name waits.
  bench.system.unplug(kKontrolB);
  bench.round();
  bench.system.plug(kKontrolB);
  bench.round();
  EXPECT_EQ(bench.inUse(),
            (std::vector<std::string>{"nanokontrol2@" + kontrolC, "nanokontrol2_2@" + kKontrolB}));
}

TEST(ofxMidiDevices, EverySourceTakesEachRealControllerAsItComes) {
  Bench bench;
  bench.system.sources = {{kThrough}, {kKontrolA}, {"own:port", true}, {kKey}};
  const std::string console = bench.open("*");
  EXPECT_EQ(console, opened(kKontrolA, 1, "nanokontrol2") + opened(kKey, 3, "nanokey2"));
  // The two, and one waiting for the next controller.
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA, "nanokey2@" + kKey, "-"}));
  bench.system.plug(kPad);
  EXPECT_EQ(bench.round(), opened(kPad, 4, "mpd218"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA, "nanokey2@" + kKey,
                                                     "mpd218@" + kPad, "-"}));
  // One leaves: its device waits; there is then one waiting too many.
  bench.system.unplug(kKey);
  EXPECT_EQ(bench.round(), gone(kKey, "nanokey2"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA, "-", "mpd218@" + kPad}));
  bench.system.plug(kKey);
  EXPECT_EQ(bench.round(), opened(kKey, 4, "nanokey2"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA, "nanokey2@" + kKey,
                                                     "mpd218@" + kPad, "-"}));
}

TEST(ofxMidiDevices, NamesThenEverySource) {
  Bench bench;
  bench.system.sources = {{kPad}, {kKontrolA}};
  bench.open("nanoKONTROL2, *");
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA, "mpd218@" + kPad, "-"}));
}

TEST(ofxMidiDevices, ChangedSettingMakesTheDevicesAnew) {
  Bench bench;
  bench.system.sources = {{kKontrolA}, {kKey}};
  bench.open("nanoKONTROL2");
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokontrol2@" + kKontrolA}));
  testing::internal::CaptureStdout();
  bench.devices.setWanted("nanoKEY2, nanoKONTROL2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            opened(kKey, 1, "nanokey2") + opened(kKontrolA, 0, "nanokontrol2"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey, "nanokontrol2@" + kKontrolA}));
  bench.devices.setWanted("nanoKEY2");
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey}));
}

TEST(ofxMidiDevices, AnEditLeavesTheDevicesTheNewValueStillTakes) {
  Bench bench;
  bench.system.sources = {{kKontrolA}, {kKey}};
  bench.open("*");
  // Those of the two devices in use (the third one waits).
  const std::vector<const FakeMidiBackend*> fakes(bench.system.fakes.begin(), bench.system.fakes.begin() + 2);
  const auto attempts = [&] {
    std::size_t all = 0;
    for (const FakeMidiBackend* fake : bench.system.fakes) all += fake->openAttempts.size();
    return all;
  };
  EXPECT_EQ(attempts(), 2u);
  // Each edit still takes both controllers: nothing closes or opens, and the
  // devices keep their ports through the rounds that follow.
  for (const std::string setting : {"nanoKEY2, *", " nanoKEY2 ,*", "*, nanoKONTROL2", "nanoKEY2, nanoKONTROL2"}) {
    SCOPED_TRACE(setting);
    testing::internal::CaptureStdout();
    bench.devices.setWanted(setting);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bench.round(), "");
    EXPECT_EQ(attempts(), 2u);
    for (const FakeMidiBackend* fake : fakes) {
      EXPECT_NE(std::find(bench.system.fakes.begin(), bench.system.fakes.end(), fake), bench.system.fakes.end());
    }
  }
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey, "nanokontrol2@" + kKontrolA}));
  // Only what the new value no longer takes closes; only a new name opens.
  bench.system.plug(kPad);
  testing::internal::CaptureStdout();
  bench.devices.setWanted("nanoKEY2, MPD");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), opened(kPad, 2, "mpd218"));
  EXPECT_EQ(bench.inUse(), (std::vector<std::string>{"nanokey2@" + kKey, "mpd218@" + kPad}));
  EXPECT_EQ(attempts(), 2u);  // the kontrol's backend went with it
}

TEST(ofxMidiDevices, ListingShowsWhatEachDeviceWouldRead) {
  ofxMidiBackend::Sources sources;
  sources.api = RtMidi::LINUX_ALSA;
  for (const std::string& name : {kThrough, kKontrolA, kKey, kKontrolB, std::string("own:port 40:0")}) {
    sources.names.push_back(name);
    sources.own.push_back(name == "own:port 40:0");
  }
  struct Case {
    std::string setting;
    std::vector<int> device;
    std::vector<std::string> aliases;
  };
  const std::vector<Case> cases = {
      {"", {-1, 0, -1, -1, -1}, {"", "nanokontrol2", "nanokey2", "nanokontrol2_2", ""}},
      {"nanokey", {-1, -1, 0, -1, -1}, {"", "nanokontrol2", "nanokey2", "nanokontrol2_2", ""}},
      {"nanoKONTROL2, nanoKONTROL2", {-1, 0, -1, 1, -1}, {"", "nanokontrol2", "nanokey2", "nanokontrol2_2", ""}},
      {"nanoKEY2, nanoKONTROL2, pad", {-1, 1, 0, -1, -1}, {"", "nanokontrol2", "nanokey2", "nanokontrol2_2", ""}},
      {"*", {-1, 0, 1, 2, -1}, {"", "nanokontrol2", "nanokey2", "nanokontrol2_2", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const ofxMidiDevices::PortListing listing = ofxMidiDevices::choose(sources, c.setting);
    EXPECT_EQ(listing.names, sources.names);
    EXPECT_EQ(listing.device, c.device);
    EXPECT_EQ(listing.aliases, c.aliases);
  }
}

}  // namespace
