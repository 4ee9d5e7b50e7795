// A source that fails while it is being read is taken out of the join, and leaves no trace in the
// timeline of the files after it: the output is the join without it, in every mode.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fake_file_access.h"
#include "merge/merge_job.h"
#include "support/ts_stream.h"

namespace tsmerge {
namespace {

using testing::Bytes;
using testing::FakeFileAccess;
using testing::SegmentShape;

struct CliRun {
  int status = 0;
  std::string out, err;
  Bytes output;
};

CliRun runOn(FakeFileAccess& files, std::vector<std::string> args) {
  args.insert(args.end(), {"-o", "/out/joined.ts", "/in"});
  const CliOptions options = parseCliOptions(args);
  std::ostringstream out, err;
  CliRun run;
  run.status = runCli(options, files, out, err, CliEnvironment{});
  run.out = out.str();
  run.err = err.str();
  if (files.exists("/out/joined.ts")) run.output = files.bytes("/out/joined.ts");
  return run;
}

TEST(LeftOutSource, TheJoinIsAsIfTheFileHadNeverBeenListed) {
  // Three recordings whose clocks restart; the middle one is longer than one piece of the merge,
  // so the rewriter has seen its first piece when the read fails in its second.
  SegmentShape first;
  SegmentShape middle;
  middle.videoDts = 900000;
  middle.frames = 9500;
  middle.pcrLead = 40000;
  SegmentShape last;
  last.videoDts = 100000;
  last.audioLead = 1800;
  const Bytes one = testing::segment(first);
  Bytes two = testing::segment(middle);
  // Its continuity counters start elsewhere than the others', so that a counter it leaves behind
  // shows in the file after it.
  for (std::size_t at = 0; at + 188 <= two.size(); at += 188) {
    two[at + 3] = static_cast<std::uint8_t>((two[at + 3] & 0xF0) | ((two[at + 3] + 7) & 0x0F));
  }
  const Bytes three = testing::segment(last);
  ASSERT_GT(two.size(), kPieceBytes + 188 * 100);

  const std::vector<std::vector<std::string>> kModes = {
      {},
      {"--fix-timeline"},
      {"--continuous-timeline"},
      {"--report"},
      {"--fix-timeline", "--report"},
      {"--continuous-timeline", "--report"},
  };
  for (const auto& mode : kModes) {
    std::string name;
    for (const std::string& option : mode) name += option + " ";
    SCOPED_TRACE(name);

    FakeFileAccess withFailure;
    withFailure.addFile("/in/1.ts", one);
    withFailure.addFile("/in/2.ts", two).readErrorAt = kPieceBytes + 188 * 50;
    withFailure.addFile("/in/3.ts", three);
    const CliRun failed = runOn(withFailure, mode);

    FakeFileAccess without;
    without.addFile("/in/1.ts", one);
    without.addFile("/in/3.ts", three);
    const CliRun expected = runOn(without, mode);

    ASSERT_EQ(expected.status, kExitJoined) << expected.err;
    EXPECT_EQ(failed.status, kExitPartial) << failed.err;
    EXPECT_NE(failed.err.find("/in/2.ts: " + std::make_error_code(std::errc::io_error).message()),
              std::string::npos)
        << failed.err;
    ASSERT_EQ(failed.output.size(), expected.output.size());
    EXPECT_TRUE(failed.output == expected.output);
    // The result line and the report are those of the join without it.
    EXPECT_EQ(failed.out, expected.out);
    EXPECT_EQ(failed.out.find("2.ts"), std::string::npos);
  }
}

}  // namespace
}  // namespace tsmerge
