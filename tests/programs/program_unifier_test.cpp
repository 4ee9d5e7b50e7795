// The program stage on streams built field by field: which programs are carried on the output's
// PIDs and which are announced, what its PATs and PMTs say, and that nothing else changes.
#include "programs/program_unifier.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <set>

#include "continuous/continuous_timeline.h"
#include "merge/rewriter_chain.h"
#include "support/pass_source.h"
#include "support/stream_judges.h"
#include "support/ts_stream.h"
#include "ts/packet.h"
#include "ts/psi.h"

namespace tsmerge {
namespace {

using testing::Bytes;
using testing::ProgramTables;
using testing::TableStream;

// Hands each file to the rewriter as the merge job does, in pieces of pieceBytes, and returns
// the joined output.
Bytes rewriteJoin(TimestampRewriter& rewriter, const std::vector<Bytes>& files,
                  std::size_t pieceBytes = 188 * 1000) {
  testing::JoinedThrough joined = testing::joinThrough(rewriter, files, pieceBytes);
  EXPECT_FALSE(joined.badHold);
  return std::move(joined.bytes);
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes part(const Bytes& b, std::size_t from, std::size_t bytes) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + bytes));
}

std::uint16_t pidOf(const Bytes& ts, std::size_t packet) {
  return static_cast<std::uint16_t>((ts[packet * 188 + 1] & 0x1F) << 8 | ts[packet * 188 + 2]);
}

// Five frames of video and audio after a PAT and PMT of the program tables describe.
Bytes segmentOf(const ProgramTables& tables, std::int64_t videoDts = 126000) {
  testing::SegmentShape shape;
  shape.program = tables;
  shape.videoDts = videoDts;
  shape.frames = 5;
  return testing::segment(shape);
}

// The show: program 1, PMT on 0x1000, H.264 on 0x100 (with the PCR), AAC on 0x101: what ffmpeg
// writes by default.
ProgramTables show() { return {}; }

// An advertisement as another muxer writes it: everything numbered otherwise.
ProgramTables ad() {
  ProgramTables t;
  t.transportStreamId = 7;
  t.programNumber = 2;
  t.pmtPid = 0x1100;
  t.pcrPid = 0x200;
  t.streams = {{0x1B, 0x200}, {0x0F, 0x201}};
  t.videoPid = 0x200;
  t.audioPid = 0x201;
  return t;
}

// Packets of PIDs outside any program put between a file's packets after its tables: an SDT
// (PID 0x11), null packets, a private PID.
Bytes withOtherPids(const Bytes& file) {
  const Bytes sdt = testing::packet(0x0011, true, 0, nullptr, {0x00, 0x42, 0xF0, 0x11});
  const Bytes null = testing::packet(kNullPid, false, 0, nullptr, {});
  Bytes out;
  unsigned n = 0;
  for (std::size_t at = 0; at + 188 <= file.size(); at += 188) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + 188));
    if (at / 188 % 4 != 3) continue;
    const Bytes priv = testing::packet(0x0300, true, n++, nullptr, {0xC0, 0xFF, 0xEE});
    for (const Bytes* p : {&sdt, &null, &priv}) out.insert(out.end(), p->begin(), p->end());
  }
  return out;
}

// Every whole section on pid in ts, in order.
std::vector<Bytes> sectionsOn(Bytes ts, std::uint16_t pid) {
  SectionCollector collector;
  std::vector<SectionCollector::Section> done;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const PacketView p(std::span<std::uint8_t>(ts).subspan(at, 188));
    if (p.pid() == pid) collector.feed(p, at, done);
  }
  std::vector<Bytes> sections;
  for (SectionCollector::Section& s : done) sections.push_back(std::move(s.bytes));
  return sections;
}

int counterBreaks(const Bytes& ts) {
  testing::Judgement j;
  testing::judgePackets(std::string_view(reinterpret_cast<const char*>(ts.data()), ts.size()), j);
  return j.counterBreaks;
}

TEST(StreamKind, PesPrivateDataIsToldByItsDescriptors) {
  const struct {
    const char* name;
    std::uint8_t streamType;
    Bytes esInfo;
    StreamKind kind;
  } kCases[] = {
      {"H.264", 0x1B, {}, StreamKind::Video},
      {"HEVC", 0x24, {}, StreamKind::Video},
      {"AAC in ADTS", 0x0F, {}, StreamKind::Audio},
      {"AC-3 as ATSC registers it", 0x81, {}, StreamKind::Audio},
      // ETSI EN 300 468: AC-3 descriptor 0x6A, subtitling descriptor 0x59; ISO/IEC 13818-1
      // 2.6.8: registration_descriptor 0x05 with a format_identifier.
      {"private data with an AC-3 descriptor behind a language",
       0x06, {0x0A, 4, 'e', 'n', 'g', 0, 0x6A, 1, 0x00}, StreamKind::Audio},
      {"private data registered as Opus", 0x06, {0x05, 4, 'O', 'p', 'u', 's'}, StreamKind::Audio},
      {"private data with a subtitling descriptor", 0x06, {0x59, 8, 'e', 'n', 'g', 0x10, 0, 1, 0, 1},
       StreamKind::Subtitles},
      {"private data without descriptors", 0x06, {}, StreamKind::Other},
      {"a descriptor cut short says nothing", 0x06, {0x6A, 5, 0x00}, StreamKind::Other},
      {"SCTE-35 splice information", 0x86, {}, StreamKind::Other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streamKind(c.streamType, c.esInfo), c.kind);
  }
}

TEST(ProgramUnifier, CarriesAMatchingProgramOnTheOutputsPids) {
  ProgramTables pcrOnAudio = ad();
  pcrOnAudio.pcrPid = 0x201;
  ProgramTables hevc = ad();
  hevc.streams[0].streamType = 0x24;
  ProgramTables sameNumbering = ad();
  sameNumbering.pmtPid = 0x1000;
  sameNumbering.pcrPid = 0x100;
  sameNumbering.streams = {{0x1B, 0x100}, {0x0F, 0x101}};
  sameNumbering.videoPid = 0x100;
  sameNumbering.audioPid = 0x101;
  ProgramTables swapped = ad();
  swapped.pcrPid = 0x101;
  swapped.streams = {{0x0F, 0x100}, {0x1B, 0x101}};
  swapped.videoPid = 0x101;
  swapped.audioPid = 0x100;
  // Two audio streams each: the one of the same stream_type is taken first, not the one in the
  // same place.
  ProgramTables twoAudioShow = show();
  twoAudioShow.streams.push_back({0x03, 0x102});
  ProgramTables twoAudioAd = ad();
  twoAudioAd.streams = {{0x1B, 0x200}, {0x03, 0x201}, {0x0F, 0x202}};
  const struct {
    const char* name;
    ProgramTables show;
    ProgramTables other;
    std::map<std::uint16_t, std::uint16_t> routes;  // source PID → output PID
    std::uint16_t pcrPid;
    std::vector<TableStream> streams;  // the output's PMT while the other program passes
    // The versions of the output's PMT while the other program passes and once the show is
    // back: a PMT that says something new (even the same streams in another order) under the
    // version written last takes the next; the show's own PMT differs from it as it is.
    std::uint8_t pmtVersion;
    std::uint8_t returnVersion;
    std::size_t changes;  // a change back to the show is one when the output's program differed
  } kCases[] = {
      {"another number, PMT PID and PIDs", show(), ad(),
       {{0x1100, 0x1000}, {0x200, 0x100}, {0x201, 0x101}}, 0x100,
       {{0x1B, 0x100}, {0x0F, 0x101}}, 0, 0, 1},
      {"the same PIDs under another number", show(), sameNumbering, {}, 0x100,
       {{0x1B, 0x100}, {0x0F, 0x101}}, 0, 0, 1},
      {"video and audio PIDs swapped", show(), swapped, {{0x100, 0x101}, {0x101, 0x100}}, 0x100,
       {{0x0F, 0x101}, {0x1B, 0x100}}, 1, 0, 1},
      {"the PCR on the audio", show(), pcrOnAudio,
       {{0x1100, 0x1000}, {0x200, 0x100}, {0x201, 0x101}}, 0x101,
       {{0x1B, 0x100}, {0x0F, 0x101}}, 1, 0, 2},
      {"HEVC where H.264 was", show(), hevc, {{0x1100, 0x1000}, {0x200, 0x100}, {0x201, 0x101}},
       0x100, {{0x24, 0x100}, {0x0F, 0x101}}, 1, 0, 2},
      {"audio matched by stream_type", twoAudioShow, twoAudioAd,
       {{0x1100, 0x1000}, {0x200, 0x100}, {0x201, 0x102}, {0x202, 0x101}}, 0x100,
       {{0x1B, 0x100}, {0x03, 0x102}, {0x0F, 0x101}}, 1, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes first = segmentOf(c.show);
    const Bytes other = withOtherPids(segmentOf(c.other, 3'600'126'000));
    const Bytes again = segmentOf(c.show, 126000 + 18000);
    ProgramUnifier unifier;
    const Bytes out = rewriteJoin(unifier, {first, other, again});
    // The show passes as it came, and so it does when it is back: its own PMT version already
    // differs from the one the other program was announced under.
    EXPECT_TRUE(part(out, 0, first.size()) == first);
    ProgramTables back = c.show;
    back.pmtVersion = c.returnVersion;
    const Bytes last = part(out, first.size() + other.size(), again.size());
    EXPECT_EQ(sectionsOn(last, back.pmtPid), std::vector<Bytes>{back.pmt()});
    for (std::size_t i = 0; i < again.size() / 188; ++i) {
      if (pidOf(again, i) == back.pmtPid) continue;
      ASSERT_TRUE(part(last, i * 188, 188) == part(again, i * 188, 188)) << "packet " << i;
    }

    const Bytes middle = part(out, first.size(), other.size());
    for (std::size_t i = 0; i < other.size() / 188; ++i) {
      const std::uint16_t source = pidOf(other, i);
      if (source == 0 || source == c.other.pmtPid) continue;
      const auto route = c.routes.find(source);
      Bytes expected = part(other, i * 188, 188);
      if (route != c.routes.end()) PacketView(expected).setPid(route->second);
      ASSERT_TRUE(part(middle, i * 188, 188) == expected) << "packet " << i << " PID " << source;
    }
    // Its PAT is the show's, and its PMT names the show's program, PIDs and PMT PID.
    for (const Bytes& pat : sectionsOn(middle, 0)) EXPECT_EQ(pat, c.show.pat());
    const std::vector<Bytes> pmts = sectionsOn(middle, c.show.pmtPid);
    ASSERT_EQ(pmts.size(), 1u);
    EXPECT_EQ(pmts[0], testing::pmtSection(c.show.programNumber, c.pmtVersion, c.pcrPid, c.streams));
    ASSERT_EQ(unifier.changes().size(), c.changes);
    EXPECT_EQ(unifier.changes()[0].fileIndex, 1u);
    EXPECT_TRUE(unifier.changes()[0].carried);
  }
}

TEST(ProgramUnifier, AnnouncesAProgramThatDoesNotMatchUnderNewVersions) {
  ProgramTables audioOnly = ad();
  audioOnly.pcrPid = 0x201;
  audioOnly.streams = {{0x0F, 0x201}};
  audioOnly.videoPid = 0;
  ProgramTables extraAudio = ad();
  extraAudio.streams.push_back({0x0F, 0x202});
  ProgramTables dataShow = show();
  dataShow.streams.push_back({0x05, 0x102});
  ProgramTables otherData = ad();
  otherData.streams.push_back({0x86, 0x202});
  ProgramTables noAudioSameNumbers = show();
  noAudioSameNumbers.streams = {{0x1B, 0x100}};
  noAudioSameNumbers.audioPid = 0;
  ProgramTables lastVersion = show();
  lastVersion.patVersion = 31;
  lastVersion.pmtVersion = 31;
  const struct {
    const char* name;
    ProgramTables show;
    ProgramTables other;
    // The versions each of show, other, show goes out with: PAT, and PMT on its own PID.
    std::array<int, 3> pat;
    std::array<int, 3> pmt;
  } kCases[] = {
      // A new PAT under a new version; the show's own PAT differs from it as it comes back, and
      // its PMT, the same as before the other program, takes a new version after the new PAT.
      {"audio only", show(), audioOnly, {0, 1, 0}, {0, 0, 1}},
      {"an audio stream more", show(), extraAudio, {0, 1, 0}, {0, 0, 1}},
      {"a data stream of another stream_type", dataShow, otherData, {0, 1, 0}, {0, 0, 1}},
      // Same PAT; the PMT on the same PID says something new twice.
      {"no audio, the same numbers", show(), noAudioSameNumbers, {0, 0, 0}, {0, 1, 0}},
      {"version 31 goes on to 0", lastVersion, audioOnly, {31, 0, 31}, {31, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> files = {segmentOf(c.show), withOtherPids(segmentOf(c.other, 3'600'126'000)),
                                      segmentOf(c.show, 126000 + 18000)};
    const std::vector<const ProgramTables*> tables = {&c.show, &c.other, &c.show};
    ProgramUnifier unifier;
    const Bytes out = rewriteJoin(unifier, files);
    std::size_t at = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE("file " + std::to_string(f + 1));
      const Bytes written = part(out, at, files[f].size());
      at += files[f].size();
      // Nothing but the versions (and CRC_32) of its PAT and PMT changes.
      for (std::size_t i = 0; i < files[f].size() / 188; ++i) {
        const std::uint16_t pid = pidOf(files[f], i);
        if (pid == 0 || pid == tables[f]->pmtPid) continue;
        ASSERT_TRUE(part(written, i * 188, 188) == part(files[f], i * 188, 188)) << "packet " << i;
      }
      ProgramTables expected = *tables[f];
      expected.patVersion = static_cast<std::uint8_t>(c.pat[f]);
      expected.pmtVersion = static_cast<std::uint8_t>(c.pmt[f]);
      EXPECT_EQ(sectionsOn(written, 0), std::vector<Bytes>{expected.pat()});
      EXPECT_EQ(sectionsOn(written, expected.pmtPid), std::vector<Bytes>{expected.pmt()});
    }
    ASSERT_EQ(unifier.changes().size(), 2u);
    EXPECT_FALSE(unifier.changes()[0].carried);
    EXPECT_FALSE(unifier.changes()[1].carried);
    EXPECT_EQ(unifier.changes()[1].fileIndex, 2u);
  }
}

TEST(ProgramUnifier, FilesOfOneProgramPassByteForByte) {
  // Whole files and pieces of three packets; other PIDs among them.
  const std::vector<Bytes> files = {withOtherPids(segmentOf(show())),
                                    withOtherPids(segmentOf(show(), 144000)),
                                    withOtherPids(segmentOf(show(), 162000))};
  for (std::size_t pieceBytes : {std::size_t{188 * 1000}, std::size_t{188 * 3}}) {
    SCOPED_TRACE(pieceBytes);
    ProgramUnifier unifier;
    EXPECT_TRUE(rewriteJoin(unifier, files, pieceBytes) == concat(files));
    EXPECT_TRUE(unifier.changes().empty());
  }
}

TEST(ProgramUnifier, PiecesOfThreePacketsComeOutAsWholeFiles) {
  ProgramTables audioOnly = ad();
  audioOnly.pcrPid = 0x201;
  audioOnly.streams = {{0x0F, 0x201}};
  audioOnly.videoPid = 0;
  for (const ProgramTables& other : {ad(), audioOnly}) {
    const std::vector<Bytes> files = {segmentOf(show()), segmentOf(other, 3'600'126'000),
                                      segmentOf(show(), 144000)};
    ProgramUnifier whole, pieces;
    const Bytes expected = rewriteJoin(whole, files);
    EXPECT_FALSE(expected == concat(files));
    EXPECT_TRUE(rewriteJoin(pieces, files, 3 * 188) == expected);
  }
}

TEST(ProgramUnifier, PacketsBeforeAFilesPatBelongToItsProgram) {
  // A file cut out of a longer stream: its first video and audio packets come before its PAT.
  const Bytes first = segmentOf(show());
  const Bytes tables = segmentOf(ad(), 3'600'126'000);
  const Bytes other = concat({part(tables, 2 * 188, 6 * 188), part(tables, 0, 2 * 188),
                              part(tables, 8 * 188, tables.size() - 8 * 188)});
  ASSERT_EQ(pidOf(other, 0), 0x201);
  ProgramUnifier unifier;
  const Bytes out = rewriteJoin(unifier, {first, other});
  const Bytes middle = part(out, first.size(), other.size());
  for (std::size_t i = 0; i < middle.size() / 188; ++i) {
    const std::uint16_t pid = pidOf(middle, i);
    ASSERT_TRUE(pid == 0x0000 || pid == 0x0100 || pid == 0x0101 || pid == 0x1000) << "packet " << i;
  }
}

TEST(ProgramUnifier, RewritesAPmtSpreadOverTwoPackets) {
  // Fifteen audio streams with a language each: the PMT takes two packets.
  ProgramTables many = show();
  ProgramTables manyAd = ad();
  manyAd.streams.resize(1);
  many.streams.resize(1);
  for (std::uint16_t i = 0; i < 15; ++i) {
    many.streams.push_back({0x0F, static_cast<std::uint16_t>(0x101 + i), {0x0A, 4, 'e', 'n', 'g', 0}});
    manyAd.streams.push_back({0x0F, static_cast<std::uint16_t>(0x201 + i), {0x0A, 4, 'f', 'r', 'a', 0}});
  }
  ASSERT_GT(many.pmt().size(), 183u);
  const Bytes first = segmentOf(many);
  const Bytes other = segmentOf(manyAd, 3'600'126'000);
  ProgramUnifier unifier;
  const Bytes out = rewriteJoin(unifier, {first, other});
  const std::vector<Bytes> pmts = sectionsOn(part(out, first.size(), other.size()), 0x1000);
  ASSERT_EQ(pmts.size(), 1u);
  // The show's PIDs, the advertisement's languages: something new, under version 1.
  ProgramTables expected = many;
  expected.pmtVersion = 1;
  for (std::size_t i = 1; i < expected.streams.size(); ++i) expected.streams[i].esInfo = manyAd.streams[i].esInfo;
  EXPECT_EQ(pmts[0], expected.pmt());
  EXPECT_TRUE(sectionsOn(part(out, first.size(), other.size()), 0x1100).empty());
}

TEST(ProgramUnifier, AChangeInsideAFileIsFoundAtItsPatAndCountersRunOn) {
  // The second file is itself a plain join of the show and an advertisement: the
  // advertisement's counters start again from 0 where the show's PIDs had theirs at 4 and 14.
  const Bytes first = segmentOf(show());
  const Bytes joined = concat({segmentOf(show(), 144000), segmentOf(ad(), 3'600'126'000)});
  ProgramUnifier unifier;
  const Bytes out = rewriteJoin(unifier, {first, joined});
  const Bytes second = part(out, first.size(), joined.size());
  std::set<std::uint16_t> pids;
  for (std::size_t i = 0; i < second.size() / 188; ++i) pids.insert(pidOf(second, i));
  EXPECT_EQ(pids, (std::set<std::uint16_t>{0x0000, 0x0100, 0x0101, 0x1000}));
  EXPECT_EQ(counterBreaks(second), 0);
  ASSERT_EQ(unifier.changes().size(), 1u);
  EXPECT_EQ(unifier.changes()[0].fileIndex, 1u);
  EXPECT_TRUE(unifier.changes()[0].carried);
}

TEST(ProgramUnifier, WithTheContinuousTimelineTwoSourcesOnOnePidCountOn) {
  // The advertisement's PIDs land on the show's; the continuous timeline, run after, makes the
  // counters run on across files, and inside the file that is itself a join.
  const std::vector<Bytes> files = {
      segmentOf(show()), segmentOf(ad(), 3'600'126'000),
      concat({segmentOf(show(), 162000), segmentOf(ad(), 3'600'144'000)}), segmentOf(show(), 198000)};
  ProgramUnifier unifier;
  ContinuousTimeline timeline;
  RewriterChain chain({&unifier, &timeline});
  const Bytes out = rewriteJoin(chain, files);
  EXPECT_EQ(counterBreaks(out), 0);
  for (std::size_t i = 0; i < out.size() / 188; ++i) {
    const std::uint16_t pid = pidOf(out, i);
    ASSERT_TRUE(pid != 0x200 && pid != 0x201 && pid != 0x1100) << "packet " << i;
  }
  // Each file's counters begin at 0: without the timeline after it, they break at each file.
  ProgramUnifier alone;
  EXPECT_GE(counterBreaks(rewriteJoin(alone, files)), 3);
}

TEST(ProgramUnifier, AForgottenFileLeavesNoTrace) {
  ProgramTables audioOnly = ad();
  audioOnly.pcrPid = 0x201;
  audioOnly.streams = {{0x0F, 0x201}};
  audioOnly.videoPid = 0;
  const Bytes first = segmentOf(show());
  const Bytes last = segmentOf(ad(), 3'600'144'000);
  for (const ProgramTables& forgotten : {ad(), audioOnly}) {
    ProgramUnifier expected;
    const Bytes without = rewriteJoin(expected, {first, last});
    ProgramUnifier unifier;
    unifier.resetTimelineState();
    Bytes a = first, b = segmentOf(forgotten, 3'600'126'000), c = last;
    unifier.beginFile("1.ts");
    unifier.correctBuffer(a, true, true);
    unifier.beginFile("2.ts");
    unifier.correctBuffer(b, true, true);
    unifier.forgetFile();
    unifier.beginFile("3.ts");
    unifier.correctBuffer(c, true, true);
    unifier.finishMerge();
    EXPECT_TRUE(concat({a, c}) == without);
    EXPECT_EQ(unifier.changes().size(), expected.changes().size());
  }
}

}  // namespace
}  // namespace tsmerge
