/*
 * A bounded ring of text records between the threads that print and one writer, guarded by a
 * mutex. append() copies a record in or, when it does not fit, drops it and counts its lines for a
 * later report. The writer alternates collect(), which hands out pointers into the ring, with
 * release(), which frees that span by advancing head_. Both head_ and tail_ are byte positions
 * that only grow; they are masked to get a ring offset and are equal when the ring is empty.
 */
#include "ofConsoleQueue.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Offsets are taken with the mask capacity_ - 1, which works only for a power of two: 1000 becomes
// 1024, and anything up to 256 becomes 256.
std::size_t roundUpToPowerOfTwo(std::size_t value) {
  std::size_t result = 256;
  while (result < value) result *= 2;
  return result;
}

// Room kept for the report line and the newlines that close cut lines.
constexpr std::size_t kReportRoom = 128;

}  // namespace

ofConsoleQueue::ofConsoleQueue(std::size_t capacity)
    : capacity_(roundUpToPowerOfTwo(capacity)), ring_(new char[capacity_]) {}

// What passes the ring's end continues at its start: with 256 bytes, 10 bytes at position 250 put
// 6 at offset 250 and 4 at offset 0.
void ofConsoleQueue::copyIn(std::uint64_t position, const char* data, std::size_t size) {
  const std::size_t offset = static_cast<std::size_t>(position & (capacity_ - 1));
  const std::size_t first = std::min(size, capacity_ - offset);
  memcpy(ring_.get() + offset, data, first);
  memcpy(ring_.get(), data + first, size - first);
}

void ofConsoleQueue::copyOut(std::uint64_t position, char* data, std::size_t size) const {
  const std::size_t offset = static_cast<std::size_t>(position & (capacity_ - 1));
  const std::size_t first = std::min(size, capacity_ - offset);
  memcpy(data, ring_.get() + offset, first);
  memcpy(data + first, ring_.get(), size - first);
}

// The caller holds the mutex, has checked the room and passes at least one byte. The header is the
// size shifted left by one, with the stream in the low bit: 5 bytes for stream 1 give 11.
void ofConsoleQueue::putRecord(Stream stream, const char* data, std::size_t size) {
  assert(kHeaderSize + size <= capacity_ - usedBytes());
  const std::uint32_t header = static_cast<std::uint32_t>(size << 1) | static_cast<std::uint32_t>(stream);
  char headerBytes[kHeaderSize];
  memcpy(headerBytes, &header, kHeaderSize);
  copyIn(tail_, headerBytes, kHeaderSize);
  copyIn(tail_ + kHeaderSize, data, size);
  tail_ += kHeaderSize + size;
  // Mirrors tail_ in an atomic, so that the abort handler can read it without the mutex.
  appendedBytes_.store(tail_, std::memory_order_release);
  midLine_[stream] = data[size - 1] != '\n';
}

void ofConsoleQueue::drop(Stream stream, const char* data, std::size_t size) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
  if (data[size - 1] != '\n') {
    // The line goes on in later writes: it counts now, and its rest is
    // dropped with it even when there is room again.
    ++lines;
    skipToLineEnd_[stream] = true;
  }
  if (midLine_[stream]) {
    // The queued start of this line will never get its end.
    lineCut_[stream] = true;
    midLine_[stream] = false;
  }
  unreportedDrops_ += lines;
  totalDrops_ += lines;
}

void ofConsoleQueue::emitDropReport() {
  for (int stream = 0; stream < 2; ++stream) {
    if (lineCut_[stream]) {
      putRecord(static_cast<Stream>(stream), "\n", 1);
      lineCut_[stream] = false;
    }
  }
  if (unreportedDrops_ == 0) return;
  // With both streams closed the count is discarded, or every later append would still find a
  // report pending.
  const Stream reportStream = closed_[kOutput] ? kError : kOutput;
  if (closed_[reportStream]) {
    unreportedDrops_ = 0;
    return;
  }
  // Never in the middle of a line: wait for the text that ends it.
  if (midLine_[reportStream]) return;
  char report[kReportRoom];
  const unsigned long long count = unreportedDrops_;
  const int length =
      snprintf(report, sizeof report, "Console: %llu %s dropped while standard output was blocked\n", count,
               count == 1 ? "line was" : "lines were");
  assert(length > 0 && static_cast<std::size_t>(length) < sizeof report);
  putRecord(reportStream, report, static_cast<std::size_t>(length));
  unreportedDrops_ = 0;
}

void ofConsoleQueue::append(Stream stream, const char* data, std::size_t size) {
  if (size == 0) return;
  bool wakeConsumer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_[stream]) return;
    // The rest of a line whose start was dropped goes too, uncounted because drop() has counted
    // that line: of "lo\nnext\n" only "next\n" is kept.
    if (skipToLineEnd_[stream]) {
      const char* lineEnd = static_cast<const char*>(memchr(data, '\n', size));
      if (lineEnd == nullptr) return;
      skipToLineEnd_[stream] = false;
      size -= static_cast<std::size_t>(lineEnd + 1 - data);
      data = lineEnd + 1;
      if (size == 0) return;
    }
    const bool reportPending = unreportedDrops_ > 0 || lineCut_[kOutput] || lineCut_[kError];
    // A pending report can add three records, two closing newlines and the report line, so their
    // room is checked together with the text's.
    const std::size_t needed = kHeaderSize + size + (reportPending ? kHeaderSize * 3 + kReportRoom : 0);
    const std::size_t freeBytes = capacity_ - usedBytes();
    // Once full, text is dropped until half the ring is free, so that a
    // stalled reader costs one gap and one report, not many small ones.
    if (needed > freeBytes || (dropping_ && usedBytes() > capacity_ / 2)) {
      dropping_ = true;
      drop(stream, data, size);
      return;
    }
    dropping_ = false;
    if (reportPending) emitDropReport();
    putRecord(stream, data, size);
    // Only a consumer in the untimed wait needs waking; a polling one sees the new tail_ by
    // itself, which saves a notify for most records.
    if (consumerAsleep_) {
      consumerAsleep_ = false;
      wakeConsumer = true;
    }
  }
  if (wakeConsumer) textQueued_.notify_one();
}

// Blocks until there is text. The chunks are read after the mutex is let go, and stay valid until
// release() because append() never writes over bytes from head_ on.
void ofConsoleQueue::collect(std::vector<Chunk>& chunks, std::size_t maxChunks, std::size_t maxBytes) {
  assert(maxChunks >= 2);
  chunks.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto flushWaiting = [this] { return flushWaiters_ > 0; };
  // Let text gather into bigger writes, unless a full batch is waiting.
  if (justReleased_ && usedBytes() < maxBytes) textQueued_.wait_for(lock, kPollInterval, flushWaiting);
  justReleased_ = false;
  int idlePolls = 0;
  while (tail_ == head_) {
    if (idlePolls < kIdlePollsBeforeSleep) {
      ++idlePolls;
      textQueued_.wait_for(lock, kPollInterval, flushWaiting);
    } else {
      // After enough idle polls the wait has no timeout, so a quiet program is not woken again and
      // again.
      consumerAsleep_ = true;
      textQueued_.wait(lock, [this] { return tail_ != head_; });
      consumerAsleep_ = false;
      idlePolls = 0;
    }
  }

  std::uint64_t position = head_;
  std::size_t bytes = 0;
  // Two free chunks are required because a record that wraps takes two. Bytes are checked before
  // each record, so the last one may pass maxBytes, and a record bigger than the limit still goes
  // out whole.
  while (position != tail_ && chunks.size() + 2 <= maxChunks && bytes < maxBytes) {
    std::uint32_t header;
    char headerBytes[kHeaderSize];
    copyOut(position, headerBytes, kHeaderSize);
    memcpy(&header, headerBytes, kHeaderSize);
    const Stream stream = static_cast<Stream>(header & 1u);
    const std::size_t size = header >> 1;
    const std::size_t offset = static_cast<std::size_t>((position + kHeaderSize) & (capacity_ - 1));
    const std::size_t first = std::min(size, capacity_ - offset);
    chunks.push_back(Chunk{stream, ring_.get() + offset, first});
    if (first < size) chunks.push_back(Chunk{stream, ring_.get(), size - first});
    position += kHeaderSize + size;
    bytes += size;
  }
  collectedEnd_ = position;
}

// Call after each collect(), once its chunks are no longer needed. head_ advances even if the
// writer skipped them for a failed descriptor, so flush waiters are not left hanging.
void ofConsoleQueue::release() {
  bool wakeWaiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = collectedEnd_;
    releasedBytes_.store(head_, std::memory_order_release);
    justReleased_ = true;
    wakeWaiters = flushWaiters_ > 0;
  }
  if (wakeWaiters) released_.notify_all();
}

// Later appends to this stream are discarded without counting as drops; records already queued
// still come out of collect().
void ofConsoleQueue::closeStream(Stream stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_[stream] = true;
}

bool ofConsoleQueue::waitUntilWritten(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed on entry, so text that other threads append meanwhile does not prolong the wait.
  const std::uint64_t target = tail_;
  if (head_ >= target) return true;
  // Counted before the notify, since the writer's timed waits end early only when they see a
  // waiter.
  ++flushWaiters_;
  textQueued_.notify_one();
  const bool written = released_.wait_until(lock, deadline, [&] { return head_ >= target; });
  --flushWaiters_;
  return written;
}

std::uint64_t ofConsoleQueue::droppedLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalDrops_;
}
