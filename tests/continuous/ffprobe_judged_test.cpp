// The joined output as ffprobe and ffmpeg see it, on segment sets made with ffmpeg at test time.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "continuous/continuous_timeline.h"
#include "join_folder.h"
#include "support/shared_inputs.h"
#include "support/test_files.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects everything it prints. Appending "2>&1" folds stderr into the
// output, and the loop reads 4096-byte chunks until fread returns 0. The status is what pclose
// returns, so 0 means the command exited with 0; it stays -1 when popen itself fails.
CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) r.output.append(chunk.data(), n);
  r.status = ::pclose(pipe);
  return r;
}

// Both tools must answer "-version" with status 0. Otherwise SetUpTestSuite leaves sets_ null and
// SetUp skips every test.
bool haveFfmpeg() {
  return run("ffprobe -version").status == 0 && run("ffmpeg -version").status == 0;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

using testing::readFile;

// One packet as ffprobe lists it.
struct ProbedPacket {
  int stream = 0;
  std::int64_t pts = 0, dts = 0, duration = 0, pos = 0;
  bool hasPts = false, hasDts = false;
  // The order a packet is decoded in: its DTS when ffprobe gave one, else its PTS. The ordering
  // tests compare this value.
  std::int64_t decode() const { return hasDts ? dts : pts; }
};

struct Probe {
  std::map<int, std::string> codecType;  // stream index → video, audio
  std::vector<ProbedPacket> packets;
  // codecType is an ordered map, so this returns the lowest stream index of that type, or -1 when
  // no stream has it.
  int streamOf(const std::string& type) const {
    for (const auto& [index, t] : codecType) {
      if (t == type) return index;
    }
    return -1;
  }
};

// Runs ffprobe twice in CSV mode without a prefix: once to list streams with their types, and once
// to list packets with stream, PTS, DTS, duration and byte position.
Probe probe(const fs::path& file) {
  Probe p;
  std::istringstream streams(
      run("ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 " + quoted(file))
          .output);
  for (std::string line; std::getline(streams, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string type = line.substr(comma + 1);
    // A line such as "1,audio,extra" keeps only "audio"; fields past a second comma are dropped.
    if (auto c = type.find(','); c != std::string::npos) type.resize(c);
    p.codecType[std::stoi(line.substr(0, comma))] = type;
  }
  std::istringstream packets(run("ffprobe -v error -show_entries "
                                 "packet=stream_index,pts,dts,duration,pos -of csv=p=0 " +
                                 quoted(file))
                                 .output);
  for (std::string line; std::getline(packets, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    // Lines with fewer than five fields, or no stream index, are ignored.
    if (f.size() < 5 || f[0].empty()) continue;
    ProbedPacket k;
    k.stream = std::stoi(f[0]);
    // ffprobe writes "N/A" for a missing value, and an empty field is treated the same way; absent
    // fields stay 0.
    k.hasPts = f[1] != "N/A" && !f[1].empty();
    k.hasDts = f[2] != "N/A" && !f[2].empty();
    if (k.hasPts) k.pts = std::stoll(f[1]);
    if (k.hasDts) k.dts = std::stoll(f[2]);
    if (f[3] != "N/A" && !f[3].empty()) k.duration = std::stoll(f[3]);
    if (f[4] != "N/A" && !f[4].empty()) k.pos = std::stoll(f[4]);
    // Packets with neither PTS nor DTS are left out, so decode() always has a timestamp to return.
    if (k.hasPts || k.hasDts) p.packets.push_back(k);
  }
  return p;
}

// Start (earliest PTS) and end (latest PTS + duration) of one stream, and its frame duration.
struct Span {
  // start and end begin at opposite extremes, so the first matching packet sets both. With no
  // matching packet they stay at these sentinels.
  std::int64_t start = INT64_MAX, end = INT64_MIN, frame = 0;
  std::int64_t length() const { return end - start; }
};
// Only packets of the given stream that carry a PTS and lie at a byte position in [fromPos, toPos)
// count. frame ends up as the duration of the last matching packet in list order.
Span spanOf(const std::vector<ProbedPacket>& packets, int stream, std::int64_t fromPos = 0,
            std::int64_t toPos = INT64_MAX) {
  Span s;
  for (const ProbedPacket& k : packets) {
    if (k.stream != stream || !k.hasPts || k.pos < fromPos || k.pos >= toPos) continue;
    s.start = std::min(s.start, k.pts);
    s.end = std::max(s.end, k.pts + k.duration);
    s.frame = k.duration;
  }
  return s;
}

// A set of segments in a folder of its own, with its plain and continuous joins.
struct SegmentSet {
  std::string name;
  fs::path folder;
  std::vector<fs::path> segments;  // in merge order
  fs::path plain, continuous;
  // When true, the plain join already has a rising clock, and the continuous join should differ
  // from it only in continuity counters.
  bool runsOn = false;  // the clock already runs on across the segments
};

class FfprobeJudgedTest : public ::testing::Test {
 protected:
  // Returns early without creating sets_ when ffmpeg is missing or mkdtemp fails; mkdtemp fills in
  // the XXXXXX in place. Afterwards every set has its segment list and both joined files under
  // root_.
  static void SetUpTestSuite() {
    if (!haveFfmpeg()) return;
    char pattern[] = "/tmp/tsmerge-continuous-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    root_ = new fs::path(pattern);
    sets_ = new std::vector<SegmentSet>;
    // Six 1-second segments: 25 fps H.264 with B-frames, AAC at 48 kHz.
    const std::string source =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -map 0:v -map 1:a "
        "-c:v libx264 -preset ultrafast -bf 2 -g 25 -keyint_min 25 -sc_threshold 0 "
        "-c:a aac -b:a 32k -ac 1 ";
    // Cuts the stream into one-second MPEG-TS segments named 1.ts, 2.ts and so on in the target
    // folder.
    const std::string segmenter =
        "-f segment -segment_format mpegts -segment_time 1 -segment_start_number 1 ";
    const struct {
      const char* name;
      std::string options;
      bool runsOn;
    } kSets[] = {
        {"restart", "-reset_timestamps 1", false},
        {"continuous", "-reset_timestamps 0", true},
        // 95441 s + 1.4 s of encoder delay puts the 33-bit wrap (95443.7 s) inside segment 2.
        {"wrap", "-output_ts_offset 95441 -reset_timestamps 0", true},
    };
    // Made once per test run, read by every test process.
    for (const auto& s : kSets) {
      // The callback makes the set with ffmpeg and reports success. A set whose folder comes back
      // empty is left out of sets_.
      const std::optional<fs::path> folder =
          testing::sharedInputs(std::string("continuous-") + s.name, [&](const fs::path& into) {
            const CommandResult made = run(source + s.options + " " + segmenter + quoted(into / "%d.ts"));
            if (made.status != 0) {
              ADD_FAILURE() << "ffmpeg could not make the " << s.name << " set: " << made.output;
            }
            return made.status == 0;
          });
      if (folder) sets_->push_back({s.name, *folder, {}, {}, {}, s.runsOn});
    }
    // The checked-in samples folder joins the generated sets as a restarting set.
    sets_->push_back({"samples", TSMERGE_SAMPLES_DIR, {}, {}, {}, false});
    for (SegmentSet& set : *sets_) {
      std::vector<std::pair<std::size_t, std::string>> names;
      for (const auto& entry : fs::directory_iterator(set.folder)) {
        const std::string n = entry.path().filename().string();
        names.emplace_back(n.size(), n);
      }
      // Sorting on (length, name) puts shorter names first. This gives numeric order for names
      // like these: "9.ts" (length 4) comes before "10.ts" (length 5).
      std::sort(names.begin(), names.end());
      for (const auto& [len, n] : names) set.segments.push_back(set.folder / n);
      set.plain = *root_ / (set.name + "-plain.ts");
      set.continuous = *root_ / (set.name + "-continuous.ts");
      // A null rewriter gives the plain join. Each set gets a fresh ContinuousTimeline, so no
      // timeline state carries from one set to the next.
      testing::joinFolder(set.folder.string(), set.plain.string(), nullptr);
      ContinuousTimeline rewriter;
      testing::joinFolder(set.folder.string(), set.continuous.string(), &rewriter);
    }
  }
  // Deletes the temporary folder with both joins of every set, then frees the suite state so a
  // later setup starts from null.
  static void TearDownTestSuite() {
    if (root_ != nullptr) fs::remove_all(*root_);
    delete root_;
    delete sets_;
    root_ = nullptr;
    sets_ = nullptr;
  }
  void SetUp() override {
    if (sets_ == nullptr) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }

  static fs::path* root_;
  static std::vector<SegmentSet>* sets_;
};

fs::path* FfprobeJudgedTest::root_ = nullptr;
std::vector<SegmentSet>* FfprobeJudgedTest::sets_ = nullptr;

// In the continuous join, every stream must have over 100 packets, never decrease in decode order,
// and never jump more than 90000 ticks (one second of the 90 kHz clock) between its own packets.
TEST_F(FfprobeJudgedTest, NoStreamStepsBackOrLeapsOverASecond) {
  for (const SegmentSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    ASSERT_TRUE(fs::exists(set.continuous));
    const Probe out = probe(set.continuous);
    ASSERT_GE(out.codecType.size(), 2u);
    for (const auto& [stream, type] : out.codecType) {
      SCOPED_TRACE(type);
      std::int64_t previous = 0;
      int count = 0, backward = 0, leaps = 0;
      for (const ProbedPacket& k : out.packets) {
        if (k.stream != stream) continue;
        // The first packet of a stream only sets previous; comparisons start with the second.
        if (count++ > 0) {
          backward += k.decode() < previous;
          leaps += k.decode() - previous > 90000;
        }
        previous = k.decode();
      }
      EXPECT_GT(count, 100);
      EXPECT_EQ(backward, 0);
      EXPECT_EQ(leaps, 0);
    }
    if (!set.runsOn) {
      // The plain join of restarting clocks does step back: the set exercises the rewriter.
      const Probe plain = probe(set.plain);
      const int video = plain.streamOf("video");
      // Starting at INT64_MIN keeps the first packet from counting as a step back.
      std::int64_t previous = INT64_MIN;
      int backward = 0;
      for (const ProbedPacket& k : plain.packets) {
        if (k.stream != video) continue;
        backward += k.decode() < previous;
        previous = k.decode();
      }
      // Each of the segments-1 boundaries restarts the clock, so there is at least one step back
      // per boundary.
      EXPECT_GE(backward, static_cast<int>(set.segments.size()) - 1);
    }
  }
}

TEST_F(FfprobeJudgedTest, VideoSpansTheSumOfTheSegmentsAndAudioKeepsItsPlace) {
  for (const SegmentSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    const Probe out = probe(set.continuous);
    const int video = out.streamOf("video");
    const int audio = out.streamOf("audio");
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    std::int64_t sum = 0;
    // This assumes the output lays the segments end to end at their own byte sizes. The running
    // sum of file sizes then marks where each segment sits in the output.
    std::int64_t filePos = 0;
    for (const fs::path& segment : set.segments) {
      SCOPED_TRACE(segment.filename().string());
      const Probe in = probe(segment);
      const Span v = spanOf(in.packets, in.streamOf("video"));
      const Span a = spanOf(in.packets, in.streamOf("audio"));
      sum += v.length();
      // The same segment inside the output, found by byte position.
      const std::int64_t size = static_cast<std::int64_t>(fs::file_size(segment));
      const Span vOut = spanOf(out.packets, video, filePos, filePos + size);
      const Span aOut = spanOf(out.packets, audio, filePos, filePos + size);
      filePos += size;
      // The gap between the first audio and first video PTS inside each segment must match its
      // input within one video frame.
      EXPECT_LE(std::abs((aOut.start - vOut.start) - (a.start - v.start)), v.frame);
      EXPECT_LE(std::abs(vOut.length() - v.length()), v.frame);
    }
    const Span all = spanOf(out.packets, video);
    EXPECT_GT(all.frame, 0);
    // The whole video span must match the summed segment spans within one frame. For example, six
    // segments of 25 frames at 3600 ticks each sum to 540000.
    EXPECT_LE(std::abs(all.length() - sum), all.frame) << "span " << all.length() << " sum " << sum;
  }
}

TEST_F(FfprobeJudgedTest, FfmpegDecodesWithoutAWord) {
  for (const SegmentSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    // "-f null -" decodes everything and writes nothing. With "-v error", any message at all means
    // a decoding problem.
    const CommandResult decoded = run("ffmpeg -nostdin -v error -i " + quoted(set.continuous) + " -f null -");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, "");
  }
}

TEST_F(FfprobeJudgedTest, RunningClocksComeOutAsThePlainJoinButForCounters) {
  // The counters run on at every boundary; where the clock runs on nothing else changes.
  const auto withoutCounters = [](std::string ts) {
    // Clears the low four bits of byte 3 in each 188-byte packet, which is the TS continuity
    // counter. The scrambling and adaptation-field bits stay.
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) ts[at + 3] &= '\xF0';
    return ts;
  };
  int checked = 0;
  for (const SegmentSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    const std::string plain = readFile(set.plain);
    ASSERT_FALSE(plain.empty());
    if (set.runsOn) {
      ++checked;
      EXPECT_TRUE(withoutCounters(plain) == withoutCounters(readFile(set.continuous)));
    } else {
      // For restarting sets the rewriter changes bytes in place: the size matches the plain join
      // but the content must not.
      EXPECT_EQ(plain.size(), fs::file_size(set.continuous));
      EXPECT_FALSE(plain == readFile(set.continuous));
    }
  }
  // Two generated sets run on, "continuous" and "wrap", so this fails if either was not made.
  EXPECT_EQ(checked, 2);
}

TEST_F(FfprobeJudgedTest, StitchedOutputHasNoCounterBreaks) {
  // ffmpeg's demuxer marks the PES it is assembling as corrupt at a continuity-counter break;
  // with -fflags +discardcorrupt such packets are dropped. Once the timeline is stitched, the
  // counters run on and nothing is marked.
  for (const SegmentSet& set : *sets_) {
    if (set.runsOn) continue;
    SCOPED_TRACE(set.name);
    // Counts packets in ffmpeg's framecrc listing by skipping empty lines and "#" header lines.
    // Streams are copied, so only demuxing decides what survives.
    const auto count = [](const fs::path& f, const std::string& flags) {
      const CommandResult r = run("ffmpeg -nostdin -v error " + flags + " -i " + quoted(f) +
                        " -map 0 -c copy -f framecrc -");
      int n = 0;
      std::istringstream lines(r.output);
      for (std::string line; std::getline(lines, line);) n += !line.empty() && line[0] != '#';
      return n;
    };
    const int all = count(set.continuous, "");
    EXPECT_GT(all, 100);
    EXPECT_EQ(count(set.continuous, "-fflags +discardcorrupt"), all);
    // The plain join loses packets that way: the check can fail.
    EXPECT_LT(count(set.plain, "-fflags +discardcorrupt"), count(set.plain, ""));
  }
}

TEST_F(FfprobeJudgedTest, ParserFindsTheFirstTimestampsFfprobeReports) {
  for (const SegmentSet& set : *sets_) {
    SCOPED_TRACE(set.name);
    const fs::path& first = set.segments.front();
    std::string raw = readFile(first);
    std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    std::map<std::uint16_t, std::int64_t> firstDecode;
    // Walks the first segment in 188-byte packets. For each PID it records the timestamp of the
    // first PES start that has a PTS: the DTS when present, else the PTS, matching decode().
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
      const PacketView p(std::span<std::uint8_t>(bytes).subspan(at, 188));
      if (!p.parses() || !p.payloadUnitStartIndicator() || !p.hasPayload()) continue;
      const PesTimestamps pes = findPesTimestamps(p);
      if (!pes.hasPts() || firstDecode.count(p.pid())) continue;
      firstDecode[p.pid()] =
          PesTimestampField(p.data() + (pes.hasDts() ? pes.dtsOffset : pes.ptsOffset)).value();
    }
    const Probe in = probe(first);
    std::vector<std::int64_t> probed;
    for (const auto& [stream, type] : in.codecType) {
      for (const ProbedPacket& k : in.packets) {
        if (k.stream == stream) {
          // ffprobe unwraps a clock that wrapped before its first packet into negative values.
          probed.push_back(((k.decode() % kClockModulus) + kClockModulus) % kClockModulus);
          break;
        }
      }
    }
    std::vector<std::int64_t> parsed;
    for (const auto& [pid, v] : firstDecode) parsed.push_back(v);
    // PIDs and stream indices are ordered differently, so both lists are sorted before comparing.
    std::sort(probed.begin(), probed.end());
    std::sort(parsed.begin(), parsed.end());
    EXPECT_EQ(parsed, probed);
  }
}

}  // namespace
}  // namespace tsmerge
