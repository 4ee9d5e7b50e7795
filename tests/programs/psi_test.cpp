// PSI sections: CRC_32, the PAT and PMT readers and writers against sections ffmpeg wrote, and
// the section collector over packets cut the ways muxers cut them.
#include "ts/psi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "support/test_files.h"
#include "support/ts_stream.h"

namespace tsmerge {
namespace {

using testing::Bytes;

// Turns each pair of hex digits into one byte, so "00b0" gives {0x00, 0xB0}; a lone final digit is
// dropped, because the loop needs two characters left.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Reads the last four bytes as a big-endian number, which is where a section keeps its CRC_32; the
// section must hold at least four bytes.
std::uint32_t crcField(const Bytes& section) {
  const std::size_t at = section.size() - 4;
  return std::uint32_t{section[at]} << 24 | std::uint32_t{section[at + 1]} << 16 |
         std::uint32_t{section[at + 2]} << 8 | section[at + 3];
}

// Sections ffmpeg 5.1 wrote (-fflags +bitexact), copied out of its packets: the PAT and PMT of
// a show (-mpegts_service_id 1) and of an advertisement (-mpegts_service_id 2
// -mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200), a PAT of two programs
// (-mpegts_transport_stream_id 0x2A -program program_num=3:... -program program_num=7:...), the
// first of their PMTs (MP2 audio with language eng), and two SDTs.
constexpr std::string_view kShowPat = "00b00d0001c100000001f0002ab104b2";
constexpr std::string_view kAdPat = "00b00d0001c100000002f100fac130e7";
constexpr std::string_view kShowPmt = "02b0170001c10000e100f0001be100f0000fe101f0002f44b99b";
constexpr std::string_view kAdPmt = "02b0170002c10000e200f0001be200f0000fe201f0001282dc83";
constexpr std::string_view kTwoProgramPat = "00b011002ac100000003f0000007f00171e6e90e";
constexpr std::string_view kLanguagePmt =
    "02b01d0003c10000e100f0001be100f00003e101f0060a04656e6700180ff777";
// The two SDTs are used only in the CRC test below; no reader here parses them.
constexpr std::string_view kSdt =
    "42f0250001c10000ff01ff0001fc80144812010646466d70656709536572766963653031777c43ca";
constexpr std::string_view kTwoServiceSdt =
    "42f03e002ac10000ff01ff0003fc80144812010646466d706567095365727669636530310007fc801448120106"
    "46466d7065670953657276696365303216406148";

TEST(SectionCrc32, GivesTheCrcsFfmpegWrote) {
  // Every section is checked two ways: its body must hash to the stored field, and the whole
  // section including the field must hash to zero.
  for (std::string_view hex : {kShowPat, kAdPat, kShowPmt, kAdPmt, kTwoProgramPat, kLanguagePmt,
                               kSdt, kTwoServiceSdt}) {
    SCOPED_TRACE(hex);
    const Bytes section = fromHex(hex);
    EXPECT_EQ(sectionCrc32(std::span(section).first(section.size() - 4)), crcField(section));
    EXPECT_EQ(sectionCrc32(section), 0u);  // a whole section checks to zero
  }
}

TEST(SectionCrc32, AgreesWithABitwiseCrcAndTheCatalogueCheckValue) {
  // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7 in the CRC catalogues.
  const std::string_view check = "123456789";
  const Bytes checkBytes(check.begin(), check.end());
  EXPECT_EQ(sectionCrc32(checkBytes), 0x0376E6E7u);
  // A fixed seed makes any failing round repeat; sizes run from 0 to 1099, so the empty input and
  // inputs longer than any section are both compared against the bitwise reference.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(static_cast<std::size_t>(random() % 1100));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    ASSERT_EQ(sectionCrc32(bytes), testing::crc32Bitwise(bytes)) << "round " << round;
  }
}

// Each section is read, its fields are checked against what the ffmpeg options asked for, and it
// is then encoded again and must come back identical, CRC included.
TEST(ProgramAssociation, ReadsAndRewritesWhatFfmpegWrote) {
  using P = ProgramAssociation::Program;
  const struct {
    std::string_view hex;
    std::uint16_t transportStreamId;
    std::vector<P> programs;
  } kCases[] = {
      {kShowPat, 1, {{1, 0x1000}}},
      {kAdPat, 1, {{2, 0x1100}}},
      {kTwoProgramPat, 0x2A, {{3, 0x1000}, {7, 0x1001}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    const Bytes section = fromHex(c.hex);
    const std::optional<ProgramAssociation> pat = readProgramAssociation(section);
    ASSERT_TRUE(pat);
    EXPECT_EQ(pat->transportStreamId, c.transportStreamId);
    EXPECT_EQ(pat->versionNumber, 0);
    EXPECT_TRUE(pat->currentNextIndicator);
    EXPECT_EQ(pat->programs, c.programs);
    // In these cases no program is numbered 0, so the first program read is also the first in the
    // list.
    EXPECT_EQ(*pat->firstProgram(), c.programs.front());
    EXPECT_EQ(encodeSection(*pat), section);
  }
}

// Same round trip as for the PAT; the third case also checks that an ES_info descriptor is kept as
// raw bytes, tag and length included.
TEST(ProgramMap, ReadsAndRewritesWhatFfmpegWrote) {
  using E = ProgramMap::ElementaryStream;
  const struct {
    std::string_view hex;
    std::uint16_t programNumber;
    std::uint16_t pcrPid;
    std::vector<E> streams;
  } kCases[] = {
      {kShowPmt, 1, 0x100, {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}}},
      {kAdPmt, 2, 0x200, {{0x1B, 0x200, {}}, {0x0F, 0x201, {}}}},
      // ISO_639_language_descriptor (tag 0x0A): "eng", audio_type 0.
      {kLanguagePmt, 3, 0x100, {{0x1B, 0x100, {}}, {0x03, 0x101, {0x0A, 4, 'e', 'n', 'g', 0}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    const Bytes section = fromHex(c.hex);
    const std::optional<ProgramMap> pmt = readProgramMap(section);
    ASSERT_TRUE(pmt);
    EXPECT_EQ(pmt->programNumber, c.programNumber);
    EXPECT_EQ(pmt->pcrPid, c.pcrPid);
    EXPECT_TRUE(pmt->programInfo.empty());
    EXPECT_EQ(pmt->streams, c.streams);
    EXPECT_EQ(encodeSection(*pmt), section);
  }
}

// Odd values are used on purpose: version 31 is the largest five-bit version, and the PIDs sit
// near the 13-bit top, so a field spilling into its neighbour's bits would show.
TEST(ProgramMap, WritesWhatTheTestBuilderWrites) {
  // Two independent writers of the same fields, the test builder's with its own bitwise CRC.
  ProgramMap pmt;
  pmt.programNumber = 0x1234;
  pmt.versionNumber = 31;
  pmt.pcrPid = 0x1FFE;
  pmt.programInfo = {0x05, 4, 'H', 'D', 'M', 'V'};
  pmt.streams = {{0x24, 0x1FFD, {}}, {0x06, 0x0042, {0x6A, 1, 0x00}}};
  EXPECT_EQ(encodeSection(pmt),
            testing::pmtSection(0x1234, 31, 0x1FFE, {{0x24, 0x1FFD}, {0x06, 0x42, {0x6A, 1, 0}}},
                                {0x05, 4, 'H', 'D', 'M', 'V'}));
  ProgramAssociation pat;
  pat.transportStreamId = 0xBEEF;
  pat.versionNumber = 17;
  pat.programs = {{0, 0x0010}, {9, 0x0ABC}};
  // A PAT may list program 0 with its network PID, and the encoder must write it like any other
  // entry.
  EXPECT_EQ(encodeSection(pat), testing::patSection(0xBEEF, 17, {{0, 0x10}, {9, 0xABC}}));
  EXPECT_EQ(pat.firstProgram()->programNumber, 9);  // program 0 is the network, not a program
}

// A section with its CRC_32 made right again after a change, so that only the change is wrong.
Bytes withCrc(Bytes section) {
  // Drops the old CRC_32 and appends a fresh one, most significant byte first, which is the order
  // crcField reads it back in. The section must hold at least four bytes.
  section.erase(section.end() - 4, section.end());
  const std::uint32_t crc = testing::crc32Bitwise(section);
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<std::uint8_t>(crc >> shift));
  return section;
}

// Each bad section is wrong in only one way, so a rejection can come from just the check named in
// the case.
TEST(ProgramSections, RejectsWhatIsNotAWholeSection) {
  const Bytes pat = fromHex(kShowPat);
  const Bytes pmt = fromHex(kLanguagePmt);
  Bytes flipped = pat;
  // The CRC is left as it was, so only the CRC_32 check can catch this flipped bit.
  flipped[9] ^= 0x01;
  Bytes noSyntax = pat;
  noSyntax[1] &= 0x7F;
  Bytes longer = pat;
  longer.push_back(0xFF);
  Bytes esInfoOverrun = pmt;
  esInfoOverrun[20] = 0x07;  // ES_info_length 7 of the 6 bytes there are
  // The loop length is not a multiple of the 4 bytes each program entry takes, so the reader must
  // refuse it rather than read a partial entry.
  Bytes oddPat = withCrc(fromHex("00b00e0001c100000001f000ff00000000"));  // 5 bytes of loop
  const struct {
    const char* name;
    Bytes section;
    bool pmt;
  } kCases[] = {
      {"a bit flipped: CRC_32 fails", flipped, false},
      {"section_syntax_indicator 0", withCrc(noSyntax), false},
      {"a byte past section_length", longer, false},
      {"cut short", Bytes(pat.begin(), pat.end() - 1), false},
      {"a PMT read as a PAT", pmt, false},
      {"a PAT read as a PMT", pat, true},
      {"ES_info_length past the section", withCrc(esInfoOverrun), true},
      {"a program loop of 5 bytes", oddPat, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.pmt) {
      EXPECT_FALSE(readProgramMap(c.section));
    } else {
      EXPECT_FALSE(readProgramAssociation(c.section));
    }
  }
  // Shows that re-signing a good section leaves it readable, so the withCrc cases above fail only
  // because of their own change.
  EXPECT_TRUE(readProgramMap(withCrc(pmt)));  // withCrc itself spoils nothing
}

// A packet of PID 0x1000 with payload only, the given counter and payload, stuffed with 0xFF.
Bytes psiPacket(bool pusi, unsigned cc, const Bytes& payload) {
  // resize both stuffs a short payload and cuts one that is too long; the slices below are sized
  // to fill the packet exactly.
  Bytes p = testing::packetHeader(0x1000, pusi, testing::Afc::PayloadOnly, cc);
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(testing::kPacket, 0xFF);
  return p;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The end is clamped to the size, so a slice ending at 999 simply means "to the end".
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

// Feeds the packets of PID 0x1000 in buffer to a collector; returns the sections found.
std::vector<SectionCollector::Section> collect(Bytes& buffer) {
  // Each call uses a fresh collector, so no state carries from one test case to the next. The
  // offsets passed in are byte positions in buffer, so the extents returned index straight into
  // it; any partial packet at the tail is ignored.
  SectionCollector collector;
  std::vector<SectionCollector::Section> done;
  for (std::size_t at = 0; at + 188 <= buffer.size(); at += 188) {
    const PacketView packet(std::span<std::uint8_t>(buffer).subspan(at, 188));
    if (packet.pid() == 0x1000) collector.feed(packet, at, done);
  }
  return done;
}

TEST(SectionCollector, GathersSectionsAsMuxersCutThem) {
  const Bytes a = fromHex(kLanguagePmt);  // 32 bytes
  const Bytes b = fromHex(kShowPmt);      // 26 bytes
  // A section of 400 bytes: over three packets.
  std::vector<testing::TableStream> many;
  // Forty streams, each with a 6-byte language descriptor, push the section past what one packet
  // can carry; the ASSERT below pins its size at 456 bytes.
  for (std::uint16_t i = 0; i < 40; ++i) many.push_back({0x0F, static_cast<std::uint16_t>(0x200 + i), {0x0A, 4, 'e', 'n', 'g', 0}});
  const Bytes big = testing::pmtSection(1, 0, 0x200, many);
  // 456 bytes split as 183 after the pointer_field in the first packet, then 184 (183 to 367),
  // then the last 89, so the section spans three packets.
  ASSERT_EQ(big.size(), 456u);
  // A section header whose length is over the limit; b follows in the same packet.
  const Bytes tooLong = {0x02, 0xB3, 0xFE};  // section_length 1022
  const struct {
    const char* name;
    Bytes packets;
    std::vector<Bytes> sections;
  } kCases[] = {
      {"one section in one packet", psiPacket(true, 0, concat({{0x00}, a})), {a}},
      {"a section over three packets",
       concat({psiPacket(true, 0, concat({{0x00}, slice(big, 0, 183)})),
               psiPacket(false, 1, slice(big, 183, 367)), psiPacket(false, 2, slice(big, 367, 999))}),
       {big}},
      {"pointer_field passes over the end of a section begun before",
       psiPacket(true, 5, concat({{0x03, 0xAA, 0xBB, 0xCC}, a})), {a}},
      {"two sections in one packet", psiPacket(true, 0, concat({{0x00}, a, b})), {a, b}},
      {"a section that ends where the next packet's pointer_field says",
       concat({psiPacket(true, 0, concat({{0x00}, a, slice(big, 0, 151)})),
               psiPacket(false, 1, slice(big, 151, 335)),
               psiPacket(true, 2, concat({{static_cast<std::uint8_t>(big.size() - 335)},
                                          slice(big, 335, 999), b}))}),
       {a, big, b}},
      {"a lost packet drops the section in progress",
       concat({psiPacket(true, 0, concat({{0x00}, slice(big, 0, 183)})),
               psiPacket(false, 2, slice(big, 183, 367)), psiPacket(true, 3, concat({{0x00}, b}))}),
       {b}},
      {"a repeated packet is passed over",
       concat({psiPacket(true, 0, concat({{0x00}, slice(big, 0, 183)})),
               psiPacket(true, 0, concat({{0x00}, slice(big, 0, 183)})),
               psiPacket(false, 1, slice(big, 183, 367)), psiPacket(false, 2, slice(big, 367, 999))}),
       {big}},
      {"a counter repeated by another packet is a break, not a duplicate",
       concat({psiPacket(true, 0, concat({{0x00}, a})), psiPacket(true, 0, concat({{0x00}, b}))}),
       {a, b}},
      {"0xFF where a table_id would be is stuffing",
       psiPacket(true, 0, concat({{0x00}, a, {0xFF}, b})), {a}},
      {"section_length over 1021 is no section",
       concat({psiPacket(true, 0, concat({{0x00}, tooLong, b})), psiPacket(true, 1, concat({{0x00}, b}))}),
       {b}},
      {"a section still open at the end is not handed out",
       psiPacket(true, 0, concat({{0x00}, a, slice(big, 0, 151)})), {a}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy per case: the extents are checked against this very buffer, and collect takes it by
    // non-const reference.
    Bytes buffer = c.packets;
    const std::vector<SectionCollector::Section> found = collect(buffer);
    // The found sections must match the expected ones in order as well as in count; sections that
    // were dropped, stuffed or left open simply do not appear.
    ASSERT_EQ(found.size(), c.sections.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].bytes, c.sections[i]) << "section " << i;
      // The extents say where the bytes lie: written over, they read back.
      Bytes gathered;
      // Reading the bytes back from the extents proves that the section can be rewritten in place
      // without touching the packet headers that lie between its pieces.
      for (const SectionCollector::Extent& e : found[i].extents) {
        gathered.insert(gathered.end(), buffer.begin() + static_cast<std::ptrdiff_t>(e.at),
                        buffer.begin() + static_cast<std::ptrdiff_t>(e.at + e.bytes));
      }
      EXPECT_EQ(gathered, c.sections[i]) << "section " << i;
    }
  }
}

TEST(SectionCollector, SectionWrittenOverItsExtentsStaysInItsPackets) {
  std::vector<testing::TableStream> many;
  for (std::uint16_t i = 0; i < 40; ++i) many.push_back({0x0F, static_cast<std::uint16_t>(0x200 + i), {0x0A, 4, 'e', 'n', 'g', 0}});
  const Bytes big = testing::pmtSection(1, 0, 0x200, many);
  unsigned cc = 0;
  Bytes buffer;
  // sectionPackets advances cc as it cuts the section; a packet of PID 0x100 after each one checks
  // that extents skip over other PIDs.
  for (const Bytes& p : testing::sectionPackets(0x1000, big, cc)) {
    buffer.insert(buffer.end(), p.begin(), p.end());
    // A packet of another PID between the section's packets.
    const Bytes other = testing::packet(0x100, false, 0, nullptr, {});
    buffer.insert(buffer.end(), other.begin(), other.end());
  }
  const Bytes before = buffer;
  std::vector<SectionCollector::Section> found = collect(buffer);
  ASSERT_EQ(found.size(), 1u);
  std::optional<ProgramMap> pmt = readProgramMap(found[0].bytes);
  ASSERT_TRUE(pmt);
  // Every field changed keeps its width: version 9 fits in five bits, and the PIDs 0x300 to 0x327
  // fit in 13. The new encoding therefore has the same length as the section it overwrites.
  pmt->versionNumber = 9;
  for (auto& es : pmt->streams) es.elementaryPid = static_cast<std::uint16_t>(es.elementaryPid + 0x100);
  // The new section, with a new CRC_32, is written over the old section's bytes, spread across the
  // extents the first collect found.
  writeSection(buffer, found[0].extents, encodeSection(*pmt));
  found = collect(buffer);
  ASSERT_EQ(found.size(), 1u);
  // Collecting again from the rewritten buffer must give back exactly the changed table.
  EXPECT_EQ(readProgramMap(found[0].bytes), pmt);
  // Nothing outside the section's bytes moved: headers, the other PID, the stuffing.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] == before[i]) continue;
    ++differing;
    const bool inSection = std::any_of(found[0].extents.begin(), found[0].extents.end(),
                                       [&](const auto& e) { return i >= e.at && i < e.at + e.bytes; });
    EXPECT_TRUE(inSection) << "byte " << i;
  }
  // Each of the 40 PIDs goes from 0x2xx to 0x3xx, which changes at least the byte holding its high
  // bits. That makes at least 40 differing bytes, all required to lie inside the section.
  EXPECT_GT(differing, 40u);
}

// ffmpeg writes a PMT of 21 streams with language descriptors over two packets; the collector
// and the reader find the streams ffprobe lists.
TEST(SectionCollector, ReadsAPmtFfmpegSpreadOverTwoPackets) {
  // The test is skipped rather than failed when either tool is missing from PATH.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
      std::system("ffprobe -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  testing::TempDir temp("tsmerge-psi");
  const std::string file = temp / "many.ts";
  std::string maps = "-map 0:v", languages;
  for (int i = 0; i < 20; ++i) {
    maps += " -map 1:a";
    // Languages run l00 to l19: the "l0" prefix pads the first ten to three characters, matching
    // the "l%02d" format used below.
    const std::string language = (i < 10 ? "l0" : "l") + std::to_string(i);
    languages += " -metadata:s:a:" + std::to_string(i) + " language=" + language;
  }
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x36:rate=25:duration=0.2 "
      "-f lavfi -i sine=sample_rate=48000:duration=0.2 " + maps +
      " -c:v libx264 -preset ultrafast -c:a mp2" + languages +
      " -fflags +bitexact -flags +bitexact '" + file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string raw = testing::readFile(file);
  Bytes bytes(raw.begin(), raw.end());
  SectionCollector collector;
  std::vector<SectionCollector::Section> done;
  std::optional<ProgramMap> pmt;
  std::size_t packetsOfPmt = 0;
  // The scan stops at the first PMT collected, so packetsOfPmt counts only the PID 0x1000 packets
  // needed to complete it, which should be two.
  for (std::size_t at = 0; at + 188 <= bytes.size() && !pmt; at += 188) {
    const PacketView packet(std::span<std::uint8_t>(bytes).subspan(at, 188));
    if (packet.pid() != 0x1000) continue;
    ++packetsOfPmt;
    collector.feed(packet, at, done);
    if (!done.empty()) pmt = readProgramMap(done.front().bytes);
  }
  ASSERT_TRUE(pmt);
  EXPECT_EQ(packetsOfPmt, 2u);
  ASSERT_EQ(pmt->streams.size(), 21u);
  EXPECT_EQ(pmt->streams[0].streamType, 0x1B);
  for (std::size_t i = 1; i < pmt->streams.size(); ++i) {
    const std::vector<Descriptor> d = readDescriptors(pmt->streams[i].esInfo);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].descriptorTag, 0x0A);
    char expected[8];
    // Stream 0 is the video, so audio stream i carries language number i - 1.
    std::snprintf(expected, sizeof expected, "l%02d", static_cast<int>(i - 1) % 100);
    EXPECT_EQ(std::string(d[0].data.begin(), d[0].data.begin() + 3), expected);
  }
  // ffprobe's ids of the streams, in its order, are the elementary_PIDs (then comes a blank
  // line and the program's own list).
  FILE* pipe = ::popen(("ffprobe -v error -show_entries stream=id -of csv=p=0 '" + file + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::uint16_t> ids;
  char line[64];
  // With base 16, stoi accepts the "0x" prefix ffprobe prints. The loop stops at the first line
  // not starting with '0', which is the blank line before the program's own list.
  while (std::fgets(line, sizeof line, pipe) != nullptr && line[0] == '0') {
    ids.push_back(static_cast<std::uint16_t>(std::stoi(line, nullptr, 16)));
  }
  ::pclose(pipe);
  std::vector<std::uint16_t> pids;
  for (const auto& es : pmt->streams) pids.push_back(es.elementaryPid);
  // The PIDs are compared in order, so the reader must keep the streams in the order the PMT lists
  // them.
  EXPECT_EQ(pids, ids);
}

}  // namespace
}  // namespace tsmerge
