// The recorder behind a real merge job over an in-memory file system: each source's size, the
// SHA-256 of its bytes as its file holds them (not as a rewriter left them in the join's buffer),
// its place in the output, or why it was left out.
#include "report/source_recorder.h"

#include <gtest/gtest.h>

#include "fake_file_access.h"
#include "fake_host.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "platform/platform.h"

namespace tsmerge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = SourceRecord::Status;

Bytes patternBytes(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  bytes[0] = 0x47;  // handed to the rewriter
  return bytes;
}

std::string digestOf(const Bytes& bytes) {
  const std::unique_ptr<Sha256> sha = makeSha256();
  sha->add(bytes);
  return hexDigest(*sha->finish());
}

std::string digestOf(const SourceRecord& record) {
  return record.sha256 ? hexDigest(*record.sha256) : "none";
}

// Turns every byte it is handed over, in place in the join's buffer, and holds some back: what
// the recorder hashes must already be its own copy.
class InvertingRewriter final : public TimestampRewriter {
 public:
  void resetTimelineState() override {}
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool, bool) override {
    for (std::uint8_t& byte : piece) byte = static_cast<std::uint8_t>(~byte);
    return 700;
  }
  void forgetFile() override {}
};

struct Fixture {
  Fixture() : job(host, files, posixPathRules()) {
    job.createBuckets();
    host.folder = "/in";
  }
  testing::FakeHost host;
  testing::FakeFileAccess files;
  InvertingRewriter rewriter;
  MergeJob job;
};

TEST(SourceRecorder, RecordsEachSourceAsReadAndWhereItWent) {
  Fixture f;
  const Bytes large = patternBytes(2 * kPieceBytes + 900, 1);
  const Bytes small = patternBytes(1000, 2);
  f.files.addFile("/in/1.ts", large);
  f.files.addFile("/in/2.ts", patternBytes(kPieceBytes + 5, 3)).readErrorAt = kPieceBytes;
  f.files.addFile("/in/3.ts", "three").openError = std::errc::permission_denied;
  f.files.addFile("/in/4.ts", small);
  f.files.addFile("/in/5.ts", patternBytes(5000, 4)).rewrittenAfter = 10;
  // Small blocks: the join waits for the hashing now and then.
  SourceRecorder recorder(makeSha256(), 65536, 3);
  MergeSetup setup{&f.rewriter, false};
  setup.watcher = &recorder;
  const MergeResult result = f.job.runMerge(setup);
  ASSERT_EQ(result.outcome, MergeResult::Outcome::Partial);
  const std::vector<SourceRecord> records = recorder.finish();

  const struct {
    const char* name;
    Status status;
    std::optional<std::uint64_t> size;
    std::string digest;
    std::uint64_t outputOffset, outputBytes;
    std::optional<std::error_code> why;
  } kExpected[] = {
      {"1.ts", Status::Joined, large.size(), digestOf(large), 0, large.size(), std::nullopt},
      {"2.ts", Status::LeftOut, kPieceBytes + 5, "none", 0, 0,
       std::make_error_code(std::errc::io_error)},
      {"3.ts", Status::LeftOut, std::nullopt, "none", 0, 0,
       std::make_error_code(std::errc::permission_denied)},
      {"4.ts", Status::Joined, small.size(), digestOf(small), large.size(), small.size(),
       std::nullopt},
      {"5.ts", Status::LeftOut, 5000, "none", 0, 0,
       make_error_code(SourceProblem::ChangedWhileReading)},
  };
  ASSERT_EQ(records.size(), std::size(kExpected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& want = kExpected[i];
    const SourceRecord& got = records[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.path, std::string("/in/") + want.name);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(digestOf(got), want.digest);
    EXPECT_EQ(got.outputOffset, want.outputOffset);
    EXPECT_EQ(got.outputBytes, want.outputBytes);
    EXPECT_EQ(got.whyLeftOut.has_value(), want.why.has_value());
    if (got.whyLeftOut && want.why) {
      EXPECT_EQ(got.whyLeftOut->code, *want.why);
    }
  }
  EXPECT_EQ(f.files.bytes("/out/all.ts").size(), large.size() + small.size());
}

TEST(SourceRecorder, TheSourceAStoppedJoinEndedInIsLeftOutWithoutAReason) {
  Fixture f;
  f.files.addFile("/in/1.ts", patternBytes(100, 1));
  f.files.addFile("/in/2.ts", patternBytes(2 * kPieceBytes, 2));
  f.host.stopAtReport = 1;  // after 1.ts, within 2.ts
  SourceRecorder recorder(makeSha256());
  MergeSetup setup;
  setup.watcher = &recorder;
  ASSERT_EQ(f.job.runMerge(setup).outcome, MergeResult::Outcome::Stopped);
  const std::vector<SourceRecord> records = recorder.finish();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, Status::Joined);
  EXPECT_TRUE(records[0].sha256.has_value());
  EXPECT_EQ(records[1].status, Status::LeftOut);
  EXPECT_FALSE(records[1].whyLeftOut.has_value());
  EXPECT_FALSE(records[1].sha256.has_value());
  EXPECT_EQ(records[1].size, 2 * kPieceBytes);
}

}  // namespace
}  // namespace tsmerge
