/*
 * Checks the console queue's order, its dropping and its wake-ups by playing both sides of it:
 * tests append text for two streams and take it back through collect() and release(). Most tests
 * run on one thread with a 256-byte queue, so the test decides when room runs out and when it
 * returns. The last three add a writer thread, and they pass only if append() wakes a writer that
 * waits for text. Helpers turn the taken chunks into one string, so order, stream and drop reports
 * are compared together.
 */
#include "ofConsoleQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOut = ofConsoleQueue::kOutput;
constexpr auto kErr = ofConsoleQueue::kError;

void append(ofConsoleQueue& queue, ofConsoleQueue::Stream stream, const std::string& text) {
  queue.append(stream, text.data(), text.size());
}

// Takes what is queued, as the writer would, in batches of at most
// `maxBytes`; each chunk is written as "o:" or "e:" and its bytes, runs of
// one stream joined.
std::string takeSome(ofConsoleQueue& queue, std::size_t maxBytes) {
  // The chunks point at bytes the queue still holds, so the text is copied out before release()
  // gives them up.
  std::vector<ofConsoleQueue::Chunk> chunks;
  queue.collect(chunks, 64, maxBytes);
  std::string text;
  // Matches neither stream, so the first chunk of a batch gets its prefix.
  int lastStream = -1;
  for (const auto& chunk : chunks) {
    if (chunk.stream != lastStream) text += chunk.stream == kOut ? "o:" : "e:";
    lastStream = chunk.stream;
    text.append(chunk.data, chunk.size);
  }
  queue.release();
  return text;
}

// Each batch starts with a prefix of its own; the large limit keeps a run from being split and
// prefixed twice.
std::string takeAll(ofConsoleQueue& queue) {
  std::string text;
  while (queue.releasedBytes() != queue.appendedBytes()) text += takeSome(queue, 1 << 20);
  return text;
}

// Ten-byte lines "line 0001\n" and so on.
std::string numberedLine(int number) {
  char line[32];
  // Five characters, four padded digits and the newline make ten bytes for numbers up to 9999.
  snprintf(line, sizeof line, "line %04d\n", number);
  return line;
}

// Appends numbered lines until one is dropped; returns how many went in.
int fillUntilDropped(ofConsoleQueue& queue, ofConsoleQueue::Stream stream) {
  int queued = 0;
  while (queue.droppedLines() == 0) {
    append(queue, stream, numberedLine(queued));
    if (queue.droppedLines() == 0) ++queued;
  }
  return queued;
}

TEST(ofConsoleQueueTest, KeepsTheOrderOfBothStreamsAcrossTheEndOfTheRing) {
  ofConsoleQueue queue(256);
  std::string expected;
  std::string taken;
  // Each round adds 14 bytes, so 60 rounds pass 840 bytes through a queue built for 256 and go
  // round its end several times.
  for (int round = 0; round < 60; ++round) {
    append(queue, kOut, numberedLine(round));
    append(queue, kErr, "err\n");
    expected += "o:" + numberedLine(round) + "e:err\n";
    // Emptying after every fifth round leaves at most 70 bytes of text queued, so nothing should
    // be dropped.
    if (round % 5 == 4) taken += takeAll(queue);
  }
  taken += takeAll(queue);
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(queue.droppedLines(), 0u);
}

TEST(ofConsoleQueueTest, DropsWhenFullAndReportsOnceHalfTheRingIsFree) {
  ofConsoleQueue queue(256);
  const int queued = fillUntilDropped(queue, kOut);
  // A few bytes free again are not enough: text is still dropped.
  takeSome(queue, 30);
  // The line that ended the fill was the first drop; this is the second.
  append(queue, kOut, "dropped too\n");
  EXPECT_EQ(queue.droppedLines(), 2u);

  std::string kept;
  for (int line = 3; line < queued; ++line) kept += numberedLine(line);
  EXPECT_EQ(takeAll(queue), "o:" + kept);
  // Taking text does not produce the report; the next append puts it ahead of its own text, and
  // the append after that adds none.
  append(queue, kOut, "next\n");
  append(queue, kOut, "and on\n");
  EXPECT_EQ(takeAll(queue),
            "o:Console: 2 lines were dropped while standard output was blocked\nnext\nand on\n");
}

TEST(ofConsoleQueueTest, ReportsOneDroppedLineInTheSingular) {
  ofConsoleQueue queue(256);
  // The fill leaves exactly one drop, which gives the singular wording.
  fillUntilDropped(queue, kErr);
  takeAll(queue);
  append(queue, kErr, "next\n");
  // The report goes to standard output, ahead of the text that follows.
  EXPECT_EQ(takeAll(queue),
            "o:Console: 1 line was dropped while standard output was blocked\ne:next\n");
}

TEST(ofConsoleQueueTest, DropsTheRestOfALineWhoseStartWasDropped) {
  ofConsoleQueue queue(256);
  fillUntilDropped(queue, kOut);
  append(queue, kOut, "start of a line ");
  takeAll(queue);
  // There is room again, but "its end" belongs to a line whose start is lost, so text is accepted
  // only after the newline.
  append(queue, kOut, "its end\nnext\n");
  // One drop from the fill and one for the split line, whose two parts count once.
  EXPECT_EQ(queue.droppedLines(), 2u);
  EXPECT_EQ(takeAll(queue),
            "o:Console: 2 lines were dropped while standard output was blocked\nnext\n");
}

TEST(ofConsoleQueueTest, EndsAQueuedLineWhoseRestWasDropped) {
  ofConsoleQueue queue(256);
  append(queue, kOut, "start ");
  const int queued = fillUntilDropped(queue, kErr);
  // The queue is full by now, so the line begun with "start " loses its end.
  append(queue, kOut, "end\n");
  std::string errorLines;
  for (int line = 0; line < queued; ++line) errorLines += numberedLine(line);
  EXPECT_EQ(takeAll(queue), "o:start e:" + errorLines);
  // The open line gets a newline before the report, so the report does not run on from "start ".
  append(queue, kOut, "next\n");
  EXPECT_EQ(takeAll(queue),
            "o:\nConsole: 2 lines were dropped while standard output was blocked\nnext\n");
}

TEST(ofConsoleQueueTest, TextTooLargeForTheRingIsDropped) {
  ofConsoleQueue queue(256);
  // One append of 312 bytes cannot fit even in an empty queue. It is dropped whole, including the
  // short second line, and counts two lines.
  append(queue, kOut, std::string(300, 'x') + "\n" + std::string(10, 'y') + "\n");
  EXPECT_EQ(queue.droppedLines(), 2u);
  append(queue, kOut, "fits\n");
  EXPECT_EQ(takeAll(queue),
            "o:Console: 2 lines were dropped while standard output was blocked\nfits\n");
}

TEST(ofConsoleQueueTest, AClosedStreamDropsItsTextSilently) {
  ofConsoleQueue queue(256);
  queue.closeStream(kOut);
  append(queue, kOut, "gone\n");
  EXPECT_EQ(queue.appendedBytes(), 0u);
  // The fill below also relies on this zero, since an earlier drop would end it at once.
  EXPECT_EQ(queue.droppedLines(), 0u);
  // Reports of drops go to standard error instead.
  fillUntilDropped(queue, kErr);
  takeAll(queue);
  append(queue, kErr, "next\n");
  EXPECT_EQ(takeAll(queue),
            "e:Console: 1 line was dropped while standard output was blocked\nnext\n");
}

TEST(ofConsoleQueueTest, WaitUntilWrittenWaitsForTheTextBeforeIt) {
  ofConsoleQueue queue(256);
  // With nothing queued, even a deadline that has already come gives true.
  EXPECT_TRUE(queue.waitUntilWritten(Clock::now()));
  append(queue, kOut, "one\n");
  // Nobody takes the text yet, so the wait runs out.
  EXPECT_FALSE(queue.waitUntilWritten(Clock::now() + std::chrono::milliseconds(20)));
  std::thread writer([&queue] { takeSome(queue, 1 << 20); });
  EXPECT_TRUE(queue.waitUntilWritten(Clock::now() + std::chrono::seconds(10)));
  writer.join();
}

// A writer that has gone to sleep after a quiet spell is woken by the next
// text: nothing else wakes it.
TEST(ofConsoleQueueTest, TextWakesASleepingWriter) {
  ofConsoleQueue queue(256);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) takeSome(queue, 1 << 20);
  });
  const auto quietSpell = ofConsoleQueue::kPollInterval * (ofConsoleQueue::kIdlePollsBeforeSleep + 10);
  // The second round checks that a writer woken once can fall asleep and be woken again.
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(quietSpell);
    append(queue, kOut, "wake up\n");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (queue.releasedBytes() != queue.appendedBytes() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(queue.releasedBytes(), queue.appendedBytes());
  }
  // Set before the append: a writer that took "last" while stop was still false could go back to
  // sleep, and join() would never return.
  stop = true;
  append(queue, kOut, "last\n");
  writer.join();
}

// Several threads print at once into a small queue: each thread's lines come
// out whole and in order, and every line is either written or counted.
TEST(ofConsoleQueueTest, ManyThreadsKeepTheirOrderAndEveryLineIsAccountedFor) {
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  ofConsoleQueue queue(4096);
  std::atomic<bool> producing{true};
  std::string written;
  // Only the writer thread touches `written` until join(), so the string needs no lock.
  std::thread writer([&] {
    while (producing || queue.releasedBytes() != queue.appendedBytes()) written += takeSome(queue, 512);
  });
  std::vector<std::thread> producers;
  for (int thread = 0; thread < kThreads; ++thread) {
    producers.emplace_back([&queue, thread] {
      for (int line = 0; line < kLines; ++line) {
        char text[32];
        snprintf(text, sizeof text, "%d %06d\n", thread, line);
        append(queue, thread % 2 == 0 ? kOut : kErr, text);
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // Cleared before "end" is appended, so a writer woken by that text finds producing false and can
  // finish.
  producing = false;
  append(queue, kOut, "end\n");
  writer.join();

  // Starts below the first line number, 0.
  int last[kThreads] = {-1, -1, -1, -1};
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  std::size_t start = 0;
  while (start < written.size()) {
    std::size_t end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = written.substr(start, end - start);
    start = end + 1;
    // Prefixes are removed only at the start of a line; one in the middle would mean a line was
    // cut, and the checks below would fail.
    if (line.compare(0, 2, "o:") == 0 || line.compare(0, 2, "e:") == 0) line.erase(0, 2);
    unsigned long long count;
    int thread;
    int number;
    if (sscanf(line.c_str(), "Console: %llu", &count) == 1) {
      reported += count;
    } else if (line == "end") {
      ++received;
    } else {
      ASSERT_EQ(sscanf(line.c_str(), "%d %d", &thread, &number), 2) << line;
      // A thread digit, a space and six digits.
      ASSERT_EQ(line.size(), 8u) << line;
      // Greater, not the next number, because dropped lines leave gaps.
      ASSERT_GT(number, last[thread]);
      last[thread] = number;
      ++received;
    }
  }
  // The lines of the threads and "end".
  EXPECT_EQ(received + queue.droppedLines(), static_cast<std::uint64_t>(kThreads) * kLines + 1);
  // Drops after the last report are counted by the queue but not announced in the text.
  EXPECT_LE(reported, queue.droppedLines());
}

}  // namespace
