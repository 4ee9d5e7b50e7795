/*
 * Hands byte spans to a writer thread through a queue guarded by one mutex: hand numbers each
 * write in order, run takes them from the front and writes them, then raises done_ and notifies so
 * that waitFor and end can wake. write keeps only the first FileError and the first exception.
 * After either, the writes still queued are counted done but never written, and an exception
 * resurfaces on the caller's thread through rethrow. When no thread could be started, hand writes
 * at once on the caller's thread.
 */
#include "merge/write_behind.h"

#include <system_error>
#include <utility>

namespace tsmerge {

WriteBehind::WriteBehind(OutputFile& output) : output_(output) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process or memory limit): the writes are done in turn instead.
  }
}

// Setting dropping_ makes run skip everything still queued, so the join waits only for the write
// under way.
WriteBehind::~WriteBehind() {
  std::unique_lock lock(mutex_);
  ending_ = true;
  dropping_ = true;
  changed_.notify_all();
  lock.unlock();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t WriteBehind::hand(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t number = handed_++;
  if (!thread_.joinable()) {
    if (!failure_ && !thrown_) {
      lock.unlock();
      write(number, bytes);
      lock.lock();
    }
    ++done_;
    rethrow();
    return number;
  }
  queue_.push_back(bytes);
  changed_.notify_all();
  return number;
}

void WriteBehind::waitFor(std::uint64_t write) {
  std::unique_lock lock(mutex_);
  // The second test wakes a wait for a number never handed once every handed write is done: with 3
  // handed, waitFor(5) returns when done_ reaches 3.
  changed_.wait(lock, [&] { return done_ > write || done_ == handed_; });
  rethrow();
}

void WriteBehind::end(bool dropPending) {
  std::unique_lock lock(mutex_);
  ending_ = true;
  if (dropPending) dropping_ = true;
  changed_.notify_all();
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  lock.lock();
  rethrow();
}

std::optional<WriteBehind::Failure> WriteBehind::failure() {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // An empty queue here means ending_ is set, so the thread ends only after every handed write
    // is written or dropped.
    if (queue_.empty()) return;
    const std::span<const std::uint8_t> bytes = queue_.front();
    queue_.pop_front();
    // Writes finish in the order handed, so the front of the queue is always the write numbered
    // done_.
    const std::uint64_t number = done_;
    // After a failure, or once told to drop, what is left is not written.
    if (!dropping_ && !failure_ && !thrown_) {
      lock.unlock();
      write(number, bytes);
      lock.lock();
    }
    ++done_;
    changed_.notify_all();
  }
}

void WriteBehind::write(std::uint64_t number, std::span<const std::uint8_t> bytes) {
  std::optional<FileError> error;
  std::exception_ptr thrown;
  try {
    error = output_.write(bytes);
  } catch (...) {
    thrown = std::current_exception();
  }
  const std::lock_guard lock(mutex_);
  if (error && !failure_) failure_ = Failure{number, std::move(*error)};
  if (thrown && !thrown_) thrown_ = std::move(thrown);
}

void WriteBehind::rethrow() {
  if (thrown_) std::rethrow_exception(thrown_);
}

}  // namespace tsmerge
