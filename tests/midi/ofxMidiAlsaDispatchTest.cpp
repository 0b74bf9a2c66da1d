// The ALSA input's dispatch by source, fed with sequencer events made here
// (no sequencer needed): each source's messages reach its own reader once
// and in order, with its own time values; system-exclusive chunks are put
// together per source; a removed source is passed over.
#include "ofxMidiAlsaDispatch.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Received {
  std::vector<Bytes> messages;
  std::vector<double> deltatimes;
};

class ofxMidiAlsaDispatchTest : public ::testing::Test {
 protected:
  // Reads the source client:port into `into`.
  ofxMidiAlsaDispatch::Ticket read(int client, int port, Received& into,
                                   ofxMidiAlsaDispatch::Ignored ignored = {}) {
    return dispatch_.add(client, port,
                  [&into](double deltatime, const Bytes& message) {
                    into.messages.push_back(message);
                    into.deltatimes.push_back(deltatime);
                  },
                  ignored);
  }

  // An event from client:port stamped `seconds` of the queue's real time.
  static snd_seq_event_t from(int client, int port, double seconds) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.source.client = static_cast<unsigned char>(client);
    event.source.port = static_cast<unsigned char>(port);
    event.flags |= SND_SEQ_TIME_STAMP_REAL;
    event.time.time.tv_sec = static_cast<unsigned int>(seconds);
    event.time.time.tv_nsec = static_cast<unsigned int>((seconds - static_cast<unsigned int>(seconds)) * 1e9 + 0.5);
    return event;
  }

  void note(int client, int port, double seconds, int key) {
    snd_seq_event_t event = from(client, port, seconds);
    snd_seq_ev_set_noteon(&event, 0, key, 100);
    dispatch_.take(event);
  }

  void sysexChunk(int client, int port, double seconds, Bytes bytes) {
    snd_seq_event_t event = from(client, port, seconds);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned int>(bytes.size()), bytes.data());
    dispatch_.take(event);
  }

  void clock(int client, int port, double seconds, int type = SND_SEQ_EVENT_CLOCK) {
    snd_seq_event_t event = from(client, port, seconds);
    event.type = static_cast<snd_seq_event_type_t>(type);
    dispatch_.take(event);
  }

  ofxMidiAlsaDispatch dispatch_;
};

Bytes noteOn(int key) { return {0x90, static_cast<unsigned char>(key), 100}; }

TEST_F(ofxMidiAlsaDispatchTest, EachSourceReachesItsOwnReaderOnceAndInOrder) {
  ASSERT_TRUE(dispatch_.ready());
  Received a, b;
  read(20, 0, a);
  read(24, 1, b);
  note(20, 0, 1.0, 60);
  note(24, 1, 1.1, 70);
  note(20, 0, 1.25, 61);
  note(99, 0, 1.3, 1);   // a source nobody reads
  note(24, 0, 1.3, 2);   // another port of b's client
  note(24, 1, 1.5, 71);
  EXPECT_EQ(a.messages, (std::vector<Bytes>{noteOn(60), noteOn(61)}));
  EXPECT_EQ(b.messages, (std::vector<Bytes>{noteOn(70), noteOn(71)}));
  // The library's time values: 0 first, then the time since the source's
  // message before, whatever other sources sent meanwhile.
  ASSERT_EQ(a.deltatimes.size(), 2u);
  EXPECT_EQ(a.deltatimes[0], 0.0);
  EXPECT_NEAR(a.deltatimes[1], 0.25, 1e-9);
  ASSERT_EQ(b.deltatimes.size(), 2u);
  EXPECT_NEAR(b.deltatimes[1], 0.4, 1e-9);
}

TEST_F(ofxMidiAlsaDispatchTest, SysexChunksArePutTogetherPerSourceAroundRealTimeBytes) {
  Received a, b;
  read(20, 0, a);
  read(21, 0, b);
  // 0xF0 0x7D, 300 data bytes, 0xF7 in chunks as the sequencer cuts them,
  // a clock of the same source and a note of another between them.
  Bytes whole = {0xF0, 0x7D};
  for (int i = 0; i < 300; ++i) whole.push_back(static_cast<unsigned char>(i & 0x7F));
  whole.push_back(0xF7);
  sysexChunk(20, 0, 2.0, Bytes(whole.begin(), whole.begin() + 256));
  clock(20, 0, 2.001);
  note(21, 0, 2.002, 40);
  sysexChunk(20, 0, 2.003, Bytes(whole.begin() + 256, whole.end()));
  EXPECT_EQ(a.messages, (std::vector<Bytes>{{0xF8}, whole}));
  EXPECT_EQ(b.messages, (std::vector<Bytes>{noteOn(40)}));
  // Cut short by a message of its own source: the part as it came, then it.
  const Bytes head(whole.begin(), whole.begin() + 256);
  sysexChunk(20, 0, 3.0, head);
  note(20, 0, 3.1, 50);
  EXPECT_EQ(a.messages, (std::vector<Bytes>{{0xF8}, whole, head, noteOn(50)}));
}

TEST_F(ofxMidiAlsaDispatchTest, IgnoredKindsAndTheSequencersOwnEventsAreNotHandedOn) {
  struct Case {
    const char* name;
    ofxMidiAlsaDispatch::Ignored ignored;
    std::vector<Bytes> expected;
  };
  const std::vector<Case> cases = {
      {"nothing ignored", {}, {{0xF8}, {0xFE}, {0xF0, 1, 0xF7}, noteOn(1)}},
      {"timing", {false, true, false}, {{0xFE}, {0xF0, 1, 0xF7}, noteOn(1)}},
      {"active sensing", {false, false, true}, {{0xF8}, {0xF0, 1, 0xF7}, noteOn(1)}},
      {"sysex", {true, false, false}, {{0xF8}, {0xFE}, noteOn(1)}},
  };
  int client = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received r;
    const ofxMidiAlsaDispatch::Ticket ticket = read(client, 0, r, c.ignored);
    clock(client, 0, 1.0);
    clock(client, 0, 1.1, SND_SEQ_EVENT_SENSING);
    sysexChunk(client, 0, 1.2, {0xF0, 1, 0xF7});
    clock(client, 0, 1.3, SND_SEQ_EVENT_PORT_SUBSCRIBED);
    clock(client, 0, 1.3, SND_SEQ_EVENT_CLIENT_START);
    note(client, 0, 1.4, 1);
    EXPECT_EQ(r.messages, c.expected);
    dispatch_.remove(client, 0, ticket);
    ++client;
  }
}

TEST_F(ofxMidiAlsaDispatchTest, ARemovedSourceIsPassedOverAndOthersStay) {
  Received a, b;
  const ofxMidiAlsaDispatch::Ticket first = read(20, 0, a);
  const ofxMidiAlsaDispatch::Ticket other = read(21, 0, b);
  EXPECT_EQ(dispatch_.readCount(), 2u);
  note(20, 0, 1.0, 1);
  dispatch_.remove(20, 0, first);
  EXPECT_FALSE(dispatch_.reads(20, 0, first));
  EXPECT_TRUE(dispatch_.reads(21, 0, other));
  note(20, 0, 1.1, 2);
  note(21, 0, 1.2, 3);
  EXPECT_EQ(a.messages, (std::vector<Bytes>{noteOn(1)}));
  EXPECT_EQ(b.messages, (std::vector<Bytes>{noteOn(3)}));
  // Read again later: a fresh start, its first time value 0.
  Received again;
  read(20, 0, again);
  note(20, 0, 5.0, 4);
  EXPECT_EQ(again.messages, (std::vector<Bytes>{noteOn(4)}));
  EXPECT_EQ(again.deltatimes, (std::vector<double>{0.0}));
}

TEST_F(ofxMidiAlsaDispatchTest, ANewClientUnderALeftOnesNumberKeepsItsReadingWhenTheOldEnds) {
  // 20:0 left and another device came under its number; its device read it
  // before the first device noticed and let its reading go.
  Received left, came;
  const ofxMidiAlsaDispatch::Ticket old = read(20, 0, left);
  const ofxMidiAlsaDispatch::Ticket fresh = read(20, 0, came);
  dispatch_.remove(20, 0, old);
  EXPECT_FALSE(dispatch_.reads(20, 0, old));
  EXPECT_TRUE(dispatch_.reads(20, 0, fresh));
  note(20, 0, 1.0, 9);
  EXPECT_EQ(left.messages, std::vector<Bytes>{});
  EXPECT_EQ(came.messages, (std::vector<Bytes>{noteOn(9)}));
}

TEST_F(ofxMidiAlsaDispatchTest, RemoveWaitsForTheSourcesReaderUnderWay) {
  std::atomic<bool> inReader{false};
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  const ofxMidiAlsaDispatch::Ticket ticket = dispatch_.add(20, 0,
                [&](double, const Bytes&) {
                  ++calls;
                  inReader = true;
                  while (!release) std::this_thread::yield();
                  inReader = false;
                },
                {});
  std::thread reader([this] { note(20, 0, 1.0, 1); });
  while (!inReader) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    dispatch_.remove(20, 0, ticket);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed);
  release = true;
  remover.join();
  reader.join();
  EXPECT_FALSE(inReader);
  note(20, 0, 1.1, 2);
  EXPECT_EQ(calls, 1);
}

}  // namespace
