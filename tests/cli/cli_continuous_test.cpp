// --continuous-timeline and --report on the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/cli.h"
#include "cli/timeline_report.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

// The exit status and the two streams of one in-process run of the command line.
struct CliRun {
  int status;
  std::string out, err;
};

CliRun runWith(const std::vector<std::string>& args) {
  const CliOptions options = parseCliOptions(args);
  // Options that fail to parse are reported with kExitUsage and runCli is never called, so no
  // output file can appear.
  if (!options.usageError.empty()) return {kExitUsage, "", options.usageError};
  PlatformFileAccess files;
  std::ostringstream out, err;
  // A default environment, so no signal is reported as caught.
  const int status = runCli(options, files, out, err, CliEnvironment{});
  return {status, out.str(), err.str()};
}

class CliContinuousTest : public ::testing::Test {
 protected:
  // Gives the path as a string so it can sit in the argument vector beside the other words.
  std::string out(const std::string& name) const { return temp_ / name; }
  testing::TempDir temp_{"tsmerge-cli-continuous"};
  // Declared after temp_ because members are initialised in declaration order, and this reference
  // needs temp_ to exist first.
  const fs::path& dir_ = temp_.path();
};

// The twelve bundled segments restart their clocks at every boundary: 1.6 s each.
constexpr int kSamples = 12;

// Each row gives the arguments, the expected mode and report flag, or a usage error. Repeating one
// timeline option is accepted, but the two different timeline options are refused in either order,
// and the message names --continuous-timeline.
TEST(CliContinuousOptions, ParsesAndRefusesTheTwoTimelinesTogether) {
  const struct {
    std::vector<std::string> args;
    TimelineMode timeline;
    bool report, usageError;
  } kCases[] = {
      {{"--continuous-timeline", "-o", "/o.ts", "/in"}, TimelineMode::Continuous, false, false},
      {{"/in", "--report", "-o", "/o.ts"}, TimelineMode::Plain, true, false},
      {{"--report", "--continuous-timeline", "-o", "/o.ts", "/in"}, TimelineMode::Continuous, true,
       false},
      {{"--fix-timeline", "--report", "-o", "/o.ts", "/in"}, TimelineMode::FixTimeline, true,
       false},
      {{"--fix-timeline", "--fix-timeline", "-o", "/o.ts", "/in"}, TimelineMode::FixTimeline,
       false, false},
      {{"--fix-timeline", "--continuous-timeline", "-o", "/o.ts", "/in"}, {}, false, true},
      {{"--continuous-timeline", "/in", "--fix-timeline", "-o", "/o.ts"}, {}, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliOptions o = parseCliOptions(c.args);
    EXPECT_EQ(!o.usageError.empty(), c.usageError);
    if (!c.usageError) {
      EXPECT_EQ(o.timeline, c.timeline);
      EXPECT_EQ(o.report, c.report);
    } else {
      EXPECT_NE(o.usageError.find("--continuous-timeline"), std::string::npos);
    }
  }
}

TEST(CliContinuousOptions, HelpNamesTheOptions) {
  const std::string help = cliHelpText();
  EXPECT_NE(help.find("--continuous-timeline"), std::string::npos);
  EXPECT_NE(help.find("--report"), std::string::npos);
}

// Twelve segments give eleven boundaries. Each clock goes back 1.6 s there, and the continuous
// mode shifts every later segment forward by the same amount.
TEST_F(CliContinuousTest, ContinuousTimelineReportsEveryStitchedBoundary) {
  const CliRun r = runWith({"--continuous-timeline", "--report", "-o", out("c.ts"), TSMERGE_SAMPLES});
  ASSERT_EQ(r.status, kExitJoined) << r.err;
  int lines = 0;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) {
    if (line.find("clock jumped -1.600 s, shifted +1.600 s") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, kSamples - 1);
  EXPECT_NE(r.out.find("timeline: 2.ts: "), std::string::npos);
  EXPECT_NE(r.out.find("timeline: total duration 19.200 s\n"), std::string::npos);
  // Same size as the plain join, different bytes.
  const std::string plain = testing::concatenatedSegments(TSMERGE_SAMPLES, kSamples);
  const std::string joined = readFile(out("c.ts"));
  // Stitching rewrites timestamps without adding or removing bytes: the size stays the same while
  // the content differs.
  EXPECT_EQ(joined.size(), plain.size());
  EXPECT_NE(joined, plain);
}

TEST_F(CliContinuousTest, ReportAloneObservesAPlainJoin) {
  const CliRun r = runWith({"--report", "-o", out("p.ts"), TSMERGE_SAMPLES});
  ASSERT_EQ(r.status, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out("p.ts")), testing::concatenatedSegments(TSMERGE_SAMPLES, kSamples));
  // The last boundary is still reported in a plain join, with a shift of zero.
  EXPECT_NE(r.out.find("timeline: 12.ts: clock jumped -1.600 s, shifted +0.000 s"),
            std::string::npos);
  // A plain join lasts as long as its segments together, 12 × 1.6 s, however its clock jumps.
  EXPECT_NE(r.out.find("timeline: total duration 19.200 s\n"), std::string::npos);
}

TEST_F(CliContinuousTest, ReportWithFixTimelineShowsItsShifts) {
  const CliRun r = runWith({"--fix-timeline", "--report", "-o", out("f.ts"), TSMERGE_SAMPLES});
  ASSERT_EQ(r.status, kExitJoined) << r.err;
  // A second run without --report, so the two outputs can be compared byte for byte.
  const CliRun fixed = runWith({"--fix-timeline", "-o", out("g.ts"), TSMERGE_SAMPLES});
  ASSERT_EQ(fixed.status, kExitJoined);
  // Observing changes nothing in what the corrector writes.
  EXPECT_EQ(readFile(out("f.ts")), readFile(out("g.ts")));
  EXPECT_NE(r.out.find("timeline: 2.ts: clock jumped -1.600 s, shifted "), std::string::npos);
  EXPECT_NE(r.out.find("timeline: total duration "), std::string::npos);
  // Without --report, no timeline lines are printed.
  EXPECT_EQ(fixed.out.find("timeline:"), std::string::npos);
}

TEST_F(CliContinuousTest, AJumpInsideAFileIsStitchedAndReportedWithItsPlace) {
  // Three samples, the second file two of them joined byte for byte: the clock goes back to zero
  // in its middle.
  const fs::path folder = dir_ / "in";
  fs::create_directory(folder);
  const std::string second = readFile(fs::path(TSMERGE_SAMPLES) / "2.ts");
  const std::string third = readFile(fs::path(TSMERGE_SAMPLES) / "3.ts");
  testing::writeFile(folder / "1.ts", readFile(fs::path(TSMERGE_SAMPLES) / "1.ts"));
  testing::writeFile(folder / "2.ts", second + third);
  // Where the reference stream (the video, PID 0x100) begins in the joined recording: its first
  // packet with a PES header.
  std::size_t video = 0;
  // Walks the third sample in 188-byte packets until the first one whose
  // payload_unit_start_indicator (0x40 in byte 1) is set and whose 13-bit PID (low five bits of
  // byte 1, then byte 2) is 0x100. The offset is counted from the start of 2.ts, because the third
  // sample follows the second there. A value of 0 means not found, which works because the second
  // sample is not empty.
  for (std::size_t at = 0; at + 188 <= third.size() && video == 0; at += 188) {
    const auto* p = reinterpret_cast<const unsigned char*>(third.data() + at);
    if ((p[1] & 0x40) != 0 && ((p[1] & 0x1F) << 8 | p[2]) == 0x100) video = second.size() + at;
  }
  ASSERT_NE(video, 0u);
  // The report places a jump inside a file by that file's byte offset and the PID it was seen on.
  const std::string place = "timeline: 2.ts at byte " + std::to_string(video) + " (PID 0x0100): ";

  const CliRun stitched = runWith({"--continuous-timeline", "--report", "-o", out("c.ts"),
                                   folder.string()});
  ASSERT_EQ(stitched.status, kExitJoined) << stitched.err;
  EXPECT_NE(stitched.out.find(place + "clock jumped -1.600 s, shifted +1.600 s\n"),
            std::string::npos)
      << stitched.out;
  // Three samples of 1.6 s each make 4.8 s, whether or not the jump inside 2.ts is stitched.
  EXPECT_NE(stitched.out.find("timeline: total duration 4.800 s\n"), std::string::npos);

  const CliRun observed = runWith({"--report", "-o", out("p.ts"), folder.string()});
  ASSERT_EQ(observed.status, kExitJoined) << observed.err;
  // The plain join reports the same place and jump, but no shift.
  EXPECT_NE(observed.out.find(place + "clock jumped -1.600 s, shifted +0.000 s\n"),
            std::string::npos)
      << observed.out;
  EXPECT_NE(observed.out.find("timeline: total duration 4.800 s\n"), std::string::npos);
}

TEST_F(CliContinuousTest, TheTwoTimelinesTogetherAreABadUsage) {
  const CliRun r = runWith({"--fix-timeline", "--continuous-timeline", "-o", out("x.ts"),
                            TSMERGE_SAMPLES});
  EXPECT_EQ(r.status, kExitUsage);
  // The usage error comes before any writing, so the output file is never created.
  EXPECT_FALSE(fs::exists(out("x.ts")));
}

TEST(TimelineReport, NamesJumpedBoundariesAndTheDuration) {
  TimelineSummary summary;
  summary.filesWithClock = 3;
  // The start lies 90000 ticks before the 33-bit 90 kHz clock wraps, and the end lies 180000 ticks
  // after it. Counted across the wrap, that is 270000 ticks, or 3 s.
  summary.start = (std::int64_t{1} << 33) - 90000;  // across the wrap: 3 s
  summary.end = 180000;
  TimelineBoundary kept;
  kept.file = "2.ts";
  // A jump of 100 ticks with no shift is left out of the report, as the expected text shows; only
  // 3.ts is named.
  kept.jump = 100;
  kept.frame = 3600;
  TimelineBoundary closed;
  closed.file = "3.ts";
  // -144000 ticks at 90 kHz is -1.6 s, closed by an equal shift forward.
  closed.jump = -144000;
  closed.shift = 144000;
  closed.frame = 3600;
  summary.boundaries = {kept, closed};
  EXPECT_EQ(formatTimelineReport(summary),
            "timeline: 3.ts: clock jumped -1.600 s, shifted +1.600 s\n"
            "timeline: total duration 3.000 s\n");
}

TEST(TimelineReport, NamesEveryJumpInsideAFileWithItsPlace) {
  TimelineSummary summary;
  summary.filesWithClock = 1;
  summary.end = 2 * 90000;
  TimelineBoundary ahead;
  ahead.place = TimelineBoundary::Place::InsideFile;
  ahead.file = "1.ts";
  ahead.byteOffset = 188 * 1000;
  ahead.pid = 0x100;
  // 3600 × 90000 ticks is a jump of 3600 s. The shift undoes it but keeps one 3600-tick frame
  // (0.04 s), giving -3599.960 s. The 1800-tick gap is 0.020 s.
  ahead.jump = 3600 * 90000;
  ahead.shift = -3600 * 90000 + 3600;
  ahead.frame = 3600;
  ahead.gap = 1800;
  ahead.gapPid = 0x101;
  // Announced by a discontinuity_indicator, the clock ran on: still a stretch of its own.
  TimelineBoundary announced;
  announced.place = TimelineBoundary::Place::InsideFile;
  announced.file = "1.ts";
  announced.byteOffset = 188 * 2000;
  // With a discontinuity indicator and no jump, the boundary is still printed, with the indicator
  // named beside its PID.
  announced.discontinuityIndicator = true;
  announced.pid = 0x100;
  announced.frame = 3600;
  summary.boundaries = {ahead, announced};
  EXPECT_EQ(formatTimelineReport(summary),
            "timeline: 1.ts at byte 188000 (PID 0x0100): clock jumped +3600.000 s, shifted "
            "-3599.960 s, gap left 0.020 s on PID 0x0101\n"
            "timeline: 1.ts at byte 376000 (PID 0x0100, discontinuity indicator): clock jumped "
            "+0.000 s, shifted +0.000 s\n"
            "timeline: total duration 2.000 s\n");
}

}  // namespace
}  // namespace tsmerge
