// ofxMidiAlsaInput on a real ALSA sequencer: run inside the ALSA test
// machine (alsa_vm.py; see CMakeLists.txt beside this file). Elsewhere, with
// no sequencer, every test is skipped.

#include "ofxMidiAlsaInput.h"

#include "AlsaGuest.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr auto kWait = kAlsaGuestWait;

// A controller: a sequencer client of the test's own with one source port,
// closed with the object.
class Controller {
 public:
  Controller() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
      seq_ = nullptr;
      return;
    }
    port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
  }
  ~Controller() {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  bool isOpen() const { return seq_ != nullptr && port_ >= 0; }
  int client() const { return snd_seq_client_id(seq_); }
  int port() const { return port_; }
  // Sends note-ons `first` .. `first` + `count` - 1 (key numbers) to its
  // subscribers.
  void sendNotes(int first, int count) {
    for (int key = first; key < first + count; ++key) {
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
      snd_seq_ev_set_subs(&event);
      snd_seq_ev_set_direct(&event);
      snd_seq_ev_set_noteon(&event, 0, key, 100);
      snd_seq_event_output(seq_, &event);
    }
    snd_seq_drain_output(seq_);
  }

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

// What a reader got, from the input's thread.
class Got {
 public:
  ofxMidiAlsaInput::Reader reader() {
    return [this](double, const Bytes& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(message.size() == 3 ? message[1] : -1);
      changed_.notify_all();
    };
  }
  // The keys once `count` have come (or what came within kWait).
  std::vector<int> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [this, count] { return keys_.size() >= count; });
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> keys_;  // guarded by mutex_
};

std::vector<int> range(int first, int count) {
  std::vector<int> keys;
  for (int key = first; key < first + count; ++key) keys.push_back(key);
  return keys;
}

// Whether the input's client is there under number `client` (the asking
// client may get the number of one that left: the name tells).
bool inputClientExists(int client) {
  snd_seq_t* seq;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return false;
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  const bool exists = snd_seq_get_any_client_info(seq, client, info) >= 0 &&
                      std::string(snd_seq_client_info_get_name(info)) == "RtMidi Input Client";
  snd_seq_close(seq);
  return exists;
}

// The size of the input queue the sequencer keeps for client `client`, as
// /proc/asound/seq/clients says it; 0 when it says none.
int inputPoolOf(int client) {
  std::ifstream listing("/proc/asound/seq/clients");
  const std::string header = "Client " + std::string(client < 10 ? "  " : client < 100 ? " " : "") +
                             std::to_string(client) + " :";
  std::string line;
  bool inClient = false;
  bool inInputPool = false;
  while (std::getline(listing, line)) {
    if (line.rfind("Client ", 0) == 0) inClient = line.rfind(header, 0) == 0;
    if (!inClient) continue;
    if (line.find("Input pool") != std::string::npos) inInputPool = true;
    const std::size_t size = line.find("Pool size");
    if (inInputPool && size != std::string::npos) return std::stoi(line.substr(line.find(':', size) + 1));
  }
  return 0;
}

class AlsaInputOnAlsa : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    input_ = ofxMidiAlsaInput::share("RtMidi Input Client", "RtMidi Input", error);
    if (!input_) {
      if (inAlsaGuest()) FAIL() << "no ALSA input in the ALSA test machine: " << error;
      GTEST_SKIP() << "no ALSA sequencer here (the ALSA lane runs this in a guest)";
    }
  }

  std::shared_ptr<ofxMidiAlsaInput> input_;
};

TEST_F(AlsaInputOnAlsa, EverySourceThroughOneClientToItsOwnReader) {
  std::string error;
  const std::shared_ptr<ofxMidiAlsaInput> again = ofxMidiAlsaInput::share("other", "other", error);
  EXPECT_EQ(again, input_);
  Controller a, b;
  ASSERT_TRUE(a.isOpen() && b.isOpen());
  Got fromA, fromB;
  ofxMidiAlsaInput::Ticket ticketA, ticketB;
  ASSERT_TRUE(input_->connectFrom(a.client(), a.port(), fromA.reader(), {}, ticketA, error)) << error;
  ASSERT_TRUE(input_->connectFrom(b.client(), b.port(), fromB.reader(), {}, ticketB, error)) << error;
  for (int round = 0; round < 4; ++round) {
    a.sendNotes(round * 10, 10);
    b.sendNotes(64 + round * 10, 10);
  }
  std::vector<int> expectedA, expectedB;
  for (int round = 0; round < 4; ++round) {
    for (int key : range(round * 10, 10)) expectedA.push_back(key);
    for (int key : range(64 + round * 10, 10)) expectedB.push_back(key);
  }
  EXPECT_EQ(fromA.waitFor(40), expectedA);
  EXPECT_EQ(fromB.waitFor(40), expectedB);

  // One leaves the input: the other goes on.
  input_->disconnectFrom(a.client(), a.port(), ticketA);
  a.sendNotes(100, 5);
  b.sendNotes(120, 5);
  for (int key : range(120, 5)) expectedB.push_back(key);
  EXPECT_EQ(fromB.waitFor(45), expectedB);
  EXPECT_EQ(fromA.waitFor(40), expectedA);
  input_->disconnectFrom(b.client(), b.port(), ticketB);

}

TEST_F(AlsaInputOnAlsa, TheClientClosesWithItsLastHolder) {
  const int client = input_->clientNumber();
  ASSERT_TRUE(inputClientExists(client));
  // Room for several devices' bursts, not the 200 events of one client.
  EXPECT_EQ(inputPoolOf(client), 2000);
  input_.reset();
  EXPECT_FALSE(inputClientExists(client));
}

TEST_F(AlsaInputOnAlsa, ASourceThatIsNotThereIsRefused) {
  Controller a;
  ASSERT_TRUE(a.isOpen());
  const int client = a.client();
  const int port = a.port();
  Got got;
  std::string error;
  ofxMidiAlsaInput::Ticket ticket;
  EXPECT_FALSE(input_->connectFrom(client, port + 1, got.reader(), {}, ticket, error));
  EXPECT_EQ(error, "MidiInAlsa::openPort: ALSA error making port connection.");
  // Its reading is not kept: the source itself can be read.
  EXPECT_TRUE(input_->connectFrom(client, port, got.reader(), {}, ticket, error)) << error;
  a.sendNotes(1, 3);
  EXPECT_EQ(got.waitFor(3), range(1, 3));
  input_->disconnectFrom(client, port, ticket);
}

}  // namespace
