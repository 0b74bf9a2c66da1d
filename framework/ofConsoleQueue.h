#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The bounded queue between the threads that print and the one thread that
// writes console text to its descriptors.
//
// Owns a ring of `capacity` bytes holding records, each the bytes of one
// stream write with the stream it belongs to (standard output or standard
// error), in the order they were appended whatever the thread. Appending never
// blocks and makes no system call unless the writer sleeps: when the text
// does not fit, it is dropped and its lines counted, and once at least half
// the ring is free again one report line ("Console: N lines were dropped while
// standard output was blocked") goes in ahead of the next text. A line whose
// start was dropped is dropped to its end, so every line that goes out is
// whole.
//
// Threads: any number of producers call append(); one consumer (the writer)
// calls collect(), release() and closeStream(); any thread may call
// waitUntilWritten(). All state is guarded by `mutex_`; appendedBytes() and
// releasedBytes() are also readable without it (for a signal handler).
class ofConsoleQueue {
 public:
  enum Stream { kOutput = 0, kError = 1 };

  // A run of queued bytes of one stream; it points into the ring and stays
  // valid until release().
  struct Chunk {
    Stream stream;
    const char* data;
    std::size_t size;
  };

  // `capacity` is rounded up to a power of two, at least 256 bytes.
  explicit ofConsoleQueue(std::size_t capacity);
  ofConsoleQueue(const ofConsoleQueue&) = delete;
  ofConsoleQueue& operator=(const ofConsoleQueue&) = delete;

  // Producers, any thread. Queues `size` bytes of `stream`, or drops them when
  // they do not fit (or the stream is closed). Never blocks on output.
  void append(Stream stream, const char* data, std::size_t size);

  // Consumer only. Waits for text, then fills `chunks` with queued records
  // from the oldest on, at most `maxChunks` chunks and about `maxBytes`
  // bytes. After a release() it first lets text gather for one poll interval
  // (unless `maxBytes` are queued already or someone waits in
  // waitUntilWritten()); with nothing queued it polls at that interval for a
  // while and then sleeps until append() wakes it.
  void collect(std::vector<Chunk>& chunks, std::size_t maxChunks, std::size_t maxBytes);
  // Consumer only. The chunks of the last collect() are done with: their
  // space is free again.
  void release();
  // Consumer only, or before the consumer starts. Text of `stream` is dropped
  // from now on, silently (its descriptor is gone).
  void closeStream(Stream stream);

  // Any thread. Waits until every byte appended before the call has been
  // released, or until `deadline`. True when all of it was released.
  bool waitUntilWritten(std::chrono::steady_clock::time_point deadline);

  // Any thread, also a signal handler: bytes ever appended and ever released
  // (records included), for waiting without the lock.
  std::uint64_t appendedBytes() const { return appendedBytes_.load(std::memory_order_acquire); }
  std::uint64_t releasedBytes() const { return releasedBytes_.load(std::memory_order_acquire); }

  // Any thread. Lines dropped so far, over the queue's whole life.
  std::uint64_t droppedLines() const;

  // How long the consumer lets text gather, and how many empty polls it makes
  // before it sleeps untimed.
  static constexpr std::chrono::milliseconds kPollInterval{4};
  static constexpr int kIdlePollsBeforeSleep = 64;

 private:
  static constexpr std::size_t kHeaderSize = 4;

  std::size_t usedBytes() const { return static_cast<std::size_t>(tail_ - head_); }
  void putRecord(Stream stream, const char* data, std::size_t size);
  void copyIn(std::uint64_t position, const char* data, std::size_t size);
  void copyOut(std::uint64_t position, char* data, std::size_t size) const;
  void drop(Stream stream, const char* data, std::size_t size);
  void emitDropReport();

  const std::size_t capacity_;
  const std::unique_ptr<char[]> ring_;

  mutable std::mutex mutex_;
  std::condition_variable textQueued_;  // wakes the consumer
  std::condition_variable released_;    // wakes waitUntilWritten()

  // Guarded by mutex_. Positions count bytes from the start, modulo capacity_
  // in the ring: [head_, collectedEnd_) is being written by the consumer,
  // [collectedEnd_, tail_) is waiting.
  std::uint64_t head_ = 0;
  std::uint64_t collectedEnd_ = 0;
  std::uint64_t tail_ = 0;
  bool consumerAsleep_ = false;
  bool justReleased_ = false;
  int flushWaiters_ = 0;
  bool dropping_ = false;           // text is dropped until half the ring is free
  std::uint64_t unreportedDrops_ = 0;
  std::uint64_t totalDrops_ = 0;
  bool closed_[2] = {false, false};
  bool midLine_[2] = {false, false};        // the last queued bytes did not end a line
  bool skipToLineEnd_[2] = {false, false};  // the rest of a dropped line is dropped too
  bool lineCut_[2] = {false, false};        // a queued line lost its end: close it first

  // Written under mutex_, readable without it.
  std::atomic<std::uint64_t> appendedBytes_{0};
  std::atomic<std::uint64_t> releasedBytes_{0};
};
