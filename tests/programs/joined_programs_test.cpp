// Joins of ffmpeg-made segments whose programs differ: a show with an advertisement between two
// of its parts, as an HLS download behind #EXT-X-DISCONTINUITY leaves them. Joined through the
// program stage and then the continuous timeline, as a host chains them, and judged by ffprobe,
// GStreamer and mkvmerge: every frame of every group decoded or muxed, counters and timeline
// clean.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "continuous/continuous_timeline.h"
#include "join_folder.h"
#include "programs/program_unifier.h"
#include "merge/rewriter_chain.h"
#include "support/shared_inputs.h"
#include "support/stream_judges.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::DecodedFrames;

int run(const std::string& command) {
  const int raw = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// 25 fps H.264 with B-frames and a key frame every second, AAC at 48 kHz, in 1 s segments.
const std::string kVideo =
    "-c:v libx264 -preset ultrafast -bf 2 -g 25 -keyint_min 25 -sc_threshold 0 "
    "-x264-params threads=1 ";
const std::string kAudio = "-c:a aac -b:a 32k -ac 1 ";
const std::string kExact = "-fflags +bitexact -flags +bitexact -threads 1 ";
const std::string kSegments =
    "-f segment -segment_format mpegts -segment_time 1 -segment_start_number 1 ";
std::string testsrc(const char* size, int seconds) {
  return "-f lavfi -i testsrc2=size=" + std::string(size) + ":rate=25:duration=" +
         std::to_string(seconds) + " ";
}
std::string sine(int frequency, int seconds) {
  return "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
         ":sample_rate=48000:duration=" + std::to_string(seconds) + " ";
}
// The advertisement's own numbering, and its clock 40,000 s ahead of the show's.
const std::string kAdNumbering =
    "-segment_format_options mpegts_service_id=2:mpegts_pmt_start_pid=0x1100:"
    "mpegts_start_pid=0x200 -initial_offset 40000 ";

// What sources hold, each read alone: frames ffprobe decodes, and GStreamer's sound.
struct SourceFrames {
  int videoFrames = 0;
  int audioFrames = 0;
  double audioSeconds = 0;
};

struct Folder {
  std::string name;
  fs::path path;
  std::vector<fs::path> files;    // in merge order
  std::vector<fs::path> sources;  // where each was made, shared between folders
  fs::path staged;                // joined through the program stage and the continuous timeline
  fs::path continuous;            // joined through the continuous timeline alone
  std::vector<ProgramChange> changes;  // the stage's

  // Read when a test asks: each made file once, whichever folders hold it.
  SourceFrames frames() const {
    static std::map<fs::path, DecodedFrames> read;
    SourceFrames total;
    for (const fs::path& source : sources) {
      if (!read.count(source)) read[source] = testing::countDecodedFrames(source);
      const DecodedFrames& d = read.at(source);
      total.videoFrames += d.ffprobeVideo.value_or(0);
      total.audioFrames += d.ffprobeAudio.value_or(0);
      total.audioSeconds += d.gstAudioSeconds.value_or(0);
    }
    return total;
  }
};

class JoinedPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::haveFfprobe()) return;
    root_ = new testing::TempDir("tsmerge-programs");
    // The show: 640×360, program 1, the muxer's own PIDs. The advertisements: 1280×720 (or
    // sound only), program 2, PMT PID 0x1100, streams from PID 0x200.
    const struct {
      const char* name;
      std::string command;
    } kGroups[] = {
        {"show", testsrc("640x360", 4) + sine(440, 4) + "-map 0:v -map 1:a " + kVideo + kAudio +
                     kExact + kSegments + "-segment_format_options mpegts_service_id=1 "},
        {"ad", testsrc("1280x720", 2) + sine(880, 2) + "-map 0:v -map 1:a " + kVideo + kAudio +
                   kExact + kSegments + kAdNumbering},
        // The same advertisement muxed into the show's own program.
        {"ad-show-numbering", testsrc("1280x720", 2) + sine(880, 2) + "-map 0:v -map 1:a " +
                                  kVideo + kAudio + kExact + kSegments +
                                  "-segment_format_options mpegts_service_id=1 "
                                  "-initial_offset 40000 "},
        {"ad-audio-only", sine(880, 2) + kAudio + kExact + kSegments + kAdNumbering},
        {"ad-two-audio", testsrc("1280x720", 2) + sine(880, 2) + sine(660, 2) +
                             "-map 0:v -map 1:a -map 2:a " + kVideo + kAudio + kExact +
                             kSegments + kAdNumbering},
    };
    // Made once per test run: the encodes cost more than every test of them.
    const std::optional<fs::path> groups = testing::sharedInputs("programs", [&](const fs::path& into) {
      for (const auto& g : kGroups) {
        const fs::path dir = into / g.name;
        fs::create_directories(dir);
        if (run("ffmpeg -nostdin -v error -y " + g.command + quoted(dir / "%d.ts")) != 0) {
          ADD_FAILURE() << "ffmpeg could not make " << g.name;
          return false;
        }
      }
      return true;
    });
    if (!groups) return;
    std::map<std::string, std::vector<fs::path>> made;
    for (const auto& g : kGroups) {
      const fs::path dir = *groups / g.name;
      for (int n = 1; fs::exists(dir / (std::to_string(n) + ".ts")); ++n) {
        made[g.name].push_back(dir / (std::to_string(n) + ".ts"));
      }
    }
    const auto& s = made["show"];
    const struct {
      const char* name;
      std::vector<fs::path> files;
    } kFolders[] = {
        {"carried", {s[0], s[1], made["ad"][0], made["ad"][1], s[2], s[3]}},
        {"show-numbering",
         {s[0], s[1], made["ad-show-numbering"][0], made["ad-show-numbering"][1], s[2], s[3]}},
        {"audio-only", {s[0], s[1]}},
        {"two-audio", {s[0], s[1]}},
        {"one-program", s},
    };
    folders_ = new std::vector<Folder>;
    for (const auto& f : kFolders) {
      Folder folder;
      folder.name = f.name;
      folder.path = root_->path() / f.name;
      folder.files = f.files;
      if (folder.name == "audio-only" || folder.name == "two-audio") {
        const auto& ad = made[folder.name == "audio-only" ? "ad-audio-only" : "ad-two-audio"];
        folder.files.insert(folder.files.end(), ad.begin(), ad.end());
        folder.files.insert(folder.files.end(), {s[2], s[3]});
      }
      fs::create_directories(folder.path);
      folder.sources = folder.files;
      for (std::size_t i = 0; i < folder.files.size(); ++i) {
        const fs::path to = folder.path / (std::to_string(i + 1) + ".ts");
        fs::copy_file(folder.files[i], to);
        folder.files[i] = to;
      }
      folder.staged = root_->path() / (folder.name + "-staged.ts");
      folder.continuous = root_->path() / (folder.name + "-continuous.ts");
      ProgramUnifier unifier;
      ContinuousTimeline timeline, timelineAlone;
      RewriterChain chain({&unifier, &timeline});
      testing::joinFolder(folder.path.string(), folder.staged.string(), &chain);
      testing::joinFolder(folder.path.string(), folder.continuous.string(), &timelineAlone);
      folder.changes = unifier.changes();
      folders_->push_back(std::move(folder));
    }
  }
  static void TearDownTestSuite() {
    delete folders_;
    delete root_;
    folders_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    if (folders_ == nullptr) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  static const Folder& folder(const std::string& name) {
    for (const Folder& f : *folders_) {
      if (f.name == name) return f;
    }
    throw std::runtime_error("no folder " + name);
  }

  // Every frame of every group, as each reader there is sees the join.
  static DecodedFrames expectEveryFrame(const Folder& f, const fs::path& joined) {
    const SourceFrames expected = f.frames();
    const DecodedFrames d = testing::countDecodedFrames(joined);
    EXPECT_EQ(d.ffprobeVideo, expected.videoFrames);
    EXPECT_EQ(d.ffprobeAudio, expected.audioFrames);
    if (d.gstVideo) {
      EXPECT_EQ(*d.gstVideo, expected.videoFrames);
      // A player plays one audio stream: as much sound as the sources give it, each read
      // alone, within the encoder delay trimmed at the start of each (about 0.05 s).
      EXPECT_NEAR(*d.gstAudioSeconds, expected.audioSeconds,
                  0.06 * static_cast<double>(f.files.size()));
    } else {
      std::fprintf(stderr, "GStreamer with avdec_h264 (gstreamer1.0-libav) missing: not judged\n");
    }
    if (d.mkvStatus) {
      EXPECT_EQ(*d.mkvStatus, 0);
    }
    return d;
  }

  static testing::TempDir* root_;
  static std::vector<Folder>* folders_;
};

testing::TempDir* JoinedPrograms::root_ = nullptr;
std::vector<Folder>* JoinedPrograms::folders_ = nullptr;

TEST_F(JoinedPrograms, CarriedAdvertisementIsSeenByEveryReader) {
  const Folder& f = folder("carried");
  // Into the advertisement only: carried, it leaves the output's program as it was.
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_TRUE(f.changes[0].carried);
  EXPECT_EQ(f.changes[0].fileIndex, 2u);
  EXPECT_EQ(f.frames().videoFrames, 150);

  const testing::Judgement j = testing::judgeStream(f.staged);
  EXPECT_EQ(j.counterBreaks, 0);
  EXPECT_EQ(j.pcrStepsBack, 0);
  EXPECT_EQ(j.dtsStepsBack(), 0);
  // One program of one video and one audio stream, the picture size changing within it.
  ASSERT_EQ(j.streams.size(), 2u);
  EXPECT_EQ(j.ffmpegMessages.value_or(""), "");
  if (j.mkvWarnings) {
    EXPECT_EQ(*j.mkvWarnings, 0);
  }
  const DecodedFrames d = expectEveryFrame(f, f.staged);
  if (d.mkvVideo) {
    EXPECT_EQ(*d.mkvVideo, f.frames().videoFrames);
    EXPECT_EQ(*d.mkvAudio, f.frames().audioFrames);
  }
}

TEST_F(JoinedPrograms, CarriedAdvertisementIsAsIfMuxedIntoTheShowsProgram) {
  // The same advertisement muxed by ffmpeg under the show's program number, PMT PID and PIDs,
  // joined through the continuous timeline alone: the same bytes but for its SDT, which names
  // its own service and is not this stage's.
  std::string carried = testing::readFile(folder("carried").staged);
  std::string muxed = testing::readFile(folder("show-numbering").continuous);
  ASSERT_EQ(carried.size(), muxed.size());
  ASSERT_FALSE(carried.empty());
  int sdtPackets = 0;
  for (std::size_t at = 0; at + 188 <= carried.size(); at += 188) {
    if ((carried[at + 1] & 0x1F) == 0 && carried[at + 2] == 0x11) {
      ++sdtPackets;
      carried.replace(at, 188, muxed, at, 188);
    }
  }
  EXPECT_GT(sdtPackets, 0);
  EXPECT_TRUE(carried == muxed);
}

TEST_F(JoinedPrograms, WithoutTheStageReadersMissTheAdvertisement) {
  // The judges see the fault this stage is for: the continuous timeline alone keeps the clock
  // right, and GStreamer and mkvmerge stay with the show's program.
  for (const char* name : {"carried", "two-audio"}) {
    SCOPED_TRACE(name);
    const Folder& f = folder(name);
    const DecodedFrames d = testing::countDecodedFrames(f.continuous);
    if (d.gstVideo) {
      EXPECT_LT(*d.gstVideo, f.frames().videoFrames);
    }
    if (d.mkvVideo) {
      EXPECT_LT(*d.mkvVideo, f.frames().videoFrames);
    }
  }
  const DecodedFrames d = testing::countDecodedFrames(folder("audio-only").continuous);
  if (d.gstAudioSeconds) {
    EXPECT_LT(*d.gstAudioSeconds, folder("audio-only").frames().audioSeconds - 1);
  }
}

TEST_F(JoinedPrograms, AnnouncedAdvertisementIsSeenByEveryReader) {
  for (const char* name : {"audio-only", "two-audio"}) {
    SCOPED_TRACE(name);
    const Folder& f = folder(name);
    ASSERT_EQ(f.changes.size(), 2u);
    EXPECT_FALSE(f.changes[0].carried);
    EXPECT_FALSE(f.changes[1].carried);
    const testing::Judgement j = testing::judgeStream(f.staged);
    EXPECT_EQ(j.counterBreaks, 0);
    EXPECT_EQ(j.pcrStepsBack, 0);
    EXPECT_EQ(j.dtsStepsBack(), 0);
    if (j.mkvWarnings) {
    EXPECT_EQ(*j.mkvWarnings, 0);
  }
    expectEveryFrame(f, f.staged);
  }
}

TEST_F(JoinedPrograms, OneProgramComesOutAsWithoutTheStage) {
  const Folder& f = folder("one-program");
  EXPECT_TRUE(f.changes.empty());
  const std::string staged = testing::readFile(f.staged);
  ASSERT_FALSE(staged.empty());
  EXPECT_TRUE(staged == testing::readFile(f.continuous));
  // And the stage alone against the plain join.
  const fs::path plain = root_->path() / "one-program-plain.ts";
  const fs::path alone = root_->path() / "one-program-stage.ts";
  testing::joinFolder(f.path.string(), plain.string(), nullptr);
  ProgramUnifier unifier;
  testing::joinFolder(f.path.string(), alone.string(), &unifier);
  EXPECT_TRUE(testing::readFile(plain) == testing::readFile(alone));
}

}  // namespace
}  // namespace tsmerge
