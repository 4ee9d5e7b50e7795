/*
 * Feeds SHA-256 through a fixed pool of equal blocks held back to back in storage_. add copies the
 * caller's bytes into a free block and queues it, and end queues a marker that closes the current
 * message. The worker takes tasks in order, hashes with the lock released, returns blocks to the
 * free list and fills digest slots. digests() waits until every ended message is filled. With no
 * worker thread, add and end hash directly on the caller's thread.
 */
#include "report/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tsmerge {

BackgroundSha256::BackgroundSha256(std::unique_ptr<Sha256> sha, std::size_t blockBytes,
                                   std::size_t blockCount)
    : sha_(std::move(sha)), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {
  // With no hasher, no storage is allocated and no thread starts: add then does nothing and end
  // only counts messages.
  if (sha_ == nullptr) return;
  blockCount = std::max<std::size_t>(blockCount, 1);
  storage_.resize(blockBytes_ * blockCount);
  // Indexes go in from high to low, so pop_back hands out block 0 first.
  for (std::size_t i = blockCount; i-- > 0;) freeBlocks_.push_back(i);
  try {
    worker_ = std::thread(&BackgroundSha256::work, this);
  } catch (const std::system_error&) {
    // No thread to be had: hash in turn with the join, slower but the same digests.
  }
}

BackgroundSha256::~BackgroundSha256() {
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  worker_.join();
}

void BackgroundSha256::add(std::span<const std::uint8_t> bytes) {
  if (sha_ == nullptr) return;
  if (!worker_.joinable()) {
    sha_->add(bytes);
    return;
  }
  while (!bytes.empty()) {
    // A span longer than a block is split: 2.5 MiB with 1 MiB blocks queues three tasks of 1, 1
    // and 0.5 MiB.
    const std::size_t n = std::min(bytes.size(), blockBytes_);
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return !freeBlocks_.empty(); });
      index = freeBlocks_.back();
      freeBlocks_.pop_back();
    }
    // The block is the caller's alone until it is queued.
    std::memcpy(block(index).data(), bytes.data(), n);
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back({index, n, 0});
    }
    queued_.notify_one();
    bytes = bytes.subspan(n);
  }
}

std::size_t BackgroundSha256::end() {
  std::size_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    number = digests_.size();
    // Reserving the slot under the lock numbers the messages in the order end is called, and makes
    // digests() wait for this one.
    digests_.emplace_back();
    if (sha_ == nullptr) {
      ++finished_;
      return number;
    }
    if (worker_.joinable()) queue_.push_back({kEndsMessage, 0, number});
  }
  if (!worker_.joinable()) {
    digests_[number] = sha_->finish();
    ++finished_;
    return number;
  }
  queued_.notify_one();
  return number;
}

std::vector<std::optional<Sha256Digest>> BackgroundSha256::digests() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return finished_ == digests_.size(); });
  return digests_;
}

void BackgroundSha256::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping, the worker still finishes what was queued: at most the blocks' worth.
    if (queue_.empty()) return;
    const Task task = queue_.front();
    queue_.pop_front();
    // Hashing runs unlocked, so add can fill and queue other blocks meanwhile.
    lock.unlock();
    std::optional<Sha256Digest> digest;
    if (task.block == kEndsMessage) {
      digest = sha_->finish();
    } else {
      sha_->add(block(task.block).first(task.bytes));
    }
    lock.lock();
    if (task.block == kEndsMessage) {
      digests_[task.message] = digest;
      ++finished_;
    } else {
      freeBlocks_.push_back(task.block);
    }
    done_.notify_all();
  }
}

}  // namespace tsmerge
