// tsmerge --continuous-timeline on every segment shape, judged by every reader there is.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shape_folders.h"
#include "stream_judges.h"
#include "support/test_files.h"

namespace tsmerge::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tsmerge binary through the shell, with output and folder in single quotes and all its
// text discarded; the result is its exit status, or -1 when it did not exit normally, as when
// killed by a signal.
int runTsmerge(const std::string& options, const fs::path& output, const fs::path& folder) {
  const std::string command = std::string(TSMERGE_BINARY) + " " + options + " -o '" +
                              output.string() + "' '" + folder.string() + "' >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// status stays -1 until a run fills it in.
struct Captured {
  int status = -1;
  std::string out, err;
};

// Runs tsmerge with its standard output and error kept in files beside the output.
Captured runCaptured(const std::string& options, const fs::path& output, const fs::path& folder) {
  // The text is kept in files named after the output with .stdout and .stderr added, read back
  // only once std::system has returned.
  const fs::path out = output.string() + ".stdout", err = output.string() + ".stderr";
  const std::string command = std::string(TSMERGE_BINARY) + " " + options + " -o '" +
                              output.string() + "' '" + folder.string() + "' >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
}

bool mentions(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Clears the low four bits of the fourth byte of each whole 188-byte packet, the continuity
// counter, so two joins compare equal when only counters differ; a trailing partial packet is left
// as is.
std::string withoutCounters(std::string ts) {
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) ts[at + 3] &= '\xF0';
  return ts;
}

class ContinuousShapes : public ::testing::TestWithParam<const char*> {};

TEST_P(ContinuousShapes, SeamlessToEveryReader) {
  const ShapeFolders shapes = ShapeFolders::load();
  if (!shapes.made()) GTEST_SKIP() << "no segment shapes (ffmpeg missing)";
  const Shape* shape = shapes.find(GetParam());
  if (shape == nullptr) GTEST_SKIP() << GetParam() << " was not made (its tool is missing)";
  TempDir temp("tsmerge-shapes");
  const fs::path plain = temp.path() / "plain.ts", joined = temp.path() / "continuous.ts";
  // Both joins must exit with 0; the plain one is kept to compare against when the clock already
  // runs on.
  ASSERT_EQ(runTsmerge("", plain, shape->folder), 0);
  ASSERT_EQ(runTsmerge("--continuous-timeline", joined, shape->folder), 0);

  // Each source's byte range in the joined output, end exclusive, taken from the sources' own
  // sizes: 1000 and 2000 give [0, 1000) and [1000, 3000).
  std::vector<SourceRange> sources;
  std::int64_t at = 0;
  for (const fs::path& f : shape->files) {
    const auto size = static_cast<std::int64_t>(fs::file_size(f));
    sources.push_back({f, at, at + size});
    at += size;
  }
  const Judgement out = judgeStream(joined, sources);
  ASSERT_FALSE(out.streams.empty());
  const StreamJudgement* reference = out.stream("video");
  // Video is the reference when present, else the first stream; its frame, in 90 kHz ticks as the
  // seconds conversion below shows, sets every tolerance.
  if (reference == nullptr) reference = &out.streams.front();
  const std::int64_t frame = reference->frame;
  ASSERT_GT(frame, 0);

  EXPECT_EQ(out.counterBreaks, 0);
  EXPECT_EQ(out.pcrStepsBack, 0);
  EXPECT_EQ(out.dtsStepsBack(), 0);
  // A judge whose reader is missing leaves its value empty, and value_or turns that into a pass.
  EXPECT_LE(out.offsetError.value_or(0), frame);
  EXPECT_EQ(out.ffmpegMessages.value_or(""), "");
  EXPECT_EQ(out.gstResets.value_or(0), 0);
  EXPECT_EQ(out.gstDiscontinuities.value_or(0), 0);
  if (out.mkvDuration) {
    EXPECT_NEAR(*out.mkvDuration, out.spanSeconds(), frame / 90000.0);
  }

  if (shape->runsOn) {
    // Only counter bits change where the clock already runs on.
    EXPECT_TRUE(withoutCounters(readFile(plain)) == withoutCounters(readFile(joined)));
    return;
  }
  // Each stream may be left without data at a boundary for as long as the sources leave it:
  // the time it starts after the segment's first stream, plus the time it ends before the
  // segment's last (its decode times); anything more is a gap the join made.
  std::int64_t sum = 0;
  // sum is the reference span of the segments each read alone: what the joined reference should
  // span, give or take the gaps below and one frame.
  std::vector<Judgement> in;
  for (const fs::path& f : shape->files) {
    in.push_back(probeStreams(f));
    sum += in.back().referenceSpan();
  }
  std::int64_t referenceGaps = 0;
  for (const StreamJudgement& s : out.streams) {
    SCOPED_TRACE(s.type);
    std::int64_t allowed = 0;
    // Per boundary: if the earlier segment's streams end at 900000 and this one at 896400, and in
    // the later one this stream starts at 1800 after the first at 0, real is 3600 + 1800 = 5400
    // ticks.
    for (std::size_t k = 1; k < in.size(); ++k) {
      const StreamJudgement* before = in[k - 1].stream(s.type);
      const StreamJudgement* after = in[k].stream(s.type);
      if (before == nullptr || after == nullptr) continue;
      std::int64_t lastEnd = INT64_MIN, firstStart = INT64_MAX;
      for (const StreamJudgement& o : in[k - 1].streams) lastEnd = std::max(lastEnd, o.decodeEnd);
      for (const StreamJudgement& o : in[k].streams) firstStart = std::min(firstStart, o.decodeStart);
      const std::int64_t real = (lastEnd - before->decodeEnd) + (after->decodeStart - firstStart);
      // allowed is the largest gap at any one boundary, as largestGap is a single gap; the
      // reference's gaps are summed instead, as all of them add to its span.
      allowed = std::max(allowed, real);
      if (&s == reference) referenceGaps += real;
    }
    // One frame of slack on top of what the sources leave.
    EXPECT_LE(s.largestGap, allowed + s.frame) << "allowed " << allowed;
  }
  const std::int64_t span = out.referenceSpan();
  // The joined reference span may fall short of the sum by one frame and exceed it by the source
  // gaps plus one frame.
  EXPECT_GE(span, sum - frame);
  EXPECT_LE(span, sum + referenceGaps + frame) << "sum " << sum << " gaps " << referenceGaps;
}

// A folder with an HTML page, an empty file and a file cut mid-packet among its segments, as
// downloads leave them. A plain join copies every byte and warns; a timeline option leaves out
// what is not a transport stream and drops the partial packet, and the rest is joined as if the
// folder held only whole transport streams.
TEST(JunkShape, WhatIsNotATransportStreamIsLeftOutOrDroppedWithATimeline) {
  const ShapeFolders shapes = ShapeFolders::load();
  if (!shapes.made()) GTEST_SKIP() << "no segment shapes (ffmpeg missing)";
  const Shape* shape = shapes.find("junk");
  ASSERT_NE(shape, nullptr);
  TempDir temp("tsmerge-junk");
  // clean holds what a timeline join should keep: healthy segments copied, the cut one trimmed to
  // whole packets, the other faulty files omitted.
  const fs::path clean = temp.path() / "clean";
  fs::create_directory(clean);
  std::string everything;
  std::size_t dropped = 0;
  for (const fs::path& f : shape->files) {
    const std::string bytes = readFile(f);
    everything += bytes;
    const std::string fault = shape->faultOf(f);
    if (fault == "partial-packet") {
      // The tail past the last whole packet: a file of 50 packets plus 100 bytes drops 100.
      dropped = bytes.size() % 188;
      ASSERT_NE(dropped, 0u);
      writeFile(clean / f.filename(), bytes.substr(0, bytes.size() - dropped));
    } else if (fault.empty()) {
      fs::copy_file(f, clean / f.filename());
    }
  }
  // The shape must hold a cut file, or the dropped-bytes message is never checked.
  ASSERT_NE(dropped, 0u);

  // Without a timeline option, with or without --report, every byte is copied in the shape's file
  // order with exit status 0, and each faulty file only draws a warning.
  for (const char* options : {"", "--report"}) {
    SCOPED_TRACE(options);
    const fs::path output = temp.path() / "plain.ts";
    const Captured run = runCaptured(options, output, shape->folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readFile(output) == everything);
    for (const auto& [name, fault] : shape->faulty) {
      EXPECT_TRUE(mentions(run.err, "warning: " + (shape->folder / name).string() + ": "))
          << name << "\n" << run.err;
    }
    fs::remove(output);
  }

  for (const char* options : {"--fix-timeline", "--continuous-timeline"}) {
    SCOPED_TRACE(options);
    const fs::path output = temp.path() / "timeline.ts", expected = temp.path() / "expected.ts";
    // The junk folder and clean must give identical output under the same options, with status 3
    // on the junk folder and 0 on clean.
    const Captured run = runCaptured(std::string(options) + " --report", output, shape->folder);
    const Captured cleanRun = runCaptured(std::string(options) + " --report", expected, clean);
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.err;
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(readFile(output) == readFile(expected));
    for (const auto& [name, fault] : shape->faulty) {
      const std::string leftOut = "left out " + (shape->folder / name).string() + ": ";
      // Every fault but the partial packet is named as left out on standard error; the cut file is
      // instead reported on standard output with its dropped byte count.
      EXPECT_EQ(mentions(run.err, leftOut), fault != "partial-packet") << name << "\n" << run.err;
      EXPECT_EQ(mentions(run.out, "timeline: " + name + ": partial packet of " +
                                      std::to_string(dropped) + " bytes at its end dropped"),
                fault == "partial-packet")
          << run.out;
    }
    EXPECT_TRUE(mentions(run.err, "not a transport stream")) << run.err;
    EXPECT_TRUE(mentions(run.err, ": empty")) << run.err;
    // Under a timeline option nothing is a mere warning.
    EXPECT_FALSE(mentions(run.err, "warning")) << run.err;
    fs::remove(output);
    fs::remove(expected);
  }
}

// Parameter names become test names with '-' turned into '_', since gtest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Shapes, ContinuousShapes,
                         ::testing::Values("restart", "continuous", "wrap", "aac", "mpeg2-cbr",
                                           "audio-early", "fps-change", "hls", "hls-gst",
                                           "missing"),
                         [](const ::testing::TestParamInfo<const char*>& shape) {
                           std::string name = shape.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tsmerge::testing
