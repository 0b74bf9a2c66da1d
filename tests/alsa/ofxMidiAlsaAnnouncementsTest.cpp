// ofxMidiAlsaAnnouncements on a real ALSA sequencer: run inside the ALSA test
// machine (alsa_vm.py; see CMakeLists.txt beside this file). Elsewhere, with
// no sequencer, every test is skipped.

#include "ofxMidiAlsaAnnouncements.h"

#include "AlsaGuest.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = kAlsaGuestWait;

// A sequencer client of the test's own, closed with the object.
class SeqClient {
 public:
  SeqClient() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) seq_ = nullptr;
  }
  ~SeqClient() { close(); }
  SeqClient(const SeqClient&) = delete;
  SeqClient& operator=(const SeqClient&) = delete;

  bool isOpen() const { return seq_ != nullptr; }
  int number() const { return snd_seq_client_id(seq_); }
  snd_seq_t* seq() const { return seq_; }
  void close() {
    if (seq_ != nullptr) snd_seq_close(seq_);
    seq_ = nullptr;
  }
  // Adds a MIDI source port, as a controller has.
  bool addSource(const char* name) {
    return snd_seq_create_simple_port(
               seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE) >= 0;
  }

 private:
  snd_seq_t* seq_ = nullptr;
};

// What a caller listing the sequencer sees of one client.
enum class Seen { absent, withoutPorts, withPorts };

// Every client's number and whether it has ports, as `seq` lists them.
std::map<int, Seen> lookAround(snd_seq_t* seq) {
  std::map<int, Seen> clients;
  snd_seq_client_info_t* client;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_t* port;
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int number = snd_seq_client_info_get_client(client);
    snd_seq_port_info_set_client(port, number);
    snd_seq_port_info_set_port(port, -1);
    clients[number] = snd_seq_query_next_port(seq, port) >= 0 ? Seen::withPorts : Seen::withoutPorts;
  }
  return clients;
}

// Records the calls of the change function and, at each, what a caller that
// lists the sequencer then sees. Shared with the object's thread (the
// function holds a shared_ptr); every member is guarded by `mutex`.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::vector<std::map<int, Seen>> views;  // since the last waitToSee()
  std::unique_ptr<SeqClient> lister;       // opened before the object starts

  std::function<void()> recorder(const std::shared_ptr<Calls>& self) {
    return [self] {
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->count;
      self->views.push_back(lookAround(self->lister->seq()));
      self->changed.notify_all();
    };
  }

  // Waits until a call since the last waitToSee() saw `client` as `wanted`.
  bool waitToSee(int client, Seen wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool saw = changed.wait_for(lock, kWait, [&] {
      for (const auto& view : views) {
        const auto found = view.find(client);
        if ((found == view.end() ? Seen::absent : found->second) == wanted) return true;
      }
      return false;
    });
    views.clear();
    return saw;
  }

  int calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

std::shared_ptr<Calls> newCalls() {
  auto calls = std::make_shared<Calls>();
  // The lister's own client is announced too: opened before the object.
  calls->lister = std::make_unique<SeqClient>();
  return calls;
}

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    }
    ::closedir(tasks);
  }
  return ids;
}

// The one thread of this process that is in `after` and not in `before`.
std::string newThread(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string found;
  for (const std::string& id : after) {
    if (before.count(id) == 0) {
      if (!found.empty()) return "";
      found = id;
    }
  }
  return found;
}

// The thread's state letter ('S': asleep) from /proc.
char threadState(const std::string& id) {
  std::ifstream stat("/proc/self/task/" + id + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// How many times the thread has been scheduled out, for any reason.
long contextSwitches(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  long total = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

bool waitUntilAsleep(const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (threadState(id) != 'S') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Starts an object whose change function records into `calls_`, and finds
// the thread it started. With no sequencer: a failure in the ALSA test
// machine, a skip elsewhere.
class AnnouncementsOnAlsa : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::set<std::string> before = threadIds();
    announcements_ = ofxMidiAlsaAnnouncements::start(calls_->recorder(calls_));
    if (!announcements_) {
      if (inAlsaGuest()) FAIL() << "no ALSA sequencer in the ALSA test machine";
      GTEST_SKIP() << "no ALSA sequencer here (the ALSA lane runs this in a guest)";
    }
    thread_ = newThread(before, threadIds());
    ASSERT_FALSE(thread_.empty()) << "the object should start exactly one thread";
  }

  std::shared_ptr<Calls> calls_ = newCalls();  // outlives the object
  std::unique_ptr<ofxMidiAlsaAnnouncements> announcements_;
  std::string thread_;
};

TEST_F(AnnouncementsOnAlsa, FollowsAClientAnnouncedBeforeItsPortAndGone) {
  // A client comes without a port: a call sees it.
  SeqClient controller;
  ASSERT_TRUE(controller.isOpen());
  const int number = controller.number();
  ASSERT_TRUE(calls_->waitToSee(number, Seen::withoutPorts));

  // Its port comes later: another call, which sees the port.
  ASSERT_TRUE(controller.addSource("nanoKONTROL2 SLIDER/KNOB"));
  EXPECT_TRUE(calls_->waitToSee(number, Seen::withPorts));

  // It leaves: a call sees it gone.
  controller.close();
  EXPECT_TRUE(calls_->waitToSee(number, Seen::absent));
  EXPECT_TRUE(announcements_->working());
}

TEST_F(AnnouncementsOnAlsa, SleepsAndCallsNothingWhileNothingChanges) {
  // Its own client and its subscription to the announcements are no change.
  ASSERT_TRUE(waitUntilAsleep(thread_));
  const long switches = contextSwitches(thread_);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(contextSwitches(thread_), switches) << "the thread woke up while nothing changed";
  EXPECT_EQ(calls_->calls(), 0);
  EXPECT_TRUE(announcements_->working());
}

TEST_F(AnnouncementsOnAlsa, StopsWhileWaitingAndCallsNothingAfterwards) {
  ASSERT_TRUE(waitUntilAsleep(thread_));

  auto destroyed = std::async(std::launch::async, [&] { announcements_.reset(); });
  ASSERT_EQ(destroyed.wait_for(kWait), std::future_status::ready)
      << "the destructor did not wake the waiting thread";
  EXPECT_EQ(threadIds().count(thread_), 0u);

  // A device that comes now is no longer reported.
  SeqClient controller;
  ASSERT_TRUE(controller.isOpen());
  ASSERT_TRUE(controller.addSource("nanoKONTROL2 SLIDER/KNOB"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(calls_->calls(), 0);
}

TEST_F(AnnouncementsOnAlsa, ItsPortIsNeitherASourceNorADestination) {
  // As the MIDI library lists ALSA's ports for its inputs and its outputs.
  RtMidiIn inputs(RtMidi::LINUX_ALSA, "announcements test");
  RtMidiOut outputs(RtMidi::LINUX_ALSA, "announcements test");
  std::ostringstream names;
  for (unsigned int i = 0; i < inputs.getPortCount(); ++i) names << inputs.getPortName(i) << '\n';
  for (unsigned int i = 0; i < outputs.getPortCount(); ++i) names << outputs.getPortName(i) << '\n';
  // The lists are real: the sequencer's own Midi Through port is listed.
  EXPECT_NE(names.str().find("Midi Through"), std::string::npos) << names.str();
  EXPECT_EQ(names.str().find("Tramontel"), std::string::npos) << names.str();

  // And no other client may connect to it.
  SeqClient other;
  ASSERT_TRUE(other.isOpen());
  snd_seq_client_info_t* client;
  snd_seq_client_info_alloca(&client);
  snd_seq_client_info_set_client(client, -1);
  int ours = -1;
  while (snd_seq_query_next_client(other.seq(), client) >= 0) {
    if (std::string(snd_seq_client_info_get_name(client)) == "Tramontel announcements") {
      ours = snd_seq_client_info_get_client(client);
    }
  }
  ASSERT_GE(ours, 0) << "its client should be named for the program";
  snd_seq_port_info_t* port;
  snd_seq_port_info_alloca(&port);
  snd_seq_port_info_set_client(port, ours);
  snd_seq_port_info_set_port(port, -1);
  ASSERT_GE(snd_seq_query_next_port(other.seq(), port), 0);
  ASSERT_TRUE(other.addSource("source"));
  EXPECT_LT(snd_seq_connect_to(other.seq(), 0, ours, snd_seq_port_info_get_port(port)), 0);
}

}  // namespace
