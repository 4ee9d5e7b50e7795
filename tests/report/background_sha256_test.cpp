// Hashing beside the join: the digests are those of the bytes as they were added, whatever the
// caller does with its buffer afterwards, however the messages fall into blocks, and the caller
// goes on while the hashing is still busy.
#include "report/background_sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tsmerge {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes patternBytes(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// The digest of the whole message at once, from the platform's hasher.
std::string directDigest(const Bytes& message) {
  const std::unique_ptr<Sha256> sha = makeSha256();
  sha->add(message);
  return hexDigest(*sha->finish());
}

TEST(BackgroundSha256, DigestsAreOfTheBytesAsAddedWhatEverTheCallerDoesNext) {
  // Blocks of 7 bytes, two of them: nearly every add waits for the worker, and pieces straddle
  // blocks in every way.
  const std::vector<std::size_t> kMessageSizes = {0, 1, 6, 7, 8, 13, 14, 15, 1000, 100000};
  BackgroundSha256 hashes(makeSha256(), 7, 2);
  std::vector<std::string> expected;
  Bytes buffer;
  for (std::size_t m = 0; m < kMessageSizes.size(); ++m) {
    const Bytes message = patternBytes(kMessageSizes[m], static_cast<std::uint8_t>(m));
    expected.push_back(directDigest(message));
    // Handed in pieces of 1, 2, 3 … bytes through one buffer that is overwritten (as the join
    // reads into, rewrites or decrypts its buffer) as soon as each add returns.
    for (std::size_t at = 0, piece = 1; at < message.size(); at += piece, ++piece) {
      const std::size_t n = std::min(piece, message.size() - at);
      buffer.assign(message.begin() + static_cast<std::ptrdiff_t>(at),
                    message.begin() + static_cast<std::ptrdiff_t>(at + n));
      hashes.add(buffer);
      std::fill(buffer.begin(), buffer.end(), 0xEE);
    }
    EXPECT_EQ(hashes.end(), m);
  }
  const std::vector<std::optional<Sha256Digest>> digests = hashes.digests();
  ASSERT_EQ(digests.size(), kMessageSizes.size());
  for (std::size_t m = 0; m < digests.size(); ++m) {
    SCOPED_TRACE("message of " + std::to_string(kMessageSizes[m]) + " bytes");
    ASSERT_TRUE(digests[m].has_value());
    EXPECT_EQ(hexDigest(*digests[m]), expected[m]);
  }
}

// A hasher that cannot add until the test lets it, and remembers what it was given.
class HeldSha256 final : public Sha256 {
 public:
  void add(std::span<const std::uint8_t> bytes) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return open_; });
    added_ += bytes.size();
  }
  std::optional<Sha256Digest> finish() override {
    const std::lock_guard lock(mutex_);
    Sha256Digest digest{};
    digest[0] = static_cast<std::uint8_t>(added_);
    added_ = 0;
    if (failNext_) return std::nullopt;
    return digest;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  void failFromNowOn() {
    const std::lock_guard lock(mutex_);
    failNext_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  bool failNext_ = false;
  std::size_t added_ = 0;
};

TEST(BackgroundSha256, TheCallerGoesOnWhileTheHashingIsBusy) {
  auto held = std::make_unique<HeldSha256>();
  HeldSha256& sha = *held;
  BackgroundSha256 hashes(std::move(held), 16, 6);
  // As much as the blocks hold goes in while the hasher cannot take a byte: the caller does not
  // wait for it. (A caller that did would wait for ever: the watch releases it after 20 s.)
  std::future<void> caller = std::async(std::launch::async, [&hashes] {
    hashes.add(patternBytes(40, 1));
    EXPECT_EQ(hashes.end(), 0u);
    hashes.add(patternBytes(24, 2));
    EXPECT_EQ(hashes.end(), 1u);
  });
  const bool wentOn = caller.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  sha.release();
  caller.wait();
  EXPECT_TRUE(wentOn) << "the caller waited for the hashing";
  const std::vector<std::optional<Sha256Digest>> digests = hashes.digests();
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ((*digests[0])[0], 40);
  EXPECT_EQ((*digests[1])[0], 24);
}

TEST(BackgroundSha256, NoHasherOrAFailingOneGivesNoDigest) {
  BackgroundSha256 none(nullptr);
  none.add(patternBytes(10, 3));
  EXPECT_EQ(none.end(), 0u);
  EXPECT_EQ(none.end(), 1u);
  EXPECT_EQ(none.digests(), (std::vector<std::optional<Sha256Digest>>{std::nullopt, std::nullopt}));

  auto held = std::make_unique<HeldSha256>();
  held->release();
  held->failFromNowOn();
  BackgroundSha256 failing(std::move(held));
  failing.add(patternBytes(10, 4));
  failing.end();
  EXPECT_EQ(failing.digests(), (std::vector<std::optional<Sha256Digest>>{std::nullopt}));
}

}  // namespace
}  // namespace tsmerge
