#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "merge/file_access.h"
#include "merge/file_error.h"

namespace tsmerge {

// Writes what it is handed to one output, in the order handed, on a thread of its own, so that
// the merge reads, decrypts and rewrites the next bytes while the last are being written. The
// bytes handed stay the caller's: it must not touch them until their write is done (waitFor).
// Where no thread can be started, each write is done at once by the caller's thread.
class WriteBehind {
 public:
  // The first write that failed, numbered as hand() numbered it; the writes handed after it are
  // dropped unwritten.
  struct Failure {
    std::uint64_t write = 0;
    FileError error;
  };

  explicit WriteBehind(OutputFile& output);
  // Drops the writes not begun and waits for the one under way.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues bytes to be written after those handed before; returns the write's number (0, 1, …).
  std::uint64_t hand(std::span<const std::uint8_t> bytes);
  // Waits until the write numbered write, and every one before it, is done or dropped.
  void waitFor(std::uint64_t write);
  // Waits until every write handed is done or dropped, then ends the thread; with dropPending,
  // the writes not begun yet are dropped. Nothing can be handed afterwards.
  void end(bool dropPending);
  // The first failure among the writes done so far.
  std::optional<Failure> failure();

 private:
  void run();
  // Writes bytes and keeps what went wrong; the lock is not held.
  void write(std::uint64_t number, std::span<const std::uint8_t> bytes);
  // Throws on the caller's thread what a write threw on the writer's.
  void rethrow();

  OutputFile& output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::span<const std::uint8_t>> queue_;  // handed, not begun
  std::uint64_t handed_ = 0;                         // writes handed so far
  std::uint64_t done_ = 0;                           // of them, written or dropped
  bool ending_ = false;
  bool dropping_ = false;
  std::optional<Failure> failure_;
  std::exception_ptr thrown_;
  std::thread thread_;  // not joinable when writes are done by the caller
};

}  // namespace tsmerge
