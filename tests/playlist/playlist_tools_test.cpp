// Playlists and encrypted segments made for real: ffmpeg's HLS muxer (with and without
// -hls_key_info_file), GStreamer's hlssink2, and segments encrypted by `openssl enc` under a CDN
// style playlist. Each playlist is read, its names resolved in its folder, and every encrypted
// segment decrypted through the platform's library back to the plain segment, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "playlist/playlist.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::size_t kReadPiece = 188 * 7;  // many pieces per segment

// The playlist's IV goes to the decryptor as it is.
static_assert(std::is_same_v<PlaylistIv, AesBlock>);

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool run(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string hex(const AesBlock& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

AesBlock keyFromFile(const fs::path& file) {
  const std::string bytes = readFile(file);
  AesBlock key{};
  EXPECT_EQ(bytes.size(), key.size()) << file;
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

// Decrypts a file as a reader would: each piece read into the room the decryptor gives in one
// buffer, its plaintext taken from the buffer's front.
std::string decryptFile(const fs::path& file, const AesBlock& key, const AesBlock& iv,
                        std::optional<CipherProblem>& problem) {
  const std::string ciphertext = readFile(file);
  SegmentDecryptor decryptor(makeAes128CbcDecryptor(key, iv));
  std::vector<std::uint8_t> buffer(kReadPiece);
  std::string plaintext;
  for (std::size_t at = 0;;) {
    const std::span<std::uint8_t> room = decryptor.nextRoom(buffer);
    const std::size_t n = std::min(room.size(), ciphertext.size() - at);
    std::copy_n(ciphertext.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
    at += n;
    const CipherResult r = at == ciphertext.size() ? decryptor.finish(buffer, n)
                                                   : decryptor.update(buffer, n);
    if (!r.ok()) {
      problem = r.problem;
      return {};
    }
    plaintext.append(r.plaintext.begin(), r.plaintext.end());
    if (at == ciphertext.size()) return plaintext;
  }
}

PlaylistResult readPlaylist(const fs::path& file) { return parsePlaylist(readFile(file)); }

class PlaylistTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    // Three of the bundled segments back to back: about five seconds of H.264 and AAC.
    std::string input;
    for (int i = 1; i <= 3; ++i) {
      input += readFile(fs::path(TSMERGE_SAMPLES_DIR) / (std::to_string(i) + ".ts"));
    }
    writeFile(dir_ / "input.ts", input);
  }

  // ffmpeg's HLS muxer over the input into folder/index.m3u8, copying the streams.
  bool ffmpegHls(const fs::path& folder, const std::string& options) {
    fs::create_directories(folder);
    return run("ffmpeg -v error -y -i " + quoted(dir_ / "input.ts") +
               " -c copy -f hls -hls_time 1 -hls_list_size 0 " + options + " " +
               quoted(folder / "index.m3u8"));
  }

  TempDir dir_{"tsmerge-playlist"};
};

TEST_F(PlaylistTools, FfmpegEncryptedSegmentsDecryptToThePlainOnes) {
  const AesBlock key = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                        0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  const AesBlock keyInfoIv = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  writeFile(dir_ / "enc.key", std::string(key.begin(), key.end()));
  const struct {
    std::string label;
    std::string ivLine;   // third line of the key info file, or none
    std::string options;  // more ffmpeg options, the same for the plain run
    std::string namePrefix;
    std::uint64_t firstSequence;
    bool discontinuityFirst;
  } kCases[] = {
      {"-hls_key_info_file with an IV", hex(keyInfoIv), "", "index", 0, false},
      // ffmpeg then encrypts with the first media sequence number and writes it as the IV.
      {"-hls_key_info_file without an IV, -start_number 7", "", "-start_number 7", "index", 7,
       false},
      {"-hls_flags discont_start, hash-like -hls_segment_filename", "",
       "-hls_flags discont_start -hls_segment_filename %DIR%/9f86d081884c7d65-%d.ts",
       "9f86d081884c7d65-", 0, true},
  };
  int caseNumber = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const fs::path plain = dir_.path() / ("plain" + std::to_string(caseNumber));
    const fs::path keyed = dir_.path() / ("keyed" + std::to_string(caseNumber));
    ++caseNumber;
    const auto options = [&](const fs::path& folder) {
      std::string o = c.options;
      if (const auto at = o.find("%DIR%"); at != std::string::npos) o.replace(at, 5, folder.string());
      return o;
    };
    writeFile(dir_ / "keyinfo", "enc.key\n" + (dir_ / "enc.key") + "\n" +
                                    (c.ivLine.empty() ? "" : c.ivLine + "\n"));
    ASSERT_TRUE(ffmpegHls(plain, options(plain)));
    ASSERT_TRUE(ffmpegHls(keyed, options(keyed) + " -hls_key_info_file " +
                                     quoted(dir_ / "keyinfo")));

    const PlaylistResult plainList = readPlaylist(plain / "index.m3u8");
    const PlaylistResult r = readPlaylist(keyed / "index.m3u8");
    ASSERT_TRUE(plainList.ok());
    ASSERT_TRUE(r.ok()) << "line " << r.error->line << ": "
                        << playlistProblemReason(r.error->problem);
    const Playlist& p = r.playlist;
    ASSERT_GE(p.segments.size(), 3u);
    EXPECT_EQ(plainList.playlist.segments.size(), p.segments.size());
    EXPECT_TRUE(p.endList);
    for (std::size_t i = 0; i < p.segments.size(); ++i) {
      SCOPED_TRACE(p.segments[i].uri);
      const PlaylistSegment& s = p.segments[i];
      EXPECT_EQ(s.fileName, c.namePrefix + std::to_string(c.firstSequence + i) + ".ts");
      EXPECT_EQ(s.mediaSequence, c.firstSequence + i);
      EXPECT_EQ(s.discontinuity, c.discontinuityFirst && i == 0);
      EXPECT_EQ(s.discontinuityGroup, 0u);
      const SegmentKey& k = p.keyOf(s);
      ASSERT_EQ(k.method, KeyMethod::Aes128);
      ASSERT_EQ(k.fileName, "enc.key");
      if (!c.ivLine.empty()) {
        EXPECT_EQ(segmentIv(p, s), keyInfoIv);
      }

      ASSERT_TRUE(s.fileName && fs::exists(keyed / *s.fileName));
      std::optional<CipherProblem> problem;
      const std::string decrypted = decryptFile(keyed / *s.fileName, keyFromFile(dir_ / *k.fileName),
                                                segmentIv(p, s), problem);
      ASSERT_FALSE(problem.has_value()) << cipherProblemReason(*problem);
      const std::string original = readFile(plain / *s.fileName);
      ASSERT_FALSE(original.empty());
      EXPECT_TRUE(decrypted == original) << decrypted.size() << " bytes against "
                                         << original.size();
    }
  }
}

// Segments encrypted by `openssl enc`, named in a CDN's playlist by absolute URLs with query
// strings and percent-encoded blanks: a key whose IV is each segment's media sequence number,
// a key change with an IV of its own, and a clear segment after METHOD=NONE.
TEST_F(PlaylistTools, OpensslEncryptedSegmentsUnderACdnPlaylist) {
  if (!have("openssl")) GTEST_SKIP() << "openssl is missing";
  const fs::path plain = dir_.path() / "plain";
  ASSERT_TRUE(ffmpegHls(plain, ""));
  const PlaylistResult plainList = readPlaylist(plain / "index.m3u8");
  ASSERT_TRUE(plainList.ok());
  ASSERT_GE(plainList.playlist.segments.size(), 3u);
  const std::vector<PlaylistSegment>& plainSegments = plainList.playlist.segments;

  const AesBlock key1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const AesBlock key2 = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                         0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
  const AesBlock iv2 = {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2a};
  const fs::path folder = dir_.path() / "download";
  fs::create_directories(folder);
  writeFile(folder / "key one.bin", std::string(key1.begin(), key1.end()));
  writeFile(folder / "key2.bin", std::string(key2.begin(), key2.end()));

  constexpr std::uint64_t kFirstSequence = 41;
  const std::size_t last = plainSegments.size() - 1;
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                     "#EXT-X-MEDIA-SEQUENCE:41\n"
                     "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/v/key%20one.bin?t=9\"\n";
  for (std::size_t i = 0; i <= last; ++i) {
    const std::uint64_t sequence = kFirstSequence + i;
    AesBlock iv{};
    iv[15] = static_cast<std::uint8_t>(sequence);
    const AesBlock* key = &key1;
    if (i == 1) {
      text += "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/key2.bin\",IV=0x" + hex(iv2) + "\n";
      key = &key2;
      iv = iv2;
    } else if (i >= 2 && i == last) {
      text += "#EXT-X-KEY:METHOD=NONE\n";
      key = nullptr;
    } else if (i > 1) {
      key = &key2;
      iv = iv2;
    }
    const std::string name = "seg " + std::to_string(sequence) + ".ts";
    const fs::path source = plain / *plainSegments[i].fileName;
    if (key == nullptr) {
      fs::copy_file(source, folder / name);
    } else {
      ASSERT_TRUE(run("openssl enc -aes-128-cbc -K " + hex(*key) + " -iv " + hex(iv) + " -in " +
                      quoted(source) + " -out " + quoted(folder / name)));
    }
    text += "#EXTINF:1.6,\nhttps://cdn.example/v/seg%20" + std::to_string(sequence) +
            ".ts?tok=abc#t=0\n";
  }
  text += "#EXT-X-ENDLIST\n";
  writeFile(folder / "index.m3u8", text);

  const PlaylistResult r = readPlaylist(folder / "index.m3u8");
  ASSERT_TRUE(r.ok()) << "line " << r.error->line;
  const Playlist& p = r.playlist;
  ASSERT_EQ(p.segments.size(), plainSegments.size());
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const PlaylistSegment& s = p.segments[i];
    SCOPED_TRACE(s.uri);
    ASSERT_EQ(s.fileName, "seg " + std::to_string(kFirstSequence + i) + ".ts");
    const SegmentKey& k = p.keyOf(s);
    const std::string original = readFile(plain / *plainSegments[i].fileName);
    if (k.method == KeyMethod::None) {
      EXPECT_EQ(i, last);
      EXPECT_TRUE(readFile(folder / *s.fileName) == original);
      continue;
    }
    ASSERT_EQ(k.method, KeyMethod::Aes128);
    ASSERT_TRUE(k.fileName.has_value());
    EXPECT_EQ(*k.fileName, i == 0 ? "key one.bin" : "key2.bin");
    std::optional<CipherProblem> problem;
    const std::string decrypted = decryptFile(folder / *s.fileName, keyFromFile(folder / *k.fileName),
                                              segmentIv(p, s), problem);
    ASSERT_FALSE(problem.has_value()) << cipherProblemReason(*problem);
    EXPECT_TRUE(decrypted == original);

    // The other key, or the IV of the wrong segment, does not give the segment back.
    std::optional<CipherProblem> wrongKey;
    const AesBlock& other = *k.fileName == "key2.bin" ? key1 : key2;
    const std::string withOther = decryptFile(folder / *s.fileName, other,
                                              segmentIv(p, s), wrongKey);
    EXPECT_TRUE(wrongKey.has_value() || withOther != original);
  }
  // IV from the sequence number: decrypting the first segment with the next number's IV spoils
  // its first block only (CBC), so it must differ from the original exactly there.
  std::optional<CipherProblem> problem;
  PlaylistSegment shifted = p.segments[0];
  ++shifted.mediaSequence;
  const std::string wrongIv = decryptFile(folder / *p.segments[0].fileName, key1,
                                          segmentIv(p, shifted), problem);
  const std::string original = readFile(plain / *plainSegments[0].fileName);
  ASSERT_FALSE(problem.has_value());
  EXPECT_NE(wrongIv.substr(0, 16), original.substr(0, 16));
  EXPECT_EQ(wrongIv.substr(16), original.substr(16));
}

TEST_F(PlaylistTools, GstreamerHlssink2Playlist) {
  if (!have("gst-launch-1.0") ||
      !run("gst-inspect-1.0 hlssink2 && gst-inspect-1.0 tsdemux && gst-inspect-1.0 h264parse && "
           "gst-inspect-1.0 aacparse")) {
    GTEST_SKIP() << "GStreamer with hlssink2, tsdemux, h264parse and aacparse is missing";
  }
  const fs::path folder = dir_.path() / "gst";
  fs::create_directories(folder);
  // gst-launch-1.0 may hang at its end after the playlist is complete (as tools/make_shapes.sh
  // notes): it is ended once the playlist has its end tag (or after 60 s), and judged by the
  // playlist.
  const std::string playlist = quoted(folder / "playlist.m3u8");
  run("gst-launch-1.0 -q filesrc location=" + quoted(dir_ / "input.ts") +
      " ! tsdemux name=d d. ! queue ! h264parse ! h.video d. ! queue ! aacparse ! h.audio "
      "hlssink2 name=h target-duration=1 playlist-length=0 max-files=0 location=" +
      quoted(folder / "segment%05d.ts") + " playlist-location=" + playlist +
      " </dev/null & gst=$!; i=0; while [ $i -lt 600 ] && kill -0 $gst 2>/dev/null && "
      "! grep -qs EXT-X-ENDLIST " + playlist + "; do sleep 0.1; i=$((i + 1)); done; "
      "kill -KILL $gst 2>/dev/null; wait $gst");
  const PlaylistResult r = readPlaylist(folder / "playlist.m3u8");
  ASSERT_TRUE(r.ok()) << "line " << r.error->line;
  std::vector<std::string> onDisk;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".ts") onDisk.push_back(e.path().filename().string());
  }
  std::sort(onDisk.begin(), onDisk.end());
  ASSERT_GE(onDisk.size(), 2u);
  std::vector<std::string> listed;
  for (const PlaylistSegment& s : r.playlist.segments) {
    listed.push_back(s.fileName.value_or("<none>"));
    ASSERT_TRUE(s.duration.has_value());
    EXPECT_GT(*s.duration, 0.5);
  }
  EXPECT_EQ(listed, onDisk);
  EXPECT_TRUE(r.playlist.endList);

  // tsmerge follows it: its segments back to back, in its order, the playlist left aside.
  std::string expected;
  for (const std::string& name : listed) expected += readFile(folder / name);
  const fs::path joined = dir_.path() / "gst-joined.ts";
  ASSERT_TRUE(run(std::string(TSMERGE_BINARY) + " -o " + quoted(joined) + " " + quoted(folder)));
  EXPECT_TRUE(readFile(joined) == expected);
}

}  // namespace
}  // namespace tsmerge
