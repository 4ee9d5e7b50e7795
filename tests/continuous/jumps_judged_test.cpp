// Recordings whose clock jumps inside a file, made with ffmpeg at test time, joined with the
// continuous timeline through the merge job and judged by ffprobe, GStreamer and mkvmerge.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "continuous/continuous_timeline.h"
#include "join_folder.h"
#include "stream_judges.h"
#include "support/shared_inputs.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// 25 fps H.264 with B-frames and a key frame every second, AAC at 48 kHz, deterministic.
std::string record(double seconds, const std::string& options, const fs::path& output) {
  char command[1024];
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=%g "
                "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=%g -map 0:v -map 1:a "
                "-c:v libx264 -preset ultrafast -bf 2 -g 25 -keyint_min 25 -sc_threshold 0 "
                "-x264-params threads=1 -c:a aac -b:a 32k -ac 1 -fflags +bitexact "
                "-flags +bitexact -threads 1 %s '%s' 2>&1",
                seconds, seconds, options.c_str(), output.string().c_str());
  std::string said;
  if (FILE* pipe = ::popen(command, "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) said += chunk;
    if (::pclose(pipe) != 0 && said.empty()) said = "ffmpeg failed";
  }
  return said;
}

// Cuts bytes into files of pieceBytes (a multiple of 188) named 1.ts, 2.ts … in folder.
void cutBySize(const std::string& bytes, std::size_t pieceBytes, const fs::path& folder) {
  fs::create_directories(folder);
  for (std::size_t at = 0, n = 1; at < bytes.size(); at += pieceBytes, ++n) {
    writeFile(folder / (std::to_string(n) + ".ts"), bytes.substr(at, pieceBytes));
  }
}

// One folder to join, the recordings it was made of (in the order their bytes lie in the
// joined output) and how long their content lasts.
struct JumpSet {
  std::string name;
  fs::path folder;
  std::vector<fs::path> recordings;
  bool runsOn = false;
};

class JumpsJudgedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::haveFfprobe()) return;
    temp_ = new testing::TempDir("tsmerge-jumps");
    // The recordings, made once per test run, read by every test process.
    const std::string segments =
        "-f segment -segment_format mpegts -segment_time 1 -segment_start_number 1 "
        "-reset_timestamps 1";
    const std::optional<fs::path> made = testing::sharedInputs("jumps", [&](const fs::path& into) {
      fs::create_directories(into / "restart-segments");
      std::string said = record(6, segments, into / "restart-segments" / "%d.ts");
      said += record(12, "-f mpegts", into / "a.ts");
      said += record(12, "-output_ts_offset 3600 -f mpegts", into / "b.ts");
      said += record(6, "-output_ts_offset 95441 -f mpegts", into / "wrap.ts");
      if (!said.empty()) ADD_FAILURE() << said;
      return said.empty();
    });
    if (!made) return;
    sets_ = new std::vector<JumpSet>;
    const fs::path root = temp_->path();

    // Six restarting 1 s segments; 3.ts is 3.ts and 4.ts joined byte for byte, the clock back to
    // zero in its middle.
    {
      JumpSet set{"joined-restart", root / "joined-restart", {}, false};
      fs::create_directories(set.folder);
      for (int i = 1; i <= 6; ++i) {
        set.recordings.push_back(*made / "restart-segments" / (std::to_string(i) + ".ts"));
      }
      const auto segment = [&](int i) { return readFile(set.recordings[i - 1]); };
      writeFile(set.folder / "1.ts", segment(1));
      writeFile(set.folder / "2.ts", segment(2));
      writeFile(set.folder / "3.ts", segment(3) + segment(4));
      writeFile(set.folder / "4.ts", segment(5));
      writeFile(set.folder / "5.ts", segment(6));
      sets_->push_back(set);
    }
    // Two recordings of 12 s, the second an hour ahead (an encoder that restarted), joined byte
    // for byte and cut by size into four pieces: the jump lies inside a piece.
    {
      JumpSet set{"hour-ahead", root / "hour-ahead", {*made / "a.ts", *made / "b.ts"}, false};
      const std::string first = readFile(set.recordings[0]);
      const std::string both = first + readFile(set.recordings[1]);
      std::size_t piece = both.size() / 4 / 188 * 188;
      if (first.size() % piece < 10 * 188) piece += 20 * 188;  // keep the seam off a cut
      cutBySize(both, piece, set.folder);
      sets_->push_back(set);
    }
    // One recording of 6 s whose clock wraps at 2^33 after 2.7 s, cut by size into pieces.
    {
      JumpSet set{"wrap", root / "wrap", {*made / "wrap.ts"}, true};
      const std::string bytes = readFile(set.recordings[0]);
      cutBySize(bytes, bytes.size() / 3 / 188 * 188, set.folder);
      sets_->push_back(set);
    }
  }
  static void TearDownTestSuite() {
    delete sets_;
    delete temp_;
    sets_ = nullptr;
    temp_ = nullptr;
  }
  void SetUp() override {
    if (sets_ == nullptr) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }

  static testing::TempDir* temp_;
  static std::vector<JumpSet>* sets_;
};

testing::TempDir* JumpsJudgedTest::temp_ = nullptr;
std::vector<JumpSet>* JumpsJudgedTest::sets_ = nullptr;

TEST_F(JumpsJudgedTest, EveryReaderSeesOneRecordingAsLongAsItsContent) {
  ASSERT_EQ(sets_->size(), 3u);
  for (const JumpSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    const fs::path plain = temp_->path() / (set.name + "-plain.ts");
    const fs::path joined = temp_->path() / (set.name + "-continuous.ts");
    ASSERT_TRUE(testing::joinFolder(set.folder.string(), plain.string(), nullptr).succeeded());
    ContinuousTimeline rewriter;
    ASSERT_TRUE(testing::joinFolder(set.folder.string(), joined.string(), &rewriter).succeeded());

    // The recordings lie byte for byte in the output, one after the other.
    std::vector<testing::SourceRange> sources;
    std::int64_t at = 0, content = 0;
    for (const fs::path& r : set.recordings) {
      const auto size = static_cast<std::int64_t>(fs::file_size(r));
      sources.push_back({r, at, at + size});
      at += size;
      content += testing::probeStreams(r).referenceSpan();
    }
    ASSERT_EQ(at, static_cast<std::int64_t>(fs::file_size(joined)));

    const testing::Judgement out = testing::judgeStream(joined, sources);
    ASSERT_NE(out.stream("video"), nullptr);
    ASSERT_NE(out.stream("audio"), nullptr);
    EXPECT_EQ(out.dtsStepsBack(), 0);
    EXPECT_EQ(out.counterBreaks, 0);
    EXPECT_EQ(out.pcrStepsBack, 0);
    EXPECT_LE(out.offsetError.value_or(0), out.stream("video")->frame);  // A/V kept
    EXPECT_NEAR(out.referenceSpan(), content, 4500) << "within 50 ms of the content";
    EXPECT_EQ(out.ffmpegMessages.value_or(""), "");
    EXPECT_EQ(out.gstResets.value_or(0), 0);
    if (out.gstDuration) {
      EXPECT_NEAR(*out.gstDuration, content / 90000.0, 0.1);
    }
    if (out.mkvDuration) {
      EXPECT_NEAR(*out.mkvDuration, content / 90000.0, 0.1);
    }
    EXPECT_EQ(out.mkvWarnings.value_or(0), 0);

    const TimelineSummary& summary = rewriter.summary();
    const auto insideFile = std::count_if(summary.boundaries.begin(), summary.boundaries.end(),
                                          [](const TimelineBoundary& b) { return b.insideFile(); });
    if (set.runsOn) {
      // A clock that wraps is one stretch: the output is the plain join.
      EXPECT_TRUE(readFile(joined) == readFile(plain));
      EXPECT_EQ(insideFile, 0);
    } else {
      EXPECT_EQ(insideFile, 1);
      EXPECT_GT(testing::judgeStream(plain).dtsStepsBack() + (set.name == "hour-ahead"), 0);
    }
  }
}

}  // namespace
}  // namespace tsmerge
