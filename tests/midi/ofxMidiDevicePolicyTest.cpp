// The device's policy (which port, when to switch, its status and console
// lines) against a fake MIDI system, round by round: no server, no waiting.
// The same behaviour on a real JACK server is ofxMidiDeviceJackTest's.
#include "FakeMidiBackend.h"
#include "RecordingListener.h"
#include "ofxMidiDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using State = ofxMidiDevice::State;

// Kept apart from foundAndOpened because this line comes out before the opening is tried: a port
// that is then refused or has moved leaves it without the "opened" line.
const std::string kBest = "ofxMidiIn: Best device : [";

// A port name that would end its line and forge another one, and how the
// console shows it.
const std::string kForgedName = "KBD\nofxMidiIn: MIDI device [X] opened\x1b[2J";
// The newline becomes a backslash and an n, the escape byte the four characters \x1b; the rest
// stays as it is, so the name can't leave its line.
const std::string kForgedShown = "KBD\\nofxMidiIn: MIDI device [X] opened\\x1b[2J";

// The port is given as the console shows it, so a name with control characters must be passed
// already escaped. The number is the zero-based place in the fake's source list: KBD behind "Midi
// Through Port-0" is port 1.
std::string foundAndOpened(const std::string& port, int number) {
  return kBest + port + "] port " + std::to_string(number) + "\n" + "ofxMidiIn: MIDI device [" +
         port + "] opened\n";
}

// Takes the shown form of the name too. In a round that loses one port and opens another, this
// line comes first.
std::string goneLine(const std::string& port) {
  return "ofxMidiIn: MIDI device [" + port + "] is gone; waiting for it to come back\n";
}

// A device on a fake system; `fake` stays the device's, reachable from here.
struct Bench {
  RecordingListener converter;
  RecordingListener registry;
  // Not owned: it points into the backend held by the device, so it is good only as long as the
  // device lives.
  FakeMidiBackend* fake;
  // Declared after the two listeners, so it is destroyed before them and never outlives what it
  // delivers to.
  std::unique_ptr<ofxMidiDevice> device;

  // The raw pointer has to be taken before the move, which leaves the local pointer empty. The
  // converter goes in at construction and the registry is added after it.
  explicit Bench(bool announcesHotPlug = true) {
    auto backend = std::make_unique<FakeMidiBackend>();
    fake = backend.get();
    device = std::make_unique<ofxMidiDevice>(converter, announcesHotPlug, std::move(backend));
    device->addListener(registry);
  }

  // open() with its console output.
  std::string open(const std::string& wantedName) {
    // The flush pushes what stdio still buffers into the capture before it is read; otherwise the
    // end of the output could be missed.
    testing::internal::CaptureStdout();
    device->open(wantedName);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // One round with its console output.
  std::string round() {
    testing::internal::CaptureStdout();
    // Called directly on the test's own thread, so a test decides when a round happens and can
    // check its result as soon as it returns.
    device->runRound();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // Reads the status once, so state and name come from the same snapshot. When the state is gone,
  // the name is still that of the lost port while the fake must have no input open.
  void expectStatus(State state, const std::string& portName) {
    const ofxMidiDevice::Status status = device->status();
    EXPECT_EQ(status.state, state);
    EXPECT_EQ(status.portName, portName);
    // The fake's open input is the one the status names.
    EXPECT_EQ(fake->openSource, state == State::inUse ? portName : std::string());
  }
};

// One round after `change`, and what it must lead to.
struct Step {
  // Runs just before the round. It gets the device as well as the fake, because a step may change
  // the wanted name instead of the system.
  std::function<void(FakeMidiBackend&, ofxMidiDevice&)> change;
  State state;
  // For gone this is the port that was lost; for waiting and noMidiSystem it is empty.
  std::string portName;
  // The round's whole output, compared exactly: an empty string means the round must print
  // nothing.
  std::string console;
};

// The start has a state and a port to expect but no console text, since in this table the start
// must print nothing.
struct Scenario {
  const char* name;
  std::vector<FakeMidiBackend::Source> atStart;
  std::string wantedName;
  State stateAtStart;
  std::string portAtStart;
  std::vector<Step> steps;
};

// Appends, so the new port's number is the old length of the list. This program's own ports count
// as well: behind two of them, Synth is port 2.
void plug(FakeMidiBackend& fake, const std::string& name) { fake.sources.push_back({name}); }

// Removes the first source of that name and leaves the list alone if there is none. Ports behind
// it move down by one: without nanoKEY2 at 1, Piano goes from 2 to 1. The return must follow the
// erase, which invalidates the iterator.
void unplug(FakeMidiBackend& fake, const std::string& name) {
  for (auto it = fake.sources.begin(); it != fake.sources.end(); ++it) {
    if (it->name == name) {
      fake.sources.erase(it);
      return;
    }
  }
}

// For rounds in which nothing happens: the state must hold and lines already printed must not come
// again.
const auto nothing = [](FakeMidiBackend&, ofxMidiDevice&) {};

// KBD plugged in, refusing to open: reported, not opened.
Step plugFailingKbd() {
  // The refusal is set before the port appears, so the very first attempt fails. It stays set
  // until a later step clears it. Port 0 is right only when the list was empty before.
  return {[](FakeMidiBackend& f, ofxMidiDevice&) {
            f.failing.insert("KBD");
            plug(f, "KBD");
          },
          State::waiting, "",
          kBest + "KBD] port 0\n"
                  "ofxMidiIn: MIDI device [KBD] could not be opened: fake: cannot connect\n"};
}

const std::vector<Scenario>& scenarios() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<Scenario> table = {
      {"a device plugged in after the start opens",
       {},
       "",
       State::waiting,
       "",
       {
           {nothing, State::waiting, "", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, "KBD"); }, State::inUse, "KBD",
            foundAndOpened("KBD", 0)},
       }},
      {"unplugged, the device is gone until it is back; then it reopens",
       {{"Midi Through Port-0"}, {"KBD"}},
       "",
       State::inUse,
       "KBD",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) { unplug(f, "KBD"); }, State::gone, "KBD",
            goneLine("KBD")},
           {nothing, State::gone, "KBD", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, "KBD"); }, State::inUse, "KBD",
            foundAndOpened("KBD", 1)},
           {nothing, State::inUse, "KBD", ""},
       }},
      {"back under the same name between two rounds: closed and opened anew",
       {{"KBD"}},
       "",
       State::inUse,
       "KBD",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) { f.connectionLost = true; }, State::inUse, "KBD",
            goneLine("KBD") + foundAndOpened("KBD", 0)},
           {nothing, State::inUse, "KBD", ""},
       }},
      {"the server stops and starts again",
       {{"KBD"}},
       "",
       State::inUse,
       "KBD",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // A stop takes both flags: goneAway ends the running connection, systemUp keeps the
              // system from answering until a later step raises it. The source list is untouched,
              // so KBD comes back as port 0.
              f.goneAway = true;
              f.systemUp = false;
            },
            State::gone, "KBD", goneLine("KBD")},
           {nothing, State::gone, "KBD", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { f.systemUp = true; }, State::inUse, "KBD",
            foundAndOpened("KBD", 0)},
       }},
      {"the server stops with no device open, then starts with one",
       {},
       "",
       State::waiting,
       "",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // The same stop as above, but no port was in use: the state is noMidiSystem instead
              // of gone, and there is no line because there is no port to name.
              f.goneAway = true;
              f.systemUp = false;
            },
            State::noMidiSystem, "", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // System and device appear together, and a single round must both find the system
              // again and open the port.
              f.systemUp = true;
              plug(f, "KBD");
            },
            State::inUse, "KBD", foundAndOpened("KBD", 0)},
       }},
      {"a preferred model replaces a real source; another real source does not",
       {{"Synth"}},
       "",
       State::inUse,
       "Synth",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, "nanoKEY2"); }, State::inUse,
            "nanoKEY2", foundAndOpened("nanoKEY2", 1)},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, "Piano"); }, State::inUse, "nanoKEY2",
            ""},
           // The port in use is unplugged: the next best one opens in the same round.
           {[](FakeMidiBackend& f, ofxMidiDevice&) { unplug(f, "nanoKEY2"); }, State::inUse,
            "Synth", goneLine("nanoKEY2") + foundAndOpened("Synth", 0)},
       }},
      {"the wanted name changes",
       {{"Synth"}, {"nanoKEY2"}},
       "",
       State::inUse,
       "nanoKEY2",
       {
           {[](FakeMidiBackend&, ofxMidiDevice& d) { d.setWantedName("SYNTH"); }, State::inUse,
            "Synth", foundAndOpened("Synth", 0)},
           {[](FakeMidiBackend&, ofxMidiDevice& d) { d.setWantedName("Launchpad"); }, State::inUse,
            "nanoKEY2",
            "ofxMidiIn: no MIDI input matches MIDI_DEVICE [Launchpad]; choosing as usual\n" +
                foundAndOpened("nanoKEY2", 1)},
           // Chosen again, the same port: nothing changes.
           {[](FakeMidiBackend&, ofxMidiDevice& d) { d.setWantedName("nano"); }, State::inUse,
            "nanoKEY2", ""},
       }},
      {"a port that fails to open is reported once and not tried while listed",
       {},
       "",
       State::waiting,
       "",
       {
           plugFailingKbd(),
           {nothing, State::waiting, "", ""},
           // Unplugged and back: tried again.
           {[](FakeMidiBackend& f, ofxMidiDevice&) { unplug(f, "KBD"); }, State::waiting, "", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // The round before this one ran without KBD in the list; that absence is what makes
              // the device try the name again.
              f.failing.clear();
              plug(f, "KBD");
            },
            State::inUse, "KBD", foundAndOpened("KBD", 0)},
       }},
      {"a new wanted name tries a refused port again",
       {},
       "",
       State::waiting,
       "",
       {
           plugFailingKbd(),
           {[](FakeMidiBackend& f, ofxMidiDevice& d) {
              // KBD stays listed all the time, so here the new wanted name alone brings the retry.
              // "kbd" matches KBD in spite of its case, so no line about a missing match appears.
              f.failing.clear();
              d.setWantedName("kbd");
            },
            State::inUse, "KBD", foundAndOpened("KBD", 0)},
       }},
      {"a port that moved between listing and opening is closed and tried next round",
       {},
       "",
       State::waiting,
       "",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // No step clears this entry, yet the next round opens the port: it spoils one
              // opening only. Unlike a refused port, a moved one is tried again while it stays
              // listed, and no failure line is printed.
              f.moving.insert("KBD");
              plug(f, "KBD");
            },
            State::waiting, "", kBest + "KBD] port 0\n"},
           {nothing, State::inUse, "KBD", foundAndOpened("KBD", 0)},
       }},
      {"a port never made sure of after opening is tried every round, never kept",
       {},
       "",
       State::waiting,
       "",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // Holds until a step clears it, so each round tries again and prints the "Best
              // device" line again. The port never counts as in use, so the status names none.
              f.neverSure.insert("KBD");
              plug(f, "KBD");
            },
            State::waiting, "", kBest + "KBD] port 0\n"},
           {nothing, State::waiting, "", kBest + "KBD] port 0\n"},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { f.neverSure.clear(); }, State::inUse, "KBD",
            foundAndOpened("KBD", 0)},
       }},
      {"back under the same name at another number: reopened at the new one",
       {{"nanoKEY2"}},
       "",
       State::inUse,
       "nanoKEY2",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // The name is in the list before and after, so the lost connection is what shows
              // that the port was away. The new list puts it at 1 instead of 0.
              f.connectionLost = true;
              f.sources = {{"Midi Through Port-0"}, {"nanoKEY2"}};
            },
            State::inUse, "nanoKEY2", goneLine("nanoKEY2") + foundAndOpened("nanoKEY2", 1)},
           // Back, but the new input cannot be made sure of: gone until it can.
           {[](FakeMidiBackend& f, ofxMidiDevice&) {
              // The same failed check as for a moved port above, but here a port had been in use:
              // the state becomes gone and keeps the name, where a device that never had a port
              // stays waiting.
              f.connectionLost = true;
              f.moving.insert("nanoKEY2");
            },
            State::gone, "nanoKEY2", goneLine("nanoKEY2") + kBest + "nanoKEY2] port 1\n"},
           {nothing, State::inUse, "nanoKEY2", foundAndOpened("nanoKEY2", 1)},
       }},
      {"a port name made to forge console lines is shown escaped",
       {},
       "",
       State::waiting,
       "",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, kForgedName); }, State::inUse,
            kForgedName, foundAndOpened(kForgedShown, 0)},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { unplug(f, kForgedName); }, State::gone,
            kForgedName, goneLine(kForgedShown)},
           {[](FakeMidiBackend&, ofxMidiDevice& d) { d.setWantedName(kForgedName); },
            State::gone, kForgedName,
            "ofxMidiIn: no MIDI input matches MIDI_DEVICE [" + kForgedShown +
                "]; choosing as usual\n"},
       }},
      {"this program's own ports are never chosen, not even by name",
       {{"nanoKONTROL2 of this program", true}},
       "program",
       State::waiting,
       "",
       {
           {[](FakeMidiBackend& f, ofxMidiDevice&) { f.sources.push_back({"KBD of this program", true}); },
            State::waiting, "", ""},
           {[](FakeMidiBackend& f, ofxMidiDevice&) { plug(f, "Synth"); }, State::inUse, "Synth",
            foundAndOpened("Synth", 2)},
       }},
  };
  return table;
}

TEST(ofxMidiDevicePolicy, FollowsTheSystemRoundByRound) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    // A fresh bench for each scenario, so flags such as failing or neverSure don't leak into the
    // next one.
    Bench bench;
    bench.fake->sources = scenario.atStart;
    // The start prints the lines of the system's own choice: the fake's are none.
    EXPECT_EQ(bench.open(scenario.wantedName), "");
    bench.expectStatus(scenario.stateAtStart, scenario.portAtStart);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      // Counted from 1: a failure in steps[0] is reported as round 1, under the scenario's name.
      SCOPED_TRACE("round " + std::to_string(i + 1));
      const Step& step = scenario.steps[i];
      // The change must come before the round, and the status is checked after it, because the
      // round is what turns the change into a new state.
      step.change(*bench.fake, *bench.device);
      EXPECT_EQ(bench.round(), step.console);
      bench.expectStatus(step.state, step.portName);
    }
  }
}

TEST(ofxMidiDevicePolicy, ServerStopClosesTheInputBeforeLeavingAndCountsStatusChanges) {
  Bench bench;
  bench.fake->sources = {{"KBD"}};
  bench.open("");
  // Taken after the start, so the changes made while opening don't matter and only the difference
  // is checked.
  const unsigned int changes = bench.device->statusChanges();
  bench.fake->goneAway = true;
  bench.fake->systemUp = false;
  bench.round();  // the fake fails the test if the input is still open on leaving
  EXPECT_EQ(bench.fake->disconnects, 1);
  EXPECT_EQ(bench.device->statusChanges(), changes + 1);  // inUse to gone
  bench.round();
  EXPECT_EQ(bench.fake->disconnects, 1);  // left once, not on every round
}

TEST(ofxMidiDevicePolicy, StartsWithoutSystemAndOpensOnceOneAnswers) {
  Bench bench;
  // Two separate flags: this one governs the start, systemUp the later rounds. Raising systemUp
  // alone is enough below. KBD is listed from the beginning but must not be opened while no system
  // answers.
  bench.fake->systemAtStart = false;
  bench.fake->systemUp = false;
  bench.fake->sources = {{"KBD"}};
  EXPECT_EQ(bench.open(""), "");
  bench.expectStatus(State::noMidiSystem, "");
  // A round that finds no system is silent, so waiting for one doesn't fill the console.
  EXPECT_EQ(bench.round(), "");
  bench.expectStatus(State::noMidiSystem, "");
  bench.fake->systemUp = true;
  EXPECT_EQ(bench.round(), foundAndOpened("KBD", 0));
  bench.expectStatus(State::inUse, "KBD");
}

// What the open input's listeners deliver of one message: to the device's
// listeners in order, each with the device's alias.
void expectDeliveredInOrder(Bench& bench, const std::string& alias) {
  // Guards the index below, and checks that a switch leaves one listener on the input rather than
  // adding a second. A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(bench.fake->inputListeners.size(), 1u);
  const std::size_t before = bench.converter.count();
  ofxMidiEventArgs args;
  args.channel = 1;
  // The count so far marks the message: the first call sends 0, the second 1, so an older event
  // can't pass for the new one.
  args.byteOne = static_cast<int>(before);
  bench.fake->inputListeners[0]->newMidiMessage(args);
  // Exactly one more, so a message delivered twice fails as well. Stopping here also keeps back()
  // from being called on an empty list.
  ASSERT_EQ(bench.converter.count(), before + 1);
  ASSERT_EQ(bench.registry.count(), before + 1);
  EXPECT_EQ(bench.converter.events().back().byteOne, static_cast<int>(before));
  EXPECT_EQ(bench.registry.events().back().byteOne, static_cast<int>(before));
  EXPECT_EQ(bench.converter.aliases().back(), alias);
  EXPECT_EQ(bench.registry.aliases().back(), alias);
}

TEST(ofxMidiDevicePolicy, InputReachesEveryListenerInOrderAndOutputOpensBesideIt) {
  Bench bench;
  bench.fake->sources = {{"KBD"}};
  bench.open("");
  // The alias expected is the port name in lower case: KBD gives "kbd", and nanoPAD below gives
  // "nanopad".
  expectDeliveredInOrder(bench, "kbd");
  EXPECT_EQ(bench.device->status().alias, "kbd");
  EXPECT_TRUE(bench.fake->outputOpen);
  plug(*bench.fake, "nanoPAD");
  bench.round();
  expectDeliveredInOrder(bench, "nanopad");
  EXPECT_TRUE(bench.fake->outputOpen);
  // Taking away nanoPAD alone leaves KBD to fall back on, so both must go, one round each, before
  // the output has no input left to stay with.
  unplug(*bench.fake, "nanoPAD");
  bench.round();
  unplug(*bench.fake, "KBD");
  bench.round();
  EXPECT_FALSE(bench.fake->outputOpen);  // closed with its input
}

TEST(ofxMidiDevicePolicy, FailuresAtStartAreReportedWithoutHotPlugLines) {
  struct Case {
    const char* name;
    // Runs after the sources are set and before open(), so the failure already meets the start.
    std::function<void(FakeMidiBackend&)> setUp;
    State state;
    std::string portName;
    std::string console;
  };
  // A failed output does not cost the input: the device is still inUse. A moved input prints
  // nothing, since it was not refused and later rounds may try it again.
  const Case cases[] = {
      {"the input fails", [](FakeMidiBackend& f) { f.failing.insert("KBD"); }, State::waiting, "",
       "ofxMidiIn: MIDI device [KBD] could not be opened: fake: cannot connect\n"},
      {"the output fails", [](FakeMidiBackend& f) { f.outputFails = true; }, State::inUse, "KBD",
       "ofxMidiOut: MIDI output port 0 could not be opened: fake: no output\n"},
      {"the input moved", [](FakeMidiBackend& f) { f.moving.insert("KBD"); }, State::waiting, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Announcing or not, the start reports its failures.
    for (const bool announces : {true, false}) {
      Bench bench(announces);
      bench.fake->sources = {{"KBD"}};
      c.setUp(*bench.fake);
      EXPECT_EQ(bench.open(""), c.console);
      bench.expectStatus(c.state, c.portName);
    }
  }
}

TEST(ofxMidiDevicePolicy, DeviceThatDoesNotAnnounceFollowsInSilence) {
  Bench bench(false);
  bench.open("");
  // The refusal comes in a round, not at the start. There a device that does not announce stays
  // silent, while at the start it would report the failure.
  bench.fake->failing.insert("Broken");
  bench.fake->sources = {{"Broken"}};
  EXPECT_EQ(bench.round(), "");
  bench.expectStatus(State::waiting, "");
  bench.fake->sources = {{"Broken"}, {"nanoPAD"}};
  EXPECT_EQ(bench.round(), "");
  bench.expectStatus(State::inUse, "nanoPAD");
  // Three things at once that would each print a line on an announcing device: a wanted name
  // without a match, a lost connection and a reopening. nanoPAD also moves from port 1 to 0.
  bench.device->setWantedName("Launchpad");
  bench.fake->sources = {{"nanoPAD"}};
  bench.fake->connectionLost = true;
  EXPECT_EQ(bench.round(), "");
  bench.expectStatus(State::inUse, "nanoPAD");
  bench.fake->sources.clear();
  EXPECT_EQ(bench.round(), "");
  bench.expectStatus(State::gone, "nanoPAD");
}

TEST(ofxMidiDevicePolicy, StatusNamesThePortOnlyOnceItsConsoleLineIsOut) {
  // Whoever sees the status inUse sees the line that announced it too: the
  // status changes after the line, so while the device is still opening it
  // does not name the port being opened yet.
  Bench bench;
  bench.fake->sources = {{"Synth"}};
  bench.open("");
  std::vector<ofxMidiDevice::Status> seen;
  // Set after the start, so that opening isn't recorded. It runs inside a round, while the output
  // is being opened, and notes the status at that moment.
  bench.fake->whileOpeningOutput = [&] { seen.push_back(bench.device->status()); };
  plug(*bench.fake, "nanoPAD");  // a switch
  EXPECT_EQ(bench.round(), foundAndOpened("nanoPAD", 1));
  unplug(*bench.fake, "nanoPAD");  // gone, then the next best one
  EXPECT_EQ(bench.round(), goneLine("nanoPAD") + foundAndOpened("Synth", 0));
  // One opening for each of the two rounds; the check also guards the indexes below.
  ASSERT_EQ(seen.size(), 2u);
  // During the switch the status still names the old port. In the second round it is already gone,
  // because the line saying so comes out before the next port is opened.
  EXPECT_EQ(seen[0].portName, "Synth");
  EXPECT_EQ(seen[1].state, State::gone);
  bench.expectStatus(State::inUse, "Synth");
}

}  // namespace

TEST(ofxMidiDevicePolicy, ReturnOutputFollowsTheControllerAndItsOwnName) {
  Bench bench;
  int openings = 0;
  // Set before the output is switched on and opened, so the first opening is counted too.
  bench.device->onReturnOutputOpened([&openings] { ++openings; });
  bench.fake->sources = {{"pad:out"}};
  // synth:in stands first, so simply taking the first output would fail. The names pad:out and
  // pad-01:in are not equal either: the match has to come from their common part.
  bench.fake->destinations = {{"synth:in"}, {"pad-01:in"}};
  // An empty name means no output is asked for, so the choice follows the controller in use.
  bench.device->setReturnOutput(true, "");
  bench.open("");
  // The controller's own input, found by its name.
  EXPECT_EQ(bench.fake->returnDestination, "pad-01:in");
  EXPECT_EQ(bench.device->returnOutputName(), "pad-01:in");
  EXPECT_EQ(openings, 1);
  // A MIDI control change on the first channel: controller 7, value 64.
  const unsigned char cc[] = {0xB0, 7, 64};
  EXPECT_TRUE(bench.device->writeToReturnOutput(cc, sizeof cc));
  ASSERT_EQ(bench.fake->returnWrites.size(), 1u);

  // Unplugged: closed, and writes are refused.
  unplug(*bench.fake, "pad:out");
  // synth:in is still there but must not stand in for the controller's own output: the return
  // output stays closed and the line says that it waits.
  bench.fake->destinations = {{"synth:in"}};
  EXPECT_EQ(bench.round(), goneLine("pad:out") +
                               "ofxMidiOut: MIDI output [pad-01:in] is closed; OSC input waits for an output\n");
  EXPECT_EQ(bench.fake->returnDestination, "");
  EXPECT_FALSE(bench.device->writeToReturnOutput(cc, sizeof cc));

  // Back: opened again, and the handler runs again (the state goes out).
  plug(*bench.fake, "pad:out");
  bench.fake->destinations = {{"synth:in"}, {"pad-01:in"}};
  EXPECT_EQ(bench.round(), foundAndOpened("pad:out", 0) + "ofxMidiOut: OSC input goes to MIDI output [pad-01:in]\n");
  EXPECT_EQ(openings, 2);

  // A broken connection under the same name is opened anew.
  bench.fake->returnLost.insert("pad-01:in");
  // Closed and reopened within one round, so the first line lacks the part about waiting for an
  // output.
  EXPECT_EQ(bench.round(), "ofxMidiOut: MIDI output [pad-01:in] is closed\n"
                           "ofxMidiOut: OSC input goes to MIDI output [pad-01:in]\n");
  EXPECT_EQ(openings, 3);

  // A wanted output name, in any case, takes another output.
  bench.device->setReturnOutput(true, "SYNTH");
  // The new wish takes effect in a round. This switch is the fourth opening, counted at the end.
  bench.round();
  EXPECT_EQ(bench.fake->returnDestination, "synth:in");

  // Off: closed, and nothing opens it again.
  bench.device->setReturnOutput(false, "");
  // The controller is still plugged in and in use here, so it is the switch alone that closes the
  // output.
  EXPECT_EQ(bench.round(), "ofxMidiOut: MIDI output [synth:in] is closed\n");
  EXPECT_EQ(bench.fake->returnDestination, "");
  bench.round();
  EXPECT_EQ(bench.fake->returnDestination, "");
  // The four are the start, the controller's return, the broken connection and the change to
  // synth:in. Closing does not run the handler.
  EXPECT_EQ(openings, 4);
}
