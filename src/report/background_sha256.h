#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "merge/merge_job.h"
#include "report/sha256.h"

namespace tsmerge {

// SHA-256 of a run of messages (one per source of a join), computed on a thread of its own beside
// the caller's: hashing runs at about the pace the join moves bytes, or slower, so on the join's
// thread the two times would add up; beside it the join takes about the longer of them. add
// copies the bytes into one of a few blocks of its own and queues them, so the caller's buffer
// may be read into again, rewritten or decrypted in place as soon as add returns. With every
// block queued, add waits for the worker to free one: memory stays bounded however far the
// hashing falls behind.
class BackgroundSha256 {
 public:
  // Room for one whole piece of the merge: a join whose hashing keeps up never waits for a
  // block, and one whose hashing falls behind waits as little as the hashing allows.
  static constexpr std::size_t kDefaultBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDefaultBlockCount =
      (kPieceBytes + kDefaultBlockBytes - 1) / kDefaultBlockBytes;

  // sha null: no message gets a digest. Where no thread can be started the hashing runs on the
  // caller's thread.
  explicit BackgroundSha256(std::unique_ptr<Sha256> sha,
                            std::size_t blockBytes = kDefaultBlockBytes,
                            std::size_t blockCount = kDefaultBlockCount);
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // The next bytes of the current message.
  void add(std::span<const std::uint8_t> bytes);
  // Ends the current message: its digest will be digests()[the number returned].
  std::size_t end();
  // Waits for every message ended so far: their digests by number (nothing where the library
  // failed).
  std::vector<std::optional<Sha256Digest>> digests();

 private:
  static constexpr std::size_t kEndsMessage = static_cast<std::size_t>(-1);
  // A block of bytes to add, or (block kEndsMessage) the end of message number `message`.
  struct Task {
    std::size_t block = kEndsMessage;
    std::size_t bytes = 0;
    std::size_t message = 0;
  };

  void work();
  std::span<std::uint8_t> block(std::size_t index) {
    return std::span<std::uint8_t>(storage_).subspan(index * blockBytes_, blockBytes_);
  }

  std::unique_ptr<Sha256> sha_;
  std::size_t blockBytes_;
  std::vector<std::uint8_t> storage_;  // the blocks back to back
  std::mutex mutex_;
  std::condition_variable queued_;  // a task, or stopping_
  std::condition_variable done_;    // a block freed, or a message finished
  // Guarded by mutex_:
  std::vector<std::size_t> freeBlocks_;
  std::deque<Task> queue_;
  std::vector<std::optional<Sha256Digest>> digests_;
  std::size_t finished_ = 0;  // messages whose digest is in digests_
  bool stopping_ = false;
  std::thread worker_;  // not joinable: the caller's thread hashes
};

}  // namespace tsmerge
