// The playlist reader over the shapes real writers leave (copied from their output, as noted per
// row), its file-name rule, keys and IVs, and its errors.

#include "playlist/playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsmerge {
namespace {

using namespace std::string_literals;

// Text that value_or puts where an optional name is empty, so every table below can compare names
// as plain strings, with this text meaning that nothing resolved.
const std::string kNone = "<none>";

// Each segment's resolved name in playlist order, with kNone for a URI that resolves to nothing,
// so a whole playlist's names compare in one EXPECT_EQ.
std::vector<std::string> fileNames(const Playlist& p) {
  std::vector<std::string> names;
  for (const PlaylistSegment& s : p.segments) names.push_back(s.fileName.value_or(kNone));
  return names;
}

// The discontinuity group of each segment in order; a group number grows only at a boundary that
// follows at least one segment.
std::vector<std::uint32_t> groups(const Playlist& p) {
  std::vector<std::uint32_t> g;
  for (const PlaylistSegment& s : p.segments) g.push_back(s.discontinuityGroup);
  return g;
}

// Indices of segments flagged with a boundary before them, unlike their groups: the CDN row flags
// segments 1 and 3 and gives {1, 3}, while its groups read {0, 1, 1, 2}.
std::vector<std::size_t> discontinuities(const Playlist& p) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    if (p.segments[i].discontinuity) at.push_back(i);
  }
  return at;
}

// Builds a 16-byte IV of zeros that ends with the given bytes in order, the shape a media sequence
// number takes: iv({40}) is fifteen zero bytes then 40. Expects at most 16 bytes.
PlaylistIv iv(std::initializer_list<std::uint8_t> lastBytes) {
  PlaylistIv v{};
  std::size_t at = 16 - lastBytes.size();
  for (std::uint8_t b : lastBytes) v[at++] = b;
  return v;
}

// playlistFileName drops any query or fragment, keeps only the last component after either slash
// kind, then decodes percent escapes of two hex digits. It refuses a name that is empty, "." or
// "..", or one that holds a separator or NUL once decoded, so a segment name cannot reach outside
// its folder.
TEST(PlaylistFileName, LastComponentOnlyAndNeverOutOfTheFolder) {
  const struct {
    std::string uri;
    std::string name;  // kNone: resolves to nothing
  } kCases[] = {
      {"seg-3.ts", "seg-3.ts"},
      {"sub/dir/seg.ts", "seg.ts"},
      {"/x/y.ts", "y.ts"},
      {"C:\\dl\\y.ts", "y.ts"},
      {"C:\\dl/mixed\\y.ts", "y.ts"},
      {"\\\\?\\C:\\dl\\long.ts", "long.ts"},  // Windows' long-path prefix holds no query
      {"\\\\server\\share\\unc.ts", "unc.ts"},
      {"file:///home/u/a.ts", "a.ts"},
      {"../../etc/passwd", "passwd"},
      {"https://cdn/x/seg-3.ts?tok=1", "seg-3.ts"},
      {"https://cdn/x/seg-3.ts?next=/a/b.ts", "seg-3.ts"},  // a "/" inside the query
      {"seg.ts#t=10", "seg.ts"},
      {"seg.ts?", "seg.ts"},
      {"seg%203.ts", "seg 3.ts"},
      {"%E7%89%87%E6%AE%B5.ts", "\xE7\x89\x87\xE6\xAE\xB5.ts"},  // UTF-8 of 片段
      {"100%.ts", "100%.ts"},  // a "%" without two hex digits stands for itself
      {"a%2.ts", "a%2.ts"},
      {"a%zz.ts", "a%zz.ts"},
      {"%41%62c.ts", "Abc.ts"},
      // Nothing: no name, the folder itself or its parent, or a separator or NUL once decoded.
      {"", kNone},
      {".", kNone},
      {"..", kNone},
      {"a/..", kNone},
      {"https://cdn/x/", kNone},
      {"C:\\dl\\", kNone},
      {"?tok=1", kNone},
      {"%2e%2e", kNone},
      {"%2E.", kNone},
      {"..%2f..%2fetc%2fpasswd", kNone},
      {"a%5cb.ts", kNone},
      {"a%2Fb.ts", kNone},
      {"a%00.ts", kNone},
      // Names Windows trims to "." or ".." (trailing dots and blanks).
      {"...", kNone},
      {". .", kNone},
      {"..%20", kNone},
      {"data:video/mp2t;base64,R0xHRw==", kNone},
  };
  // A refused URI returns an empty optional, which value_or turns into kNone to meet the table's
  // kNone; the trace names the failing URI.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(playlistFileName(c.uri).value_or(kNone), c.name);
  }
}

// What real writers leave: order, names, discontinuity groups, numbering, refusals.
TEST(PlaylistShapes, MediaPlaylists) {
  const struct {
    std::string label;
    std::string text;
    std::vector<std::string> names;
    std::vector<std::uint32_t> groups;
    std::vector<std::size_t> discontinuities;  // indices of segments with a boundary before
    std::uint64_t firstSequence;
    bool endList;
    std::optional<std::size_t> byteRangeLine;
    std::optional<std::size_t> fragmentedMp4Line;
  } kCases[] = {
      {"ffmpeg -f hls (ffmpeg 5.1)",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:1.600000,\nindex0.ts\n#EXTINF:1.600000,\nindex1.ts\n#EXTINF:1.600000,\n"
       "index2.ts\n#EXT-X-ENDLIST\n",
       {"index0.ts", "index1.ts", "index2.ts"}, {0, 0, 0}, {}, 0, true, {}, {}},
      {"ffmpeg -hls_flags discont_start: a boundary before the first segment opens no group",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:1.600000,\nindex0.ts\n#EXTINF:1.600000,\nindex1.ts\n"
       "#EXT-X-ENDLIST\n",
       {"index0.ts", "index1.ts"}, {0, 0}, {0}, 0, true, {}, {}},
      {"ffmpeg -hls_segment_filename with hash-like names",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:1.600000,\n9f86d081884c7d65-000.ts\n#EXTINF:1.600000,\n"
       "9f86d081884c7d65-001.ts\n#EXTINF:1.600000,\n9f86d081884c7d65-002.ts\n#EXT-X-ENDLIST\n",
       {"9f86d081884c7d65-000.ts", "9f86d081884c7d65-001.ts", "9f86d081884c7d65-002.ts"},
       {0, 0, 0}, {}, 0, true, {}, {}},
      {"GStreamer hlssink2 (1.22): a blank line, no line end after the last tag",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-TARGETDURATION:2\n\n"
       "#EXTINF:1.6200000047683716,\nsegment00000.ts\n#EXTINF:1.559999942779541,\n"
       "segment00001.ts\n#EXT-X-ENDLIST",
       {"segment00000.ts", "segment00001.ts"}, {0, 0}, {}, 0, true, {}, {}},
      {"a download tool's local playlist: absolute Windows paths, refetched seg-03 beside seg-3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:10.0,\n"
       "C:\\Users\\me\\Downloads\\show\\seg-3.ts\n#EXTINF:10.0,\n"
       "C:\\Users\\me\\Downloads\\show\\seg-03.ts\n#EXTINF:10.0,\n"
       "C:\\Users\\me\\Downloads\\show\\seg-4.ts\n",
       {"seg-3.ts", "seg-03.ts", "seg-4.ts"}, {0, 0, 0}, {}, 3, false, {}, {}},
      {"a download tool's local playlist: absolute POSIX paths and file: URLs",
       "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\n/home/me/dl/show/0001.ts\n#EXTINF:6,\n"
       "file:///home/me/dl/show/0002.ts\n#EXTINF:6,\n/home/me/dl/show/../../../etc/0003.ts\n"
       "#EXT-X-ENDLIST\n",
       {"0001.ts", "0002.ts", "0003.ts"}, {0, 0, 0}, {}, 0, true, {}, {}},
      {"a CDN playlist: absolute URLs, query strings, an ad in its own discontinuity group",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1520\n"
       "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T10:00:00.000Z\n#EXTINF:6.006,\n"
       "https://cdn.example/v/1520.ts?tok=abc&exp=1\n#EXT-X-DISCONTINUITY\n#EXTINF:5.0,\n"
       "https://ads.example/a/spot%201.ts?c=9#t=0\n#EXTINF:5.0,\n"
       "https://ads.example/a/spot%202.ts?c=9\n#EXT-X-DISCONTINUITY\n#EXTINF:6.006,\n"
       "https://cdn.example/v/1521.ts?tok=abc\n#EXT-X-ENDLIST\n",
       {"1520.ts", "spot 1.ts", "spot 2.ts", "1521.ts"}, {0, 1, 1, 2}, {1, 3}, 1520, true, {},
       {}},
      {"CRLF and a byte order mark, comments, unknown tags, blanks around lines",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n#EXTINF:4,first\r\nseg 1.ts\r\n\r\n"
       "# a comment\r\n#EXT-X-SOMETHING-NEW:X=1\r\n#EXTINF:4\r\n  seg 2.ts \t\r\n"
       "#EXT-X-ENDLIST\r\n",
       {"seg 1.ts", "seg 2.ts"}, {0, 0}, {}, 0, true, {}, {}},
      {"byte ranges: parts of one file",
       "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n"
       "#EXT-X-BYTERANGE:75232@0\nall.ts\n#EXTINF:4,\n#EXT-X-BYTERANGE:82112@75232\nall.ts\n"
       "#EXT-X-ENDLIST\n",
       {"all.ts", "all.ts"}, {0, 0}, {}, 0, true, 5, {}},
      {"fragmented MP4: an initialization section and .m4s segments",
       "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n#EXT-X-MAP:URI=\"init.mp4\"\n"
       "#EXTINF:4,\nseg1.m4s\n#EXT-X-ENDLIST\n",
       {"seg1.m4s"}, {0}, {}, 0, true, {}, 4},
      {"fragmented MP4 without #EXT-X-MAP, told by the names",
       "#EXTM3U\n#EXTINF:4,\nseg1.M4S\n", {"seg1.M4S"}, {0}, {}, 0, false, {}, 3},
      {"no segment yet", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n", {}, {}, {}, 0, false, {}, {}},
      {"a URI that names nothing, and one without #EXTINF",
       "#EXTM3U\n#EXTINF:2,\nhttps://cdn.example/v/\nplain.ts\n", {kNone, "plain.ts"}, {0, 0},
       {}, 0, false, {}, {}},
  };
  // Every row must parse. The assertion's message reads r.error only after ok() has failed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const PlaylistResult r = parsePlaylist(c.text);
    ASSERT_TRUE(r.ok()) << "line " << r.error->line << ": "
                        << playlistProblemReason(r.error->problem);
    const Playlist& p = r.playlist;
    // Every row is a media playlist, including the one with no segment yet.
    EXPECT_EQ(p.kind, PlaylistKind::Media);
    EXPECT_EQ(fileNames(p), c.names);
    EXPECT_EQ(groups(p), c.groups);
    EXPECT_EQ(discontinuities(p), c.discontinuities);
    // Numbering runs on from #EXT-X-MEDIA-SEQUENCE (0 when absent) across discontinuities, so the
    // CDN row gives 1520 to 1523. The byte-range flag is set on every segment exactly when the row
    // has a byte range line. No row has a key tag, so keyOf gives method None.
    for (std::size_t i = 0; i < p.segments.size(); ++i) {
      EXPECT_EQ(p.segments[i].mediaSequence, c.firstSequence + i) << "segment " << i;
      EXPECT_EQ(p.segments[i].byteRange, c.byteRangeLine.has_value()) << "segment " << i;
      EXPECT_EQ(p.keyOf(p.segments[i]).method, KeyMethod::None);
    }
    EXPECT_EQ(p.endList, c.endList);
    EXPECT_EQ(p.byteRangeLine, c.byteRangeLine);
    EXPECT_EQ(p.fragmentedMp4Line, c.fragmentedMp4Line);
  }
}

// The URI is kept as written, query included. Each segment records the line of its URI, and the
// duration comes from the number before the first comma, the title after it ignored; #EXTINF
// without a comma is accepted.
TEST(PlaylistShapes, UrisDurationsAndLinesAsWritten) {
  const PlaylistResult r = parsePlaylist(
      "#EXTM3U\r\n#EXTINF:6.006,Title, with comma\r\nhttps://cdn/v/1.ts?tok=a\r\n\r\n"
      "#EXTINF:5,\r\nb.ts\r\n#EXTINF:4.5\r\nc.ts\r\nd.ts\r\n");
  ASSERT_TRUE(r.ok());
  const auto& s = r.playlist.segments;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].uri, "https://cdn/v/1.ts?tok=a");
  EXPECT_EQ(s[0].line, 3u);
  EXPECT_EQ(s[1].line, 6u);
  // An exact comparison of doubles: the parser must give the nearest double to "6.006", as the
  // literal does.
  EXPECT_EQ(s[0].duration, 6.006);
  EXPECT_EQ(s[1].duration, 5.0);
  EXPECT_EQ(s[2].duration, 4.5);
  EXPECT_EQ(s[3].duration, std::nullopt);  // no #EXTINF of its own: the last one is not reused
}

// A #EXT-X-STREAM-INF takes the next line as its variant's URI. Only those tags add variants, so
// the I-frame tag adds none and the count is 2. Both names come out as index.m3u8: the last
// component is kept, and equal names stay side by side.
TEST(PlaylistShapes, MasterPlaylistListsItsVariants) {
  const PlaylistResult r = parsePlaylist(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
      "low/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
      "https://cdn.example/hi/index.m3u8?tok=1\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"low/iframes.m3u8\"\n");
  ASSERT_TRUE(r.ok());
  const Playlist& p = r.playlist;
  EXPECT_EQ(p.kind, PlaylistKind::Master);
  EXPECT_TRUE(p.segments.empty());
  ASSERT_EQ(p.variants.size(), 2u);
  EXPECT_EQ(p.variants[0].uri, "low/index.m3u8");
  EXPECT_EQ(p.variants[0].fileName, "index.m3u8");
  EXPECT_EQ(p.variants[0].bandwidth, 800000u);
  EXPECT_EQ(p.variants[0].resolution, "640x360");
  EXPECT_EQ(p.variants[0].line, 5u);
  EXPECT_EQ(p.variants[1].fileName, "index.m3u8");
  EXPECT_EQ(p.variants[1].bandwidth, 2800000u);
  EXPECT_EQ(p.variants[1].line, 7u);
}

TEST(PlaylistKeys, KeysChangeAlongThePlaylist) {
  const PlaylistResult r = parsePlaylist(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:40\n"
      "#EXTINF:4,\nclear.ts\n"
      // ffmpeg's -hls_key_info_file with an IV line writes it this way.
      "#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\",IV=0x00112233445566778899aabbccddeeff\n"
      "#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n"
      // Without IV: the media sequence number; blanks after commas, a short IV elsewhere.
      "#EXT-X-KEY:METHOD=AES-128, URI=\"https://k.example/key2?x=1,2\"\n#EXTINF:4,\nc.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k%203\",IV=0X1f\n#EXTINF:4,\nd.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\ne.ts\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
      "#EXTINF:4,\nf.ts\n"
      // Two key systems for the same segment: the key file ("identity") is the usable one,
      // whichever comes first.
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k4\",KEYFORMAT=\"identity\"\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://y\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
      "#EXTINF:4,\ng.ts\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://z\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k5\"\n#EXTINF:4,\nh.ts\n"
      "#EXT-X-KEY:METHOD=AES-256,URI=\"k6\"\n#EXTINF:4,\ni.ts\n");
  // r.error is read in the message only when parsing failed.
  ASSERT_TRUE(r.ok()) << "line " << r.error->line;
  const Playlist& p = r.playlist;
  const PlaylistIv kFfmpegIv = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // tagHasIv tells whether the tag itself wrote an IV; iv is what segmentIv yields, whichever its
  // source. A short IV such as 0X1f is padded with zeros on the left.
  const struct {
    std::string segment;
    KeyMethod method;
    std::string methodText;
    std::string keyFile;  // kNone: no key file
    PlaylistIv iv;        // the one to decrypt with
    bool tagHasIv;
  } kCases[] = {
      {"clear.ts", KeyMethod::None, "", kNone, iv({40}), false},
      {"a.ts", KeyMethod::Aes128, "AES-128", "enc.key", kFfmpegIv, true},
      {"b.ts", KeyMethod::Aes128, "AES-128", "enc.key", kFfmpegIv, true},
      {"c.ts", KeyMethod::Aes128, "AES-128", "key2", iv({43}), false},
      {"d.ts", KeyMethod::Aes128, "AES-128", "k 3", iv({0x1f}), true},
      {"e.ts", KeyMethod::None, "NONE", kNone, iv({45}), false},
      {"f.ts", KeyMethod::SampleAes, "SAMPLE-AES", "x", iv({46}), false},
      {"g.ts", KeyMethod::Aes128, "AES-128", "k4", iv({47}), false},
      {"h.ts", KeyMethod::Aes128, "AES-128", "k5", iv({48}), false},
      {"i.ts", KeyMethod::Other, "AES-256", "k6", iv({49}), false},
  };
  // The count is asserted first, so kCases[i] below stays within the table.
  ASSERT_EQ(p.segments.size(), std::size(kCases));
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.segment);
    const PlaylistSegment& s = p.segments[i];
    EXPECT_EQ(s.fileName, c.segment);
    const SegmentKey& key = p.keyOf(s);
    EXPECT_EQ(key.method, c.method);
    EXPECT_EQ(key.methodText, c.methodText);
    EXPECT_EQ(key.fileName.value_or(kNone), c.keyFile);
    EXPECT_EQ(key.iv.has_value(), c.tagHasIv);
    EXPECT_EQ(segmentIv(p, s), c.iv);
  }
  // A quoted value may hold commas: c.ts's key URI keeps ",2" and its query, while its file name
  // is "key2".
  EXPECT_EQ(p.keyOf(p.segments[3]).uri, "https://k.example/key2?x=1,2");
  EXPECT_EQ(p.keyOf(p.segments[1]).line, 5u);
}

// The 64-bit sequence number fills the IV's last eight bytes, most significant first. 2^64 - 2
// gives seven 0xff bytes then 0xfe, after eight zero bytes.
TEST(PlaylistKeys, SequenceNumberIvIsBigEndian) {
  const PlaylistResult r = parsePlaylist(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551614\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(segmentIv(r.playlist, r.playlist.segments[0]),
            iv({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}));
}

TEST(PlaylistErrors, LineAndReason) {
  const struct {
    std::string label;
    std::string text;
    std::size_t line;
    PlaylistProblem problem;
  } kCases[] = {
      {"empty file", "", 1, PlaylistProblem::NotAPlaylist},
      {"only blank lines", "\n\n  \n", 3, PlaylistProblem::NotAPlaylist},
      {"an HTML page saved as index.m3u8",
       "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title></head></html>\n", 1,
       PlaylistProblem::NotAPlaylist},
      {"header after blank lines, then junk", "\n\r\n<html>\n", 3, PlaylistProblem::NotAPlaylist},
      {"a transport stream", "\x47\x40\x00\x10\x00\x00\xb0\x0d"s, 1,
       PlaylistProblem::NotAPlaylist},
      {"#EXTM3U only later", "#EXTINF:1,\n#EXTM3U\n", 1, PlaylistProblem::NotAPlaylist},
      {"#EXTM3U8 is another word", "#EXTM3U8\n", 1, PlaylistProblem::NotAPlaylist},
      {"CRLF and BOM count lines alike", "\xEF\xBB\xBF#EXTM3U\r\n\r\n#EXTINF:x,\r\na.ts\r\n", 3,
       PlaylistProblem::BadDuration},
      {"duration missing", "#EXTM3U\n#EXTINF:,\na.ts\n", 2, PlaylistProblem::BadDuration},
      {"negative duration", "#EXTM3U\n#EXTINF:-1,live\na.ts\n", 2, PlaylistProblem::BadDuration},
      {"duration not a number", "#EXTM3U\n#EXTINF:ten,\na.ts\n", 2, PlaylistProblem::BadDuration},
      {"media sequence not a number", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-3\n", 2,
       PlaylistProblem::BadMediaSequence},
      {"media sequence past 2^64 - 1", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n",
       2, PlaylistProblem::BadMediaSequence},
      {"media sequence after a segment", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:5\n",
       4, PlaylistProblem::LateMediaSequence},
      {"key without method", "#EXTM3U\n#EXT-X-KEY:URI=\"k\"\n", 2,
       PlaylistProblem::KeyWithoutMethod},
      {"AES-128 without URI", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,IV=0x01\n", 2,
       PlaylistProblem::KeyWithoutUri},
      {"IV without 0x", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0123\n", 2,
       PlaylistProblem::BadIv},
      {"IV not hex", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0g\n", 2,
       PlaylistProblem::BadIv},
      {"IV of 33 digits",
       "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x000000000000000000000000000000001\n", 2,
       PlaylistProblem::BadIv},
      {"unclosed quote", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k,IV=0x1\n", 2,
       PlaylistProblem::BadAttributes},
      {"attribute without value", "#EXTM3U\n\n#EXT-X-KEY:METHOD,URI=\"k\"\n", 3,
       PlaylistProblem::BadAttributes},
      {"text after a quoted value", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"x\n", 2,
       PlaylistProblem::BadAttributes},
      {"variant followed by another variant",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nb.m3u8\n", 3,
       PlaylistProblem::VariantWithoutUri},
      {"variant at the end", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", 2,
       PlaylistProblem::VariantWithoutUri},
      {"segment, then a variant",
       "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", 4,
       PlaylistProblem::MixedKinds},
      {"variant, then a segment URI",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\nseg.ts\n", 4,
       PlaylistProblem::MixedKinds},
      {"master with a key tag", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO\n#EXT-X-KEY:METHOD=NONE\n", 3,
       PlaylistProblem::MixedKinds},
  };
  // A failed parse leaves no segments behind, so nothing is kept from the part that came before
  // the error.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const PlaylistResult r = parsePlaylist(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_EQ(r.error->problem, c.problem) << playlistProblemReason(r.error->problem);
    EXPECT_TRUE(r.playlist.segments.empty());
  }
}

// A long recording: 100,000 segments, a key change every 1,000 and an ad break every 10,000.
TEST(PlaylistScale, HundredThousandSegments) {
  // 100 key tags, written at i = 0, 1000, ..., 99000, and boundaries before segments 10000, 20000,
  // ..., 90000, which make groups 0 to 9.
  constexpr std::size_t kSegments = 100000;
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:500\n";
  for (std::size_t i = 0; i < kSegments; ++i) {
    if (i % 1000 == 0) {
      text += "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example/key" + std::to_string(i / 1000) +
              "\"\n";
    }
    if (i > 0 && i % 10000 == 0) text += "#EXT-X-DISCONTINUITY\n";
    text += "#EXTINF:4.000,\nhttps://cdn.example/v/seg-" + std::to_string(i) + ".ts?tok=x\n";
  }
  text += "#EXT-X-ENDLIST\n";

  const PlaylistResult r = parsePlaylist(text);
  ASSERT_TRUE(r.ok());
  const Playlist& p = r.playlist;
  ASSERT_EQ(p.segments.size(), kSegments);
  // 101 entries for the 100 tags written: the parser keeps one key entry beyond those the tags
  // give.
  EXPECT_EQ(p.keys.size(), kSegments / 1000 + 1);
  // The samples sit on both sides of the first boundary and at the end: 9999 is in group 0 with
  // key9, 10000 in group 1 with key10, and 99999 in group 9 with key99 and sequence 100499.
  for (std::size_t i : {std::size_t{0}, std::size_t{9999}, std::size_t{10000}, kSegments - 1}) {
    SCOPED_TRACE(i);
    const PlaylistSegment& s = p.segments[i];
    EXPECT_EQ(s.fileName, "seg-" + std::to_string(i) + ".ts");
    EXPECT_EQ(s.mediaSequence, 500 + i);
    EXPECT_EQ(s.discontinuityGroup, i / 10000);
    EXPECT_EQ(p.keyOf(s).fileName, "key" + std::to_string(i / 1000));
  }
  EXPECT_TRUE(p.endList);
}

}  // namespace
}  // namespace tsmerge
