// tsmerge on folders shaped as HLS downloads leave them (tools/make_hls_shapes.sh, made once per
// test run): the playlist's segments in its order, decrypted, nothing else; every frame of every
// group shown by every reader there is, and seamless under --continuous-timeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stream_judges.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace tsmerge::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TSMERGE_HLS_SHAPES_DIR;

struct HlsShape {
  std::string name;
  std::string playlist;
  std::string expect;  // join, missing, refuse
  fs::path folder;
  std::vector<fs::path> order;  // the plain segments, in play order
};

std::map<std::string, HlsShape> loadShapes() {
  std::map<std::string, HlsShape> shapes;
  std::ifstream manifest(kRoot / "hls-shapes.txt");
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    HlsShape shape;
    if (!(fields >> shape.name >> shape.playlist >> shape.expect)) continue;
    shape.folder = kRoot / shape.name;
    std::ifstream order(kRoot / (shape.name + ".order"));
    for (std::string file; std::getline(order, file);) shape.order.emplace_back(file);
    shapes[shape.name] = shape;
  }
  return shapes;
}

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome tsmerge(const std::string& options, const fs::path& output, const std::string& folder) {
  const ProgramRun run = runProgram(output.parent_path(), TSMERGE_BINARY,
                                    options + " -o '" + output.string() + "' " + folder);
  return {run.exitCode, run.err};
}

std::string concatenated(const std::vector<fs::path>& files) {
  std::string all;
  for (const fs::path& f : files) all += readFile(f);
  return all;
}

class HlsShapes : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    shapes_ = loadShapes();
    if (shapes_.empty()) GTEST_SKIP() << "no HLS shapes (ffmpeg or openssl missing)";
  }
  const HlsShape& shape(const std::string& name) { return shapes_.at(name); }

  std::map<std::string, HlsShape> shapes_;
  TempDir temp_{"tsmerge-hls"};
};

// A plain join of a playlist folder is the plain segments back to back, in play order: the
// playlist's order, no playlist, key, cover or stray segment, every encrypted one decrypted.
TEST_P(HlsShapes, PlainJoinIsTheSegmentsInPlayOrder) {
  const HlsShape& s = shape(GetParam());
  const fs::path out = temp_.path() / "plain.ts";
  const Outcome r = tsmerge("", out, "'" + s.folder.string() + "'");
  EXPECT_EQ(r.status, s.expect == "missing" ? 3 : 0) << r.err;
  EXPECT_TRUE(readFile(out) == concatenated(s.order)) << r.err;
  EXPECT_NE(r.err.find("following " + s.playlist), std::string::npos) << r.err;
}

// Under --continuous-timeline every group plays on from the one before: no step back, no
// counter break, every video frame of every group decoded by ffprobe, GStreamer and mkvmerge.
TEST_P(HlsShapes, ContinuousTimelineShowsEveryFrameSeamlessly) {
  const HlsShape& s = shape(GetParam());
  const fs::path out = temp_.path() / "continuous.ts";
  const Outcome r = tsmerge("--continuous-timeline", out, "'" + s.folder.string() + "'");
  ASSERT_EQ(r.status, s.expect == "missing" ? 3 : 0) << r.err;
  const Judgement j = judgeStream(out);
  EXPECT_EQ(j.counterBreaks, 0);
  EXPECT_EQ(j.pcrStepsBack, 0);
  EXPECT_EQ(j.dtsStepsBack(), 0);
  EXPECT_EQ(j.ffmpegMessages.value_or(""), "");
  EXPECT_EQ(j.gstDiscontinuities.value_or(0), 0);
  // The frames of the plain segments, each read alone.
  int videoFrames = 0;
  for (const fs::path& f : s.order) videoFrames += countDecodedFrames(f).ffprobeVideo.value_or(0);
  ASSERT_GT(videoFrames, 0);
  const DecodedFrames d = countDecodedFrames(out);
  EXPECT_EQ(d.ffprobeVideo, videoFrames);
  if (d.gstVideo) {
    EXPECT_EQ(*d.gstVideo, videoFrames);
  }
  if (d.mkvVideo) {
    EXPECT_EQ(*d.mkvVideo, videoFrames);
  }
  if (d.mkvStatus) {
    EXPECT_EQ(*d.mkvStatus, 0);
  }
  // No gap is left at a discontinuity but what keeps the audio of the group before from
  // overlapping the next (its last frames run past its video's end): a few frames at most. Two
  // segments the folder lacks leave their two seconds, as any gap in a recording is kept.
  const StreamJudgement* video = j.stream("video");
  ASSERT_NE(video, nullptr);
  if (s.expect == "missing") {
    EXPECT_NEAR(video->largestGap, 2 * 90000, video->frame);
  } else {
    EXPECT_LE(video->largestGap, 3 * video->frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HlsShapes,
                         ::testing::Values("hash", "refetched", "aes-iv", "aes-rotate", "missing",
                                           "ad"),
                         [](const ::testing::TestParamInfo<const char*>& shapeName) {
                           std::string name = shapeName.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// What cannot be followed writes nothing and says why; a master playlist's variants are named,
// and --playlist follows one of them.
TEST(HlsRefusals, NothingWrittenAndTheReasonSaid) {
  const std::map<std::string, HlsShape> shapes = loadShapes();
  if (shapes.empty()) GTEST_SKIP() << "no HLS shapes (ffmpeg or openssl missing)";
  TempDir temp("tsmerge-hls");
  const fs::path out = temp.path() / "out.ts";
  const struct {
    const char* shape;
    int status;
    const char* inErr;
  } kCases[] = {
      {"master", 2, "several playlists could be followed: hi.m3u8, lo.m3u8"},
      {"byterange", 1, "#EXT-X-BYTERANGE"},
      {"fmp4", 1, "fragmented MP4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shape);
    const Outcome r = tsmerge("--continuous-timeline", out, "'" + shapes.at(c.shape).folder.string() + "'");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  const HlsShape& master = shapes.at("master");
  const Outcome r = tsmerge("--playlist lo.m3u8", out, "'" + master.folder.string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(out) == concatenated(master.order));
}

// The playlist that names ../../../../etc/passwd: that segment is missing (it resolves to the
// name passwd in the folder), nothing outside the folder is read, the rest is joined.
TEST(HlsRefusals, APlaylistNeverLeadsOutOfItsFolder) {
  const std::map<std::string, HlsShape> shapes = loadShapes();
  if (shapes.empty()) GTEST_SKIP() << "no HLS shapes (ffmpeg or openssl missing)";
  TempDir temp("tsmerge-hls");
  const fs::path out = temp.path() / "out.ts";
  const HlsShape& escape = shapes.at("escape");
  const Outcome r = tsmerge("", out, "'" + escape.folder.string() + "'");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("missing from the folder, 1 segment of index.m3u8: ../../../../etc/passwd"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(readFile(out) == concatenated(escape.order));
}

// --report tells the groups, marks the advertisement as a likely insertion, and --skip-groups
// leaves it out with the show stitched seamlessly across the place it held.
TEST(HlsGroups, ReportedAndSkipped) {
  const std::map<std::string, HlsShape> shapes = loadShapes();
  if (shapes.empty()) GTEST_SKIP() << "no HLS shapes (ffmpeg or openssl missing)";
  TempDir temp("tsmerge-hls");
  const HlsShape& ad = shapes.at("ad");
  const fs::path out = temp.path() / "out.ts";
  const ProgramRun skipped =
      runProgram(temp.path(), TSMERGE_BINARY,
                 "--continuous-timeline --report --skip-groups 2 -o '" + out.string() + "' '" +
                     ad.folder.string() + "'");
  std::string told = skipped.out + skipped.err;
  EXPECT_EQ(skipped.exitCode, 0) << told;
  EXPECT_NE(told.find("group 1: 4 files (show-0.ts ... show-3.ts), 4.000 s, program 1 (PMT PID "
                      "0x1000): PID 0x0100 H.264 video 640x360, PID 0x0101 AAC audio\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("group 2: 2 files (ad-0.ts ... ad-1.ts), 2.000 s, left out (--skip-groups)"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("left out as asked: group 2, 2 segments (ad-0.ts ... ad-1.ts)"),
            std::string::npos)
      << told;
  const Judgement j = judgeStream(out);
  EXPECT_EQ(j.counterBreaks, 0);
  EXPECT_EQ(j.dtsStepsBack(), 0);
  const StreamJudgement* video = j.stream("video");
  ASSERT_NE(video, nullptr);
  EXPECT_LE(video->largestGap, video->frame);
  EXPECT_EQ(countDecodedFrames(out).ffprobeVideo, 200);  // 8 s of the show at 25 frames

  // Without skipping: the advertisement is a likely insertion, at its own size and program.
  const fs::path all = temp.path() / "all.ts";
  const ProgramRun reported = runProgram(
      temp.path(), TSMERGE_BINARY, "--report -o '" + all.string() + "' '" + ad.folder.string() + "'");
  told = reported.out + reported.err;
  EXPECT_EQ(reported.exitCode, 0) << told;
  EXPECT_NE(told.find("group 2: 2 files (ad-0.ts ... ad-1.ts), 2.000 s, program 2 (PMT PID "
                      "0x1100): PID 0x0200 H.264 video 1280x720, PID 0x0201 AAC audio; likely an "
                      "insertion: its streams differ from group 1's\n"),
            std::string::npos)
      << told;
  EXPECT_EQ(told.find("group 3: 4 files (show-4.ts ... show-7.ts), 4.000 s, program 1 (PMT PID "
                      "0x1000): PID 0x0100 H.264 video 640x360, PID 0x0101 AAC audio; likely"),
            std::string::npos)
      << told;
}

}  // namespace
}  // namespace tsmerge::testing
