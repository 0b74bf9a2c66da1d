// A user's MIDI device as it comes and goes: controllers plugged in and out,
// the JACK server stopped and started again, the wanted name changed, all on
// a private JACK server with python-rtmidi sources.
#include "JackTestServer.h"
#include "RecordingListener.h"
#include "VirtualMidiSource.h"
#include "ofxMidiDevice.h"
#include "ofxMidiIn.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using State = ofxMidiDevice::State;
using Clock = std::chrono::steady_clock;

// Waits until the device reports `state` on `portName`; false after
// `timeout`.
bool waitForStatus(const ofxMidiDevice& device, State state, const std::string& portName,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ofxMidiDevice::Status status = device.status();
    if (status.state == state && status.portName == portName) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int countLinesContaining(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
  return count;
}

// Sends one control change from `source` and waits until the listener has
// it; true when it arrived.
// A message sent in the very cycle in which JACK puts a new connection in
// place can be lost (seen under ThreadSanitizer on a loaded machine, right
// after a device opened): it is sent again, up to ten times a second apart.
bool deliversFrom(VirtualMidiSource& source, RecordingListener& listener, unsigned char control) {
  const std::size_t before = listener.count();
  for (int attempt = 0; attempt < 10; ++attempt) {
    source.send({{0xB0, control, 1}});
    if (listener.waitForCount(before + 1, 1)) break;
  }
  if (listener.count() <= before) return false;
  return listener.rawMessages()[before] == std::vector<unsigned char>{0xB0, control, 1};
}

class DeviceOnJack : public testing::Test {
 protected:
  // A first input of the process says here, not in a test's console, which
  // MIDI systems this machine cannot use.
  DeviceOnJack() { ofxMidiIn firstOfTheProcess; }

  JackTestServer server;       // first in, last out
  RecordingListener listener;  // outlives every device of a test
};

// Nothing on the server reads MIDI: there is no output to open, and none is
// tried (under JACK an output was refused with "No ports available!" at
// every start while the controller worked).
TEST_F(DeviceOnJack, OpensTheChosenDeviceWithoutARefusalFromAnOutput) {
  VirtualMidiSource through("Midi Through Port-0");
  VirtualMidiSource kontrol("nanoKONTROL2");
  ofxMidiDevice device(listener, true);
  EXPECT_EQ(device.status().state, State::notOpened);

  testing::internal::CaptureStdout();
  device.open("");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ofxMidiIn: Best device : [" + kontrol.portName() + "] port 1\n");
  EXPECT_EQ(device.status().state, State::inUse);
  EXPECT_EQ(device.status().portName, kontrol.portName());
  kontrol.waitUntilConnected(1);
  EXPECT_TRUE(deliversFrom(kontrol, listener, 7));
}

// The server's connections as jack_lsp -c prints them.
std::string jackConnections() {
  std::string text;
  if (FILE* lsp = popen("jack_lsp -c 2>/dev/null", "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, lsp)) > 0;) {
      text.append(buffer, got);
    }
    pclose(lsp);
  }
  return text;
}

// Under JACK the program opens no output of the MIDI library: the same
// number as the device's source names some other program's input, and that
// library's JACK output crashed the program when it was destroyed while its
// client ran. Each input has exactly one connection: its source.
TEST_F(DeviceOnJack, ConnectsEachInputToItsSourceOnly) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  ofxMidiDevice registry(listener, false);
  registry.open("");
  kontrol.waitUntilConnected(1);
  ofxMidiDevice converter(listener, true);
  testing::internal::CaptureStdout();
  converter.open("");
  std::fflush(stdout);
  // No "No ports available!" from an output that has nowhere to go.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ofxMidiIn: Best device : [" + kontrol.portName() + "] port 0\n");
  kontrol.waitUntilConnected(2);
  EXPECT_EQ(converter.status().state, State::inUse);
  EXPECT_TRUE(deliversFrom(kontrol, listener, 9));

  const std::string connections = jackConnections();
  std::istringstream lines(connections);
  int inputs = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ' ') continue;
    if (line.find(":RtMidi Input") != std::string::npos) ++inputs;
  }
  EXPECT_EQ(inputs, 2) << connections;
  EXPECT_EQ(countLinesContaining(connections, "   " + kontrol.portName()), 2) << connections;
  EXPECT_EQ(countLinesContaining(connections, "   "), 4) << connections;  // each both ways
  EXPECT_EQ(countLinesContaining(connections, "RtMidi Output Client"), 0) << connections;
}

TEST_F(DeviceOnJack, OpensAControllerPluggedInAfterStartWithinTwoSeconds) {
  ofxMidiDevice device(listener, true);
  testing::internal::CaptureStdout();
  device.open("");
  EXPECT_EQ(device.status().state, State::waiting);

  VirtualMidiSource kontrol("nanoKONTROL2");  // returns once its port is listed
  const bool opened = waitForStatus(device, State::inUse, kontrol.portName(), std::chrono::seconds(2));
  std::fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << console;
  EXPECT_EQ(console, "ofxMidiIn: 0 ports available \nofxMidiIn: no MIDI device yet\n"
                     "ofxMidiIn: Best device : [" + kontrol.portName() + "] port 0\n"
                     "ofxMidiIn: MIDI device [" + kontrol.portName() + "] opened\n");
  kontrol.waitUntilConnected(1);
  EXPECT_TRUE(deliversFrom(kontrol, listener, 8));
}

TEST_F(DeviceOnJack, ReopensADeviceUnpluggedAndPluggedInAgain) {
  auto kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  const std::string portName = kontrol->portName();
  ofxMidiDevice device(listener, true);
  device.open("");
  kontrol->waitUntilConnected(1);
  ASSERT_TRUE(deliversFrom(*kontrol, listener, 1));

  testing::internal::CaptureStdout();
  kontrol.reset();
  ASSERT_TRUE(waitForStatus(device, State::gone, portName));
  // Still gone a few listings later, and said only once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(device.status().state, State::gone);
  kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  ASSERT_TRUE(waitForStatus(device, State::inUse, portName));
  std::fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countLinesContaining(console, "ofxMidiIn: MIDI device [" + portName +
                                              "] is gone; waiting for it to come back"),
            1)
      << console;
  EXPECT_EQ(countLinesContaining(console, "ofxMidiIn: MIDI device [" + portName + "] opened"), 1)
      << console;

  kontrol->waitUntilConnected(1);
  EXPECT_TRUE(deliversFrom(*kontrol, listener, 2));
}

// A loose cable on stage, pulled and plugged back again and again: the
// device's input goes and comes back each time while the JACK
// server runs every client's cycle. (Destroying the MIDI library's JACK
// output there crashed the program within a few cycles.)
TEST_F(DeviceOnJack, SurvivesHundredsOfRepluggingsAndStillDelivers) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  const std::string portName = kontrol.portName();
  ofxMidiDevice device(listener, false, std::chrono::milliseconds(10));
  testing::internal::CaptureStdout();
  device.open("");
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  for (int cycle = 1; cycle <= 100; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    kontrol.unplug();
    ASSERT_TRUE(waitForStatus(device, State::gone, portName, std::chrono::seconds(10)));
    kontrol.plug();
    ASSERT_TRUE(waitForStatus(device, State::inUse, portName, std::chrono::seconds(10)));
    if (cycle % 50 == 0) {
      kontrol.waitUntilConnected(1);
      ASSERT_TRUE(deliversFrom(kontrol, listener, static_cast<unsigned char>(cycle / 50)));
    }
  }
}

// The cable pulled and pushed back between two looks at the ports: the same
// name is listed both times, but the new port is not connected to the input.
// The device sees that, says the device was gone and opens it again (it
// stayed deaf before).
TEST_F(DeviceOnJack, ReopensADeviceBackUnderTheSameNameBetweenTwoRounds) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  const std::string portName = kontrol.portName();
  ofxMidiDevice device(listener, true, std::chrono::seconds(3));
  testing::internal::CaptureStdout();
  device.open("");
  kontrol.waitUntilConnected(1);
  ASSERT_TRUE(deliversFrom(kontrol, listener, 1));
  kontrol.unplug();
  kontrol.plug();
  const bool reconnected = [&] {
    try {
      kontrol.waitUntilConnected(1);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  std::fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reconnected) << console;
  EXPECT_TRUE(deliversFrom(kontrol, listener, 2));
  EXPECT_EQ(countLinesContaining(console, "ofxMidiIn: MIDI device [" + portName + "] is gone"), 1)
      << console;
  EXPECT_EQ(countLinesContaining(console, "ofxMidiIn: MIDI device [" + portName + "] opened"), 1)
      << console;
}

// Both users of the program, each with its device: they leave the stopped
// server together and both come back on the new one.
TEST_F(DeviceOnJack, ReconnectsWhenTheJackServerComesBack) {
  RecordingListener quietListener;
  auto kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  const std::string portName = kontrol->portName();
  ofxMidiDevice registry(quietListener, false);
  ofxMidiDevice converter(listener, true);
  registry.open("");
  converter.open("");
  kontrol->waitUntilConnected(2);
  ASSERT_TRUE(deliversFrom(*kontrol, listener, 1));

  server.stop();
  ASSERT_TRUE(waitForStatus(converter, State::gone, portName));
  ASSERT_TRUE(waitForStatus(registry, State::gone, portName));
  kontrol.reset();
  server.restart();
  kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  ASSERT_TRUE(waitForStatus(converter, State::inUse, portName));
  ASSERT_TRUE(waitForStatus(registry, State::inUse, portName));

  kontrol->waitUntilConnected(2);
  EXPECT_TRUE(deliversFrom(*kontrol, listener, 2));
  EXPECT_TRUE(quietListener.waitForCount(2, 10));
}

TEST_F(DeviceOnJack, SwitchesDeviceWhenTheWantedNameChanges) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  VirtualMidiSource micro("microKEY-25");
  ofxMidiDevice device(listener, true);
  device.open("");
  ASSERT_EQ(device.status().portName, kontrol.portName());

  testing::internal::CaptureStdout();
  device.setWantedName("MICROKEY");
  ASSERT_TRUE(waitForStatus(device, State::inUse, micro.portName()));
  micro.waitUntilConnected(1);
  EXPECT_TRUE(deliversFrom(micro, listener, 3));
  const std::size_t fromMicro = listener.count();
  kontrol.send({{0xB0, 4, 1}});  // no longer listened to
  EXPECT_TRUE(deliversFrom(micro, listener, 5));
  EXPECT_EQ(listener.count(), fromMicro + 1);

  device.setWantedName("Launchpad");  // matches nothing: the usual choice
  ASSERT_TRUE(waitForStatus(device, State::inUse, kontrol.portName()));
  std::fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countLinesContaining(
                console, "ofxMidiIn: no MIDI input matches MIDI_DEVICE [Launchpad]; choosing as usual"),
            1)
      << console;
  EXPECT_EQ(countLinesContaining(console, "ofxMidiIn: Best device : [" + micro.portName() + "] port 1"),
            1)
      << console;
}

TEST_F(DeviceOnJack, ADeviceThatDoesNotAnnounceIsQuietAfterStartUp) {
  auto kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  const std::string portName = kontrol->portName();
  ofxMidiDevice device(listener, false);
  testing::internal::CaptureStdout();
  device.open("Launchpad");
  kontrol.reset();
  ASSERT_TRUE(waitForStatus(device, State::gone, portName));
  kontrol = std::make_unique<VirtualMidiSource>("nanoKONTROL2");
  ASSERT_TRUE(waitForStatus(device, State::inUse, portName));
  device.setWantedName("microKEY");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ofxMidiIn: no MIDI input matches MIDI_DEVICE [Launchpad]; choosing as usual\n"
            "ofxMidiIn: Best device : [" + portName + "] port 0\n");
}

TEST_F(DeviceOnJack, StopsWithoutWaitingOutTheInterval) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  auto device = std::make_unique<ofxMidiDevice>(listener, false, std::chrono::hours(1));
  device->open("");
  kontrol.waitUntilConnected(1);
  auto destroyed = std::async(std::launch::async, [&] { device.reset(); });
  // A guard against a hang, not a speed requirement.
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Remembers every message by its source and serial number, and any message
// that arrives twice or after its device was destroyed.
class SerialListener : public ofxMidiListener {
 public:
  void newMidiMessage(ofxMidiEventArgs& args) override {
    if (deviceDestroyed.load()) callsAfterDestruction.fetch_add(1);
    const int serial = ((args.channel - 1) << 14) | (args.byteTwo << 7) | args.byteOne;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seen_[args.status == 0x90 ? 0 : 1].insert(serial).second) ++duplicates_;
  }
  int duplicates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return duplicates_;
  }
  std::size_t received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[0].size() + seen_[1].size();
  }
  std::atomic<bool> deviceDestroyed{false};
  std::atomic<int> callsAfterDestruction{0};

 private:
  std::mutex mutex_;
  std::set<int> seen_[2];  // guarded by mutex_
  int duplicates_ = 0;     // guarded by mutex_
};

// Sends numbered messages (status `status`, serial in channel and data
// bytes) as fast as the source takes them until stopped; with `replugEvery`,
// unplugs the source and plugs it in again after that many chunks.
void flood(const std::string& name, unsigned char status, int replugEvery, std::atomic<bool>& stop) {
  auto source = std::make_unique<VirtualMidiSource>(name);
  int serial = 0;
  for (int chunk = 1; !stop.load() && serial < (1 << 18) - 64; ++chunk) {
    std::vector<std::vector<unsigned char>> messages;
    for (int i = 0; i < 64; ++i, ++serial) {
      messages.push_back({static_cast<unsigned char>(status | (serial >> 14)),
                          static_cast<unsigned char>(serial & 0x7F),
                          static_cast<unsigned char>((serial >> 7) & 0x7F)});
    }
    source->send(messages);
    if (replugEvery > 0 && chunk % replugEvery == 0) {
      source.reset();
      source = std::make_unique<VirtualMidiSource>(name);
    }
  }
}

TEST_F(DeviceOnJack, SwapsUnderAFloodDeliverNoMessageTwiceAndNoneAfterDestruction) {
  SerialListener serials;
  std::atomic<bool> stop{false};
  std::thread kontrolFlood(flood, "nanoKONTROL2", 0x90, 25, std::ref(stop));
  std::thread microFlood(flood, "microKEY-25", 0xB0, 0, std::ref(stop));

  auto device = std::make_unique<ofxMidiDevice>(serials, false, std::chrono::milliseconds(100));
  device->open("");
  const auto end = Clock::now() + std::chrono::seconds(8);
  for (int round = 0; Clock::now() < end; ++round) {
    device->setWantedName(round % 2 == 0 ? "microKEY" : "");
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (round % 5)));
  }
  // Many swaps happened: every switch and every replug changes the status.
  EXPECT_GT(device->statusChanges(), 10u);
  device.reset();
  serials.deviceDestroyed.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the floods go on meanwhile
  stop.store(true);
  kontrolFlood.join();
  microFlood.join();

  EXPECT_GT(serials.received(), 0u);
  EXPECT_EQ(serials.duplicates(), 0);
  EXPECT_EQ(serials.callsAfterDestruction.load(), 0);
}

// A JACK client of the test's own that logs, in the order the server sends
// them, the changes made by this process's MIDI clients ("RtMidi ...") and
// the rounds of latency notifications that every change brings.
class GraphObserver {
 public:
  struct Change {
    Clock::time_point time;
    std::string what;  // "client +", "port -", ...
  };

  GraphObserver() {
    client_ = jack_client_open("observer", JackNoStartServer, nullptr);
    if (client_ == nullptr) throw std::runtime_error("the observer cannot connect");
    period_ = std::chrono::microseconds(1000000LL * jack_get_buffer_size(client_) /
                                        jack_get_sample_rate(client_));
    jack_set_client_registration_callback(client_, onClient, this);
    jack_set_port_registration_callback(client_, onPort, this);
    jack_set_latency_callback(client_, onLatency, this);
    // Only clients in the processing graph are asked for latencies.
    jack_set_process_callback(client_, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_activate(client_);
  }
  ~GraphObserver() { jack_client_close(client_); }

  std::chrono::microseconds period() const { return period_; }
  std::vector<Change> changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }
  int latencyRounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latencyRounds_;
  }

 private:
  void record(const std::string& name, const char* what) {
    if (name.rfind("RtMidi", 0) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({Clock::now(), what});
  }
  static void onClient(const char* name, int registered, void* self) {
    static_cast<GraphObserver*>(self)->record(name, registered ? "client +" : "client -");
  }
  static void onPort(jack_port_id_t id, int registered, void* self) {
    auto* observer = static_cast<GraphObserver*>(self);
    const jack_port_t* port = jack_port_by_id(observer->client_, id);
    observer->record(port != nullptr ? jack_port_name(port) : "", registered ? "port +" : "port -");
  }
  static void onLatency(jack_latency_callback_mode_t, void* self) {
    auto* observer = static_cast<GraphObserver*>(self);
    std::lock_guard<std::mutex> lock(observer->mutex_);
    ++observer->latencyRounds_;
  }

  jack_client_t* client_ = nullptr;
  std::chrono::microseconds period_{0};
  std::mutex mutex_;
  std::vector<Change> changes_;  // guarded by mutex_
  int latencyRounds_ = 0;        // guarded by mutex_
};

// Every change to JACK's graph makes the server ask each client, on its next
// cycle or two, to recompute latencies, which the client library does on the
// client's notification thread by walking the client's ports while a port
// registered or unregistered at that moment changes that list unguarded:
// such a crash was seen on closing two devices one after the other. As the
// server sees them, each port change of the process comes at least two
// periods after the process's change before it (the application's start and
// end: two devices opened, then closed, back to back).
TEST_F(DeviceOnJack, ChangesItsPortsOnlyOnceTheServerHasNotifiedTheChangeBefore) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  GraphObserver observer;
  {
    ofxMidiDevice registry(listener, false);
    ofxMidiDevice converter(listener, true);
    testing::internal::CaptureStdout();
    registry.open("");
    converter.open("");
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    kontrol.waitUntilConnected(2);
  }
  std::this_thread::sleep_for(4 * observer.period());

  const std::vector<GraphObserver::Change> changes = observer.changes();
  std::ostringstream log;
  for (const auto& change : changes) {
    log << change.what << " at " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         change.time - changes.front().time).count() << " ms\n";
  }
  int portChanges = 0;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (changes[i].what.rfind("port", 0) != 0) continue;
    ++portChanges;
    using std::chrono::microseconds;
    const auto gap = std::chrono::duration_cast<microseconds>(changes[i].time - changes[i - 1].time);
    // The last input's port and the others' go out with the one client's
    // deactivation, one change that the server tells port by port at once.
    const bool sameDeactivation = changes[i].what == "port -" && changes[i - 1].what == "port -" &&
                                  gap < std::chrono::milliseconds(1);
    if (sameDeactivation) continue;
    EXPECT_GE(gap.count(), 2 * observer.period().count()) << "us before change " << i << "\n"
                                                          << log.str();
  }
  // Two inputs, registered and unregistered.
  EXPECT_EQ(portChanges, 4) << log.str();
  EXPECT_GT(observer.latencyRounds(), 0);
}

// A listener that takes its time over each message, as one on a loaded
// machine may: a cycle's messages then take longer than the cycle.
class SlowListener : public RecordingListener {
 public:
  void newMidiMessage(ofxMidiEventArgs& args) override {
    RecordingListener::newMidiMessage(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// Sixty messages at once, two milliseconds each for the listener: far longer
// than the cycle they came in. The MIDI library's thread only queues them, so
// the cycle ends at once and every message comes exactly once, in order (when
// the listener ran on that thread, the source cleared its buffer while the
// cycle was still being read: messages came twice, out of order, or not at
// all).
TEST_F(DeviceOnJack, AListenerSlowerThanTheCycleGetsEveryMessageOnceInOrder) {
  VirtualMidiSource kontrol("nanoKONTROL2");
  SlowListener slow;
  ofxMidiDevice device(slow, false);
  testing::internal::CaptureStdout();
  device.open("");
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  kontrol.waitUntilConnected(1);
  ASSERT_TRUE(deliversFrom(kontrol, slow, 1));

  std::vector<std::vector<unsigned char>> sent;
  for (unsigned char note = 0; note < 60; ++note) sent.push_back({0x90, note, 100});
  const std::size_t before = slow.count();
  kontrol.send(sent);
  slow.waitForCount(before + sent.size(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::vector<unsigned char>> received = slow.rawMessages();
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
  std::string notes;
  for (const auto& message : received) notes += std::to_string(message[1]) + " ";
  EXPECT_EQ(received, sent) << notes;
}

}  // namespace
