#include "continuous/continuous_timeline.h"
#include "merge/rewriter_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/pass_source.h"
#include "support/ts_stream.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace tsmerge {
namespace {

using testing::Bytes;
using testing::SegmentShape;

constexpr std::int64_t kM = std::int64_t{1} << 33;

// Hands each file to the rewriter as the merge job does, pieceBytes (a multiple of 188) new
// bytes at a time, and returns the joined output.
Bytes rewriteJoin(TimestampRewriter& rewriter, const std::vector<Bytes>& files,
                  std::size_t pieceBytes = 188 * 1000) {
  testing::JoinedThrough joined = testing::joinThrough(rewriter, files, pieceBytes);
  EXPECT_FALSE(joined.badHold);
  return std::move(joined.bytes);
}

Bytes plainJoin(const std::vector<Bytes>& files) {
  Bytes out;
  for (const Bytes& f : files) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// What the output holds per PID, read packet by packet.
struct Seen {
  std::vector<std::int64_t> decode;  // DTS, else PTS
  std::vector<std::int64_t> pts;
  std::vector<std::int64_t> pcr;     // base × 300 + extension
  std::vector<unsigned> cc;
};

// The bytes with every continuity_counter (the low 4 bits of byte 3 of each packet) cleared.
Bytes withoutCounters(Bytes ts) {
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) ts[at + 3] &= 0xF0;
  return ts;
}

// Packets whose continuity_counter is not the one before plus one (payload) or the same (no
// payload), per PID (2.4.3.3).
int counterBreaks(Bytes& ts) {
  std::map<std::uint16_t, unsigned> last;
  int breaks = 0;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const PacketView p(std::span<std::uint8_t>(ts).subspan(at, 188));
    if (p.pid() == kNullPid) continue;
    const unsigned cc = p.continuityCounter();
    if (const auto seen = last.find(p.pid()); seen != last.end()) {
      breaks += cc != ((seen->second + (p.hasPayload() ? 1 : 0)) & 0xF);
    }
    last[p.pid()] = cc;
  }
  return breaks;
}

std::map<std::uint16_t, Seen> readBack(Bytes& ts) {
  std::map<std::uint16_t, Seen> seen;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const PacketView p(std::span<std::uint8_t>(ts).subspan(at, 188));
    Seen& s = seen[p.pid()];
    s.cc.push_back(p.continuityCounter());
    if (p.hasPcr()) s.pcr.push_back(p.pcrBase() * 300 + p.pcrExtension());
    if (!p.payloadUnitStartIndicator()) continue;
    const PesTimestamps pes = findPesTimestamps(p);
    if (!pes.hasPts()) continue;
    s.pts.push_back(PesTimestampField(p.data() + pes.ptsOffset).value());
    s.decode.push_back(
        PesTimestampField(p.data() + (pes.hasDts() ? pes.dtsOffset : pes.ptsOffset)).value());
  }
  return seen;
}

// Steps between consecutive values, the shorter way round the 33-bit clock.
std::vector<std::int64_t> steps(const std::vector<std::int64_t>& v, std::int64_t modulus = kM) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    std::int64_t d = ((v[i] - v[i - 1]) % modulus + modulus) % modulus;
    if (d >= modulus / 2) d -= modulus;
    out.push_back(d);
  }
  return out;
}

TEST(ContinuousTimelineTest, RestartingClocksBecomeOneTimeline) {
  const SegmentShape shape;  // 25 frames of 3600 ticks: 1 s a segment
  const std::vector<Bytes> files(5, testing::segment(shape));
  ContinuousTimeline rewriter;
  Bytes out = rewriteJoin(rewriter, files);
  ASSERT_EQ(out.size(), plainJoin(files).size());
  auto seen = readBack(out);

  // Video: every DTS step is one frame, across every boundary.
  for (std::int64_t s : steps(seen[testing::kVideoPid].decode)) EXPECT_EQ(s, shape.frameTicks);
  EXPECT_EQ(seen[testing::kVideoPid].decode.front(), shape.videoDts);
  // Audio moved by the same offset: every step one audio frame, and its lead on video kept.
  for (std::int64_t s : steps(seen[testing::kAudioPid].decode)) EXPECT_EQ(s, shape.audioTicks);
  // PCRs rise by one frame's worth of 27 MHz ticks throughout.
  for (std::int64_t s : steps(seen[testing::kVideoPid].pcr, kM * 300)) {
    EXPECT_EQ(s, shape.frameTicks * 300);
  }
  // Each boundary reports the jump back by one segment and the shift that closed it.
  const TimelineSummary& summary = rewriter.summary();
  ASSERT_EQ(summary.boundaries.size(), 4u);
  for (const TimelineBoundary& b : summary.boundaries) {
    SCOPED_TRACE(b.file);
    EXPECT_EQ(b.jump, -shape.frames * shape.frameTicks);
    EXPECT_EQ(b.shift, shape.frames * shape.frameTicks);
    EXPECT_EQ(b.frame, shape.frameTicks);
    EXPECT_TRUE(b.jumped());
  }
  EXPECT_EQ(summary.boundaries[0].file, "2.ts");
  EXPECT_EQ(summary.duration(), 5 * shape.frames * shape.frameTicks);
  EXPECT_EQ(rewriter.offset(), 4 * shape.frames * shape.frameTicks);
}

// A second merge with the same rewriter starts from nothing the first one left (offset, counters,
// tracks, summary); and a copy of the state taken between two files, put back, replays the next
// file byte for byte: what a host needs to forget a file it could not append.
TEST(ContinuousTimelineTest, StateResetsWholeAndACopyReplaysAFile) {
  const std::vector<Bytes> files(3, testing::segment(SegmentShape{}));
  ContinuousTimeline fresh;
  const Bytes expected = rewriteJoin(fresh, files);
  // The first merge: segments of another length, so its counters and offsets differ.
  ContinuousTimeline reused;
  const Bytes shortSegment = testing::segment(SegmentShape{.frames = 7});
  rewriteJoin(reused, {shortSegment, shortSegment});
  EXPECT_EQ(rewriteJoin(reused, files), expected);
  EXPECT_EQ(reused.summary().boundaries.size(), fresh.summary().boundaries.size());

  ContinuousTimeline rewriter;
  rewriter.resetTimelineState();
  auto pass = [&rewriter](const Bytes& file, const std::string& name) {
    Bytes bytes = file;
    rewriter.beginFile(name);
    rewriter.correctBuffer(bytes, true, true);
    return bytes;
  };
  pass(files[0], "1.ts");
  const Bytes second = pass(files[1], "2.ts");
  const ContinuousTimeline afterTwo = rewriter;
  const Bytes third = pass(files[2], "3.ts");
  ASSERT_NE(third, files[2]);  // shifted, counters renumbered
  rewriter = afterTwo;
  EXPECT_EQ(pass(files[2], "3.ts"), third);
  rewriter.finishMerge();
  Bytes joined = files[0];
  joined.insert(joined.end(), second.begin(), second.end());
  joined.insert(joined.end(), third.begin(), third.end());
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(rewriter.summary().duration(), fresh.summary().duration());
}

TEST(ContinuousTimelineTest, ARunningClockPassesByteForByte) {
  // One stream cut in four, the last cut crossing the 33-bit wrap.
  const struct {
    const char* what;
    std::int64_t firstDts;
  } kCases[] = {
      {"low clock", 126000},
      {"wrap inside the second file", kM - 90000 - 45000},
      {"wrap on a boundary", kM - 2 * 90000},
      {"clock beyond 2^32 (signed 32-bit comparisons would fail)", std::int64_t{1} << 32},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> files;
    for (int k = 0; k < 4; ++k) {
      SegmentShape shape;
      shape.videoDts = testing::wrap33(c.firstDts + k * 90000);
      files.push_back(testing::segment(shape));
    }
    ContinuousTimeline rewriter;
    Bytes out = rewriteJoin(rewriter, files);
    // Only the counters change: each file's run on from the file before.
    EXPECT_EQ(withoutCounters(out), withoutCounters(plainJoin(files)));
    EXPECT_EQ(counterBreaks(out), 0);
    EXPECT_EQ(rewriter.offset(), 0);
    ASSERT_EQ(rewriter.summary().boundaries.size(), 3u);
    for (const TimelineBoundary& b : rewriter.summary().boundaries) {
      EXPECT_EQ(b.jump, 0);
      EXPECT_FALSE(b.jumped());
    }
    EXPECT_EQ(rewriter.summary().duration(), 4 * 90000);
  }
}

TEST(ContinuousTimelineTest, WhichJumpsAreClosed) {
  // Second file starts at the first's end plus gap; a frame is 3600 ticks.
  const struct {
    std::int64_t gap;
    std::int64_t shift;
  } kCases[] = {
      {0, 0},
      {-1800, 0},                    // half a frame behind: kept
      {-1801, 1801},                 // more than half a frame behind: closed
      {-90000 * 100, 90000 * 100},   // far behind
      {3600, 0},                     // a frame lost: kept
      {5 * 90000, 0},                // a 5 s gap in the recording: kept
      {kForwardJumpLimit - 1, 0},
      {kForwardJumpLimit, -kForwardJumpLimit},
      {3600 * 90000, -3600 * 90000},  // an hour ahead
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gap);
    SegmentShape first, second;
    second.videoDts = testing::wrap33(first.videoDts + 90000 + c.gap);
    const std::vector<Bytes> files = {testing::segment(first), testing::segment(second)};
    ContinuousTimeline rewriter;
    Bytes out = rewriteJoin(rewriter, files);
    ASSERT_EQ(rewriter.summary().boundaries.size(), 1u);
    EXPECT_EQ(rewriter.summary().boundaries[0].jump, c.gap);
    EXPECT_EQ(rewriter.summary().boundaries[0].shift, c.shift);
    auto seen = readBack(out);
    const auto& dts = seen[testing::kVideoPid].decode;
    EXPECT_EQ(steps(dts)[24], 3600 + c.gap + c.shift);
    if (c.shift == 0) {
      EXPECT_EQ(withoutCounters(out), withoutCounters(plainJoin(files)));
    }
    EXPECT_EQ(counterBreaks(out), 0);
  }
}

// A playlist's discontinuity is a new time base: the next file's start is stitched onto the
// previous end whatever its clock says, even where a gap or a clock that runs on would be kept;
// an announcement before a file that is then forgotten holds for the file after it. Through a
// chain, as the continuous timeline runs behind the program stage.
TEST(ContinuousTimelineTest, AnAnnouncedDiscontinuityIsAlwaysStitched) {
  const std::int64_t kGaps[] = {0, 3600, 5 * 90000, kForwardJumpLimit - 1, -1800, -90000 * 100};
  for (const bool forgottenBetween : {false, true}) {
    for (const std::int64_t gap : kGaps) {
      SCOPED_TRACE(std::to_string(gap) + (forgottenBetween ? ", a file forgotten between" : ""));
      SegmentShape first, second;
      second.videoDts = testing::wrap33(first.videoDts + 90000 + gap);
      const Bytes one = testing::segment(first), two = testing::segment(second);
      ContinuousTimeline timeline;
      RewriterChain chain({&timeline});
      chain.resetTimelineState();
      Bytes out = testing::passSource(chain, one, "1.ts", 188 * 1000).written;
      chain.announceDiscontinuity();
      if (forgottenBetween) {
        // Read in part, then taken out of the join as a file that fails midway is.
        testing::passSource(chain, two, "left-out.ts", 188 * 7, 1);
        chain.forgetFile();
      }
      const Bytes written = testing::passSource(chain, two, "2.ts", 188 * 1000).written;
      out.insert(out.end(), written.begin(), written.end());
      chain.finishMerge();
      ASSERT_EQ(timeline.summary().boundaries.size(), 1u);
      EXPECT_EQ(timeline.summary().boundaries[0].shift, -gap);
      auto seen = readBack(out);
      EXPECT_EQ(steps(seen[testing::kVideoPid].decode)[24], 3600);
      EXPECT_EQ(counterBreaks(out), 0);
    }
  }
}

TEST(ContinuousTimelineTest, StartIsTheVideoStreamEvenWhenAudioComesFirst) {
  // Audio starts 0.2 s before video and its packets come first; the boundary is still judged
  // on video, so video runs on exactly and audio keeps its lead.
  SegmentShape shape;
  shape.audioLead = -18000;
  const std::vector<Bytes> files(3, testing::segment(shape));
  ContinuousTimeline rewriter;
  Bytes out = rewriteJoin(rewriter, files);
  auto seen = readBack(out);
  for (std::int64_t s : steps(seen[testing::kVideoPid].decode)) EXPECT_EQ(s, 3600);
  for (std::int64_t s : steps(seen[testing::kAudioPid].decode)) EXPECT_EQ(s, 1800);
  EXPECT_EQ(rewriter.summary().boundaries[0].shift, 90000);
}

TEST(ContinuousTimelineTest, PiecesGiveTheSameBytesAsWholeFiles) {
  // Each file may begin with null packets; with small pieces its first pieces then hold no
  // timestamp at all, and the decision waits for the first piece that does.
  const struct {
    std::size_t nullPackets;
    std::size_t packetsPerPiece;
  } kCases[] = {{0, 5}, {0, 7}, {0, 64}, {10, 5}, {10, 10}, {10, 64}, {25, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.nullPackets << " nulls, pieces of "
                                      << c.packetsPerPiece);
    SegmentShape shape;
    shape.frames = 40;
    std::vector<Bytes> files;
    for (int k = 0; k < 4; ++k) {
      shape.videoDts = 126000 + k * 977;  // clocks that restart, each a little off
      Bytes file;
      for (std::size_t i = 0; i < c.nullPackets; ++i) {
        const Bytes null = testing::packet(kNullPid, false, 0, nullptr, {});
        file.insert(file.end(), null.begin(), null.end());
      }
      const Bytes body = testing::segment(shape);
      file.insert(file.end(), body.begin(), body.end());
      files.push_back(file);
    }
    ContinuousTimeline whole;
    const Bytes expected = rewriteJoin(whole, files, 188 * 100000);
    EXPECT_NE(expected, plainJoin(files));
    ContinuousTimeline pieces;
    EXPECT_EQ(rewriteJoin(pieces, files, 188 * c.packetsPerPiece), expected);
    EXPECT_EQ(pieces.offset(), whole.offset());
    EXPECT_EQ(pieces.summary().boundaries.size(), 3u);
  }
}

TEST(ContinuousTimelineTest, CountersRunOnAtEveryBoundary) {
  // Every file's counters start at 0. File 2 runs on from file 1 (no shift), files 3 and 4
  // restart (shifted): the counters run on at all three boundaries, and nothing else changes
  // in file 2.
  const SegmentShape shape;
  SegmentShape second = shape;
  second.videoDts += 90000;
  const std::vector<Bytes> files = {testing::segment(shape), testing::segment(second),
                                    testing::segment(shape), testing::segment(shape)};
  Bytes plain = plainJoin(files);
  ASSERT_GT(counterBreaks(plain), 0);
  ContinuousTimeline rewriter;
  Bytes out = rewriteJoin(rewriter, files);
  EXPECT_EQ(counterBreaks(out), 0);
  const std::size_t fileBytes = files[0].size();
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + fileBytes, plain.begin()));
  const Bytes outNoCc = withoutCounters(out), plainNoCc = withoutCounters(plain);
  EXPECT_TRUE(std::equal(outNoCc.begin(), outNoCc.begin() + 2 * fileBytes, plainNoCc.begin()));
}

TEST(ContinuousTimelineTest, AdaptationOnlyPacketsKeepTheirCount) {
  // A packet without payload repeats the counter of the packet before (ISO/IEC 13818-1 2.4.3.3);
  // renumbering keeps that.
  Bytes file = testing::segment(SegmentShape{});
  Bytes afOnly = testing::packet(testing::kVideoPid, false, 0, nullptr, {}, false);
  afOnly[3] = 0x20 | 0x2;  // adaptation field only, counter 2 (= the video packet before it)
  afOnly[4] = 183;
  afOnly[5] = 0x00;
  // Put it right behind the first video frame's three packets (PAT, A, A, A, V, V, V). (Copied
  // into place: MinGW's GCC 12 warns of a bound it cannot see through vector::insert.)
  Bytes withGap(file.size() + afOnly.size());
  const auto behind = file.begin() + 7 * 188;
  std::copy(behind, file.end(),
            std::copy(afOnly.begin(), afOnly.end(), std::copy(file.begin(), behind, withGap.begin())));
  const std::vector<Bytes> files = {file, withGap};
  ContinuousTimeline rewriter;
  Bytes out = rewriteJoin(rewriter, files);
  std::vector<std::pair<unsigned, bool>> video;
  for (std::size_t at = file.size(); at < out.size(); at += 188) {
    const PacketView p(std::span<std::uint8_t>(out).subspan(at, 188));
    if (p.pid() == testing::kVideoPid) video.emplace_back(p.continuityCounter(), p.hasPayload());
  }
  const unsigned lastOfFile1 = (25 * 3 - 1) & 0xF;
  ASSERT_GT(video.size(), 5u);
  EXPECT_EQ(video[0].first, (lastOfFile1 + 1) & 0xF);
  for (std::size_t i = 1; i < video.size(); ++i) {
    const unsigned expected = (video[i - 1].first + (video[i].second ? 1 : 0)) & 0xF;
    EXPECT_EQ(video[i].first, expected) << "packet " << i;
  }
  EXPECT_FALSE(video[3].second);
}

TEST(ContinuousTimelineTest, PacketsThatDoNotParseAreCopiedUnchanged) {
  SegmentShape shape;
  Bytes broken = testing::segment(shape);
  const std::size_t videoPacket = 4 * 188;  // PAT, three audio packets, the first video packet
  ASSERT_EQ(broken[videoPacket + 2], testing::kVideoPid & 0xFF);
  // A PES marker bit cleared in the first audio packet: its header does not parse.
  const std::size_t audioPts = 188 + 4 + 1 + 20 + 9;
  broken[audioPts + 4] &= 0xFE;
  // The second audio packet: transport_error_indicator set.
  broken[2 * 188 + 1] |= 0x80;
  // The second video frame's first packet (PCR and PES header): sync byte lost.
  const std::size_t lostSync = 9 * 188;
  ASSERT_EQ(broken[lostSync + 2], testing::kVideoPid & 0xFF);
  broken[lostSync] = 0x00;
  const std::vector<Bytes> files = {testing::segment(shape), broken};
  ContinuousTimeline rewriter;
  const Bytes out = rewriteJoin(rewriter, files);
  ASSERT_NE(rewriter.offset(), 0);
  const std::size_t base = files[0].size();
  // Packets that do not parse: every byte, counter included.
  for (const std::size_t at : {std::size_t{2 * 188}, lostSync}) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(std::equal(out.begin() + base + at, out.begin() + base + at + 188,
                           broken.begin() + at));
  }
  // The packet parses but its PES header does not: its counter runs on, the rest is as it was.
  EXPECT_TRUE(std::equal(out.begin() + base + 188 + 4, out.begin() + base + 2 * 188,
                         broken.begin() + 188 + 4));
  // The well-formed video packet beside them was rewritten.
  EXPECT_FALSE(std::equal(out.begin() + base + videoPacket,
                          out.begin() + base + videoPacket + 188, broken.begin() + videoPacket));
}

TEST(ContinuousTimelineTest, ATrailingPartialPacketIsLeftAlone) {
  SegmentShape shape;
  Bytes tail = testing::segment(shape);
  // The file ends 100 bytes into a copy of a video packet with PCR and PES header.
  const Bytes copy(tail.begin() + 4 * 188, tail.begin() + 4 * 188 + 100);
  ASSERT_EQ(copy[2], testing::kVideoPid & 0xFF);
  tail.insert(tail.end(), copy.begin(), copy.end());
  const std::vector<Bytes> files = {testing::segment(shape), tail};
  ContinuousTimeline rewriter;
  const Bytes out = rewriteJoin(rewriter, files);
  ASSERT_NE(rewriter.offset(), 0);
  EXPECT_TRUE(std::equal(out.end() - 100, out.end(), tail.end() - 100));
}

TEST(ContinuousTimelineTest, ObserveModeMeasuresButNeverWrites) {
  const std::vector<Bytes> files(3, testing::segment(SegmentShape{}));
  ContinuousTimeline observer(ContinuousTimeline::Mode::Observe);
  EXPECT_EQ(rewriteJoin(observer, files), plainJoin(files));
  ASSERT_EQ(observer.summary().boundaries.size(), 2u);
  for (const TimelineBoundary& b : observer.summary().boundaries) {
    EXPECT_EQ(b.jump, -90000);
    EXPECT_EQ(b.shift, 0);
    EXPECT_TRUE(b.jumped());
  }
  // The timeline of a plain join of restarting clocks spans one segment.
  EXPECT_EQ(observer.summary().duration(), 90000);
}

TEST(ContinuousTimelineTest, ObserverReportsTheShiftOfTheRewriterInside) {
  std::vector<Bytes> files(3, testing::segment(SegmentShape{}));
  ContinuousTimeline inner;
  TimelineObserver observer(&inner);
  const Bytes out = rewriteJoin(observer, files);
  ContinuousTimeline alone;
  EXPECT_EQ(out, rewriteJoin(alone, files));
  const TimelineSummary summary = observer.summary();
  ASSERT_EQ(summary.boundaries.size(), inner.summary().boundaries.size());
  for (std::size_t i = 0; i < summary.boundaries.size(); ++i) {
    EXPECT_EQ(summary.boundaries[i].jump, inner.summary().boundaries[i].jump);
    EXPECT_EQ(summary.boundaries[i].shift, inner.summary().boundaries[i].shift);
  }
  EXPECT_EQ(summary.duration(), 3 * 90000);
}

TEST(ContinuousTimelineTest, StepsBackOfTheReferenceStreamAreCounted) {
  const std::vector<Bytes> restarting(4, testing::segment(SegmentShape{}));
  std::vector<Bytes> running;
  for (int k = 0; k < 4; ++k) {
    SegmentShape shape;
    shape.videoDts = testing::wrap33(kM - 2 * 90000 + k * 90000);  // passes the wrap
    running.push_back(testing::segment(shape));
  }
  const struct {
    const char* what;
    ContinuousTimeline::Mode mode;
    const std::vector<Bytes>* files;
    std::uint64_t stepsBack;
  } kCases[] = {
      {"restarting clocks joined plainly: one per boundary", ContinuousTimeline::Mode::Observe,
       &restarting, 3},
      {"restarting clocks made continuous", ContinuousTimeline::Mode::Rewrite, &restarting, 0},
      {"a clock that runs on across the wrap", ContinuousTimeline::Mode::Observe, &running, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ContinuousTimeline rewriter(c.mode);
    rewriteJoin(rewriter, *c.files);
    EXPECT_EQ(rewriter.summary().stepsBack, c.stepsBack);
  }

  // The observer measures the sources and the output of the rewriter inside in one pass.
  ContinuousTimeline inner;
  TimelineObserver observer(&inner);
  rewriteJoin(observer, restarting);
  EXPECT_EQ(observer.sources().stepsBack, 3u);
  EXPECT_EQ(observer.output().stepsBack, 0u);
}

// ---- Jumps inside a file

// Two recordings back to back in one file, as a byte-for-byte join of two segments leaves them.
Bytes backToBack(const Bytes& first, const Bytes& second) {
  Bytes out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Sets the discontinuity_indicator of the packet at `at` (its adaptation field's flags byte).
Bytes withDiscontinuityAt(Bytes file, std::size_t at) {
  EXPECT_NE(file[at + 3] & 0x20, 0) << "the packet has no adaptation field";
  file[at + 5] |= 0x80;
  return file;
}

// The output runs on as one recording of the segment shape: every video DTS one frame after the
// one before, every audio PTS one audio frame, every PCR one frame, no counter breaks.
void expectSeamless(Bytes& out, const SegmentShape& shape) {
  auto seen = readBack(out);
  for (std::int64_t s : steps(seen[testing::kVideoPid].decode)) ASSERT_EQ(s, shape.frameTicks);
  for (std::int64_t s : steps(seen[testing::kAudioPid].decode)) ASSERT_EQ(s, shape.audioTicks);
  for (std::int64_t s : steps(seen[testing::kVideoPid].pcr, kM * 300)) {
    ASSERT_EQ(s, shape.frameTicks * 300);
  }
  EXPECT_EQ(counterBreaks(out), 0);
}

bool sameBoundaries(const TimelineSummary& a, const TimelineSummary& b) {
  if (a.boundaries.size() != b.boundaries.size()) return false;
  for (std::size_t i = 0; i < a.boundaries.size(); ++i) {
    const TimelineBoundary& x = a.boundaries[i];
    const TimelineBoundary& y = b.boundaries[i];
    if (x.place != y.place || x.fileIndex != y.fileIndex || x.byteOffset != y.byteOffset ||
        x.jump != y.jump || x.shift != y.shift || x.gap != y.gap || x.gapPid != y.gapPid ||
        x.discontinuityIndicator != y.discontinuityIndicator) {
      return false;
    }
  }
  return a.start == b.start && a.end == b.end && a.filesDuration == b.filesDuration &&
         a.stepsBack == b.stepsBack;
}

// Joins files whole and in pieces of every number of packets from 1 to 40 (and a few larger):
// the output and the summary are the same however the files are cut.
Bytes joinInEveryPieceSize(const std::vector<Bytes>& files, TimelineSummary* summary = nullptr) {
  ContinuousTimeline whole;
  const Bytes expected = rewriteJoin(whole, files, 188 * 100000);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 40; ++n) sizes.push_back(n);
  for (std::size_t n : {64, 127, 500}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    ContinuousTimeline pieces;
    const Bytes out = rewriteJoin(pieces, files, 188 * n);
    EXPECT_TRUE(out == expected) << "pieces of " << n << " packets";
    EXPECT_TRUE(sameBoundaries(pieces.summary(), whole.summary())) << "pieces of " << n;
  }
  if (summary != nullptr) *summary = whole.summary();
  return expected;
}

TEST(ContinuousTimelineJumpsTest, AJumpInsideAFileIsStitchedAsAtABoundary) {
  const SegmentShape shape;  // 1 s: 25 frames of 3600 ticks, PAT, then 3 audio packets first
  const Bytes restart = testing::segment(shape);
  const std::size_t segmentBytes = restart.size();
  SegmentShape hourAhead = shape;
  hourAhead.videoDts += 90000 + std::int64_t{3600} * 90000;
  SegmentShape fiveAhead = shape;
  fiveAhead.videoDts += 90000 + 5 * 90000;
  // The second half's first video packet (PAT, three audio packets, then video with its PCR).
  const std::size_t secondVideo = segmentBytes + 4 * 188;
  const struct {
    const char* what;
    std::vector<Bytes> files;
    std::size_t fileIndex;
    std::int64_t jump;
    bool indicator;
  } kCases[] = {
      {"a clock back to zero in the middle of a file, among restarting files",
       {restart, backToBack(restart, restart), restart}, 1, -90000, false},
      {"an hour ahead in the middle of the only file",
       {backToBack(restart, testing::segment(hourAhead))}, 0, std::int64_t{3600} * 90000, false},
      {"5 s ahead with a discontinuity_indicator: a new time base, not a gap",
       {withDiscontinuityAt(backToBack(restart, testing::segment(fiveAhead)), secondVideo)}, 0,
       5 * 90000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TimelineSummary summary;
    Bytes out = joinInEveryPieceSize(c.files, &summary);
    expectSeamless(out, shape);
    const auto inside = std::find_if(summary.boundaries.begin(), summary.boundaries.end(),
                                     [](const TimelineBoundary& b) { return b.insideFile(); });
    ASSERT_NE(inside, summary.boundaries.end());
    EXPECT_EQ(inside->fileIndex, c.fileIndex);
    EXPECT_EQ(inside->byteOffset, secondVideo);
    EXPECT_EQ(inside->pid, testing::kVideoPid);
    EXPECT_EQ(inside->jump, c.jump);
    EXPECT_EQ(inside->shift, -c.jump);
    EXPECT_EQ(inside->gap, 0);
    EXPECT_EQ(inside->discontinuityIndicator, c.indicator);
    EXPECT_EQ(std::count_if(summary.boundaries.begin(), summary.boundaries.end(),
                            [](const TimelineBoundary& b) { return b.insideFile(); }),
              1);
    // One second per segment, all of it in the output's duration.
    EXPECT_EQ(summary.duration(), static_cast<std::int64_t>(out.size() / segmentBytes) * 90000);
    EXPECT_EQ(summary.stepsBack, 0u);
  }
}

TEST(ContinuousTimelineJumpsTest, AudioThatMeetsTheJumpBeforeTheVideoKeepsItsPlace) {
  // Audio leads the video by 0.2 s: the second recording's first ten audio packets come before
  // its first video packet, in the new clock while the video is still in the old one.
  SegmentShape shape;
  shape.audioLead = -18000;
  const Bytes segment = testing::segment(shape);
  Bytes file = backToBack(segment, segment);
  std::size_t firstVideo = 0;
  for (std::size_t at = segment.size(); at < file.size() && firstVideo == 0; at += 188) {
    if (PacketView(std::span<std::uint8_t>(file).subspan(at, 188)).pid() == testing::kVideoPid) {
      firstVideo = at;
    }
  }
  ASSERT_GT(firstVideo, segment.size() + 5 * 188);
  TimelineSummary summary;
  Bytes out = joinInEveryPieceSize({segment, file}, &summary);
  expectSeamless(out, shape);
  // Audio's lead on video is what the source had, in every recording.
  auto seen = readBack(out);
  const auto& video = seen[testing::kVideoPid].decode;
  const auto& audio = seen[testing::kAudioPid].decode;
  ASSERT_EQ(video.size(), 75u);
  ASSERT_EQ(audio.size(), 150u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(audio[50 * k] - video[25 * k], shape.audioLead) << "recording " << k;
  }
  ASSERT_EQ(summary.boundaries.size(), 2u);
  EXPECT_TRUE(summary.boundaries[1].insideFile());
  EXPECT_EQ(summary.boundaries[1].byteOffset, firstVideo);
}

TEST(ContinuousTimelineJumpsTest, WhatIsNoJumpIsLeftAsItIs) {
  const SegmentShape shape;
  const Bytes first = testing::segment(shape);
  const auto following = [&](std::int64_t dts) {
    SegmentShape s = shape;
    s.videoDts = testing::wrap33(dts);
    return testing::segment(s);
  };
  // Audio alone steps back half a second for one PES in the middle of the file.
  Bytes audioGlitch = first;
  std::size_t audioPackets = 0, glitch = 0;
  for (std::size_t at = 0; at < audioGlitch.size() && glitch == 0; at += 188) {
    const PacketView p(std::span<std::uint8_t>(audioGlitch).subspan(at, 188));
    if (p.pid() == testing::kAudioPid && ++audioPackets == 25) glitch = at;
  }
  ASSERT_NE(glitch, 0u);
  const std::size_t audioPts = glitch + 4 + 1 + 20 + 9;
  testing::putTimestampField(
      audioGlitch, audioPts, 0x2,
      static_cast<std::int64_t>(testing::timestampAt(audioGlitch, audioPts)) - 45000);
  // Video with PTS alone on frames in decode order I P B B P B B: the PTS steps back two frames
  // at each B-frame, while the PCR runs on.
  Bytes ptsOnly = first;
  std::int64_t frame = 0;
  for (std::size_t at = 0; at < ptsOnly.size(); at += 188) {
    const PacketView p(std::span<std::uint8_t>(ptsOnly).subspan(at, 188));
    if (p.pid() != testing::kVideoPid || !p.payloadUnitStartIndicator()) continue;
    const std::int64_t inGroup = frame == 0 ? 0 : (frame - 1) % 3;
    const std::int64_t shown = frame == 0 ? 0 : 3 * ((frame - 1) / 3) + (inGroup == 0 ? 3 : inGroup);
    const std::size_t pes = p.payloadOffset();
    ptsOnly[at + pes + 7] = 0x80;  // PTS_DTS_flags 10; the DTS bytes become stuffing
    testing::putTimestampField(ptsOnly, at + pes + 9, 0x2,
                               shape.videoDts + (2 + shown) * shape.frameTicks);
    std::fill(ptsOnly.begin() + static_cast<std::ptrdiff_t>(at + pes + 14),
              ptsOnly.begin() + static_cast<std::ptrdiff_t>(at + pes + 19), 0xFF);
    ++frame;
  }
  ASSERT_EQ(frame, shape.frames);
  const struct {
    const char* what;
    Bytes file;
  } kCases[] = {
      {"a clock that runs on, counters broken at the seam", backToBack(first, following(216000))},
      {"PTS alone on reordered video frames, the PCR running on", ptsOnly},
      {"a 5 s gap in the recording", backToBack(first, following(216000 + 5 * 90000))},
      {"a clock that wraps at 2^33 in the middle of the file",
       backToBack(following(kM - 90000 - 45000), following(kM - 45000))},
      {"a clock that wraps and a seam on the wrap", backToBack(following(kM - 90000), following(0))},
      {"an audio PES out of step that the video does not follow", audioGlitch},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TimelineSummary summary;
    const Bytes out = joinInEveryPieceSize({c.file}, &summary);
    EXPECT_TRUE(out == c.file);
    EXPECT_TRUE(summary.boundaries.empty());
    ContinuousTimeline observer(ContinuousTimeline::Mode::Observe);
    rewriteJoin(observer, {c.file});
    EXPECT_TRUE(observer.summary().boundaries.empty());
  }
}

TEST(ContinuousTimelineJumpsTest, ObservingRecordsTheSameJumpsWithNoShift) {
  const Bytes segment = testing::segment(SegmentShape{});
  const std::vector<Bytes> files = {segment, backToBack(segment, segment), segment};
  ContinuousTimeline rewriter;
  rewriteJoin(rewriter, files);
  for (const std::size_t packets : {1, 7, 100000}) {
    SCOPED_TRACE(packets);
    ContinuousTimeline observer(ContinuousTimeline::Mode::Observe);
    const testing::PassedSource passed = testing::passSource(observer, files[1], "2.ts", 188 * packets);
    EXPECT_EQ(passed.mostHeld, 0u);
    EXPECT_TRUE(rewriteJoin(observer, files, 188 * packets) == plainJoin(files));
    const TimelineSummary& seen = observer.summary();
    ASSERT_EQ(seen.boundaries.size(), rewriter.summary().boundaries.size());
    for (std::size_t i = 0; i < seen.boundaries.size(); ++i) {
      EXPECT_EQ(seen.boundaries[i].place, rewriter.summary().boundaries[i].place);
      EXPECT_EQ(seen.boundaries[i].byteOffset, rewriter.summary().boundaries[i].byteOffset);
      EXPECT_EQ(seen.boundaries[i].shift, 0);
    }
    // The plain join steps back at two file starts and once inside the second file; it lasts as
    // long as its four recordings.
    EXPECT_EQ(seen.stepsBack, 3u);
    TimelineObserver plain;
    rewriteJoin(plain, files, 188 * packets);
    EXPECT_EQ(plain.summary().duration(), 4 * 90000);
    EXPECT_EQ(plain.summary().boundaries.size(), 3u);
  }
  // Around the rewriter, the observer reports its shifts inside the file too.
  ContinuousTimeline inner;
  TimelineObserver observer(&inner);
  rewriteJoin(observer, files);
  const TimelineSummary summary = observer.summary();
  ASSERT_EQ(summary.boundaries.size(), 3u);
  EXPECT_TRUE(summary.boundaries[1].insideFile());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(summary.boundaries[i].jump, -90000);
    EXPECT_EQ(summary.boundaries[i].shift, inner.summary().boundaries[i].shift);
  }
  EXPECT_EQ(summary.duration(), 4 * 90000);
}

TEST(ContinuousTimelineJumpsTest, HoldsBackAWindowNeverTheWholeFile) {
  // One minute of the segment shape in one file, the clock back to zero in its middle, passed
  // in pieces of 3 packets: what is held back stays within a couple of seconds of the stream.
  SegmentShape minute;
  minute.frames = 750;
  const Bytes half = testing::segment(minute);
  const Bytes file = backToBack(half, half);
  const std::size_t secondBytes = file.size() / 60;
  ContinuousTimeline rewriter;
  rewriter.resetTimelineState();
  const testing::PassedSource passed = testing::passSource(rewriter, file, "1.ts", 188 * 3);
  EXPECT_FALSE(passed.badHold);
  EXPECT_GT(passed.mostHeld, 0u);
  EXPECT_LE(passed.mostHeld, 3 * secondBytes + 188 * 3);
  Bytes out = passed.written;
  expectSeamless(out, minute);

  // A counter that breaks, then packets with no clock at all: the window is cut at
  // kMaxHeldBackBytes and the packets pass as they came.
  Bytes noClock = testing::segment(SegmentShape{});
  for (unsigned i = 0; i < 30000; ++i) {
    const Bytes p = testing::packet(0x200, i == 0, (i + 7) & 0xF, nullptr, {});
    noClock.insert(noClock.end(), p.begin(), p.end());
    if (i == 0) noClock.insert(noClock.end(), p.begin(), p.end());  // then a break: 7, 7, 8...
  }
  ContinuousTimeline capped;
  capped.resetTimelineState();
  const testing::PassedSource cut = testing::passSource(capped, noClock, "1.ts", 188 * 5000);
  EXPECT_FALSE(cut.badHold);
  EXPECT_GT(cut.mostHeld, kMaxHeldBackBytes / 2);
  EXPECT_TRUE(cut.written == noClock);
}

TEST(ContinuousTimelineJumpsTest, AStreamThatMeetsTheJumpOnlyInTheNextFileStartsAfterItsEnd) {
  // The first recording's audio ends with its video; the second's starts 1440 ticks before its
  // video, so the audio needs the video moved 1440 ticks past its own end. In the second
  // recording the first video frame comes before the first audio packets, and the file is cut
  // right behind it: the audio meets the jump only in the next file.
  SegmentShape first;
  first.audioLead = 0;
  const Bytes a = testing::segment(first);
  Bytes b = testing::segment(SegmentShape{});  // PAT, three audio packets, three video packets
  std::rotate(b.begin() + 188, b.begin() + 4 * 188, b.begin() + 7 * 188);
  const std::size_t cut = a.size() + 4 * 188;  // PAT and the first video frame's packets
  const Bytes whole = backToBack(a, b);
  const std::vector<Bytes> files = {Bytes(whole.begin(), whole.begin() + cut),
                                    Bytes(whole.begin() + cut, whole.end())};
  for (const std::vector<Bytes>& join : {std::vector<Bytes>{whole}, files}) {
    SCOPED_TRACE(join.size());
    ContinuousTimeline rewriter;
    Bytes out = rewriteJoin(rewriter, join);
    auto seen = readBack(out);
    for (std::int64_t s : steps(seen[testing::kAudioPid].decode)) EXPECT_EQ(s, 1800);
    for (std::int64_t s : steps(seen[testing::kVideoPid].decode)) {
      EXPECT_GE(s, 3600);
      EXPECT_LE(s, 3600 + 1440);
    }
    EXPECT_EQ(counterBreaks(out), 0);
  }
}

}  // namespace
}  // namespace tsmerge
