// The command line on folders an HLS download left: the playlist gives the sources, encrypted
// segments are decrypted, and whatever cannot be followed is said with nothing written.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::readFile;

const std::string kKeyA = "0123456789abcdef";
const std::string kKeyAHex = "30313233343536373839616263646566";
const std::string kKeyB = "BBBBBBBBBBBBBBBB";
const std::string kKeyBHex = "42424242424242424242424242424242";

class CliPlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "in"); }

  void write(const std::string& name, const std::string& bytes) {
    testing::writeFile(dir_ / "in" / name, bytes);
  }
  // AES-128-CBC with PKCS#7 padding, as openssl enc makes it (hex key and IV).
  std::string encrypted(const std::string& plain, const std::string& keyHex,
                        const std::string& ivHex) {
    testing::writeFile(dir_ / "plain", plain);
    const std::string command = "openssl enc -aes-128-cbc -K " + keyHex + " -iv " + ivHex +
                                " -in " + (dir_ / "plain").string() + " -out " +
                                (dir_ / "cipher").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFile(dir_ / "cipher");
  }
  // The locale is English unless prefix sets it.
  ProgramRun run(const std::string& arguments, const std::string& prefix = "") {
    return testing::runProgram(dir_, TSMERGE_BINARY, arguments, prefix);
  }
  std::string in() const { return (dir_ / "in").string(); }
  std::string out() const { return (dir_ / "out.ts").string(); }

  testing::TempDir temp_{"tsmerge-cli-playlist"};
  const fs::path& dir_ = temp_.path();
};

// The playlist's order, not the names', and none of the files it does not name; a playlist
// with a byte order mark, CRLF line ends, comments and tags this program does not know.
TEST_F(CliPlaylistTest, ThePlaylistGivesTheSegmentsAndTheirOrder) {
  write("c3f1.ts", "<1>");
  write("0a9e.ts", "<2>");
  write("7b2d.ts", "<3>");
  write("cover.jpg", "\xff\xd8 picture");
  write("notes.txt", "downloaded");
  write("index.m3u8",
        "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n# a comment\r\n#EXT-X-SOMETHING-NEW:1\r\n"
        "#EXTINF:1.0,\r\nc3f1.ts\r\n#EXTINF:1.0,\r\nhttps://cdn.example/v/0a9e.ts?token=1\r\n"
        "#EXTINF:1.0,\r\n7b2d.ts\r\n#EXT-X-ENDLIST\r\n");
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<1><2><3>");
  EXPECT_EQ(r.out, "joined 3 files, 9 bytes, into " + out() + "\n");
  EXPECT_EQ(r.err, "tsmerge: following index.m3u8: 3 segments; not joined: cover.jpg, notes.txt\n");

  // --no-playlist: every file, in name order, as a folder without a playlist.
  const ProgramRun plain = run("--force --no-playlist -o " + out() + " " + in());
  EXPECT_EQ(plain.exitCode, kExitJoined) << plain.err;
  EXPECT_EQ(readFile(out()).substr(0, 9), "<2><3><1>");
  EXPECT_NE(readFile(out()).find("#EXTM3U"), std::string::npos);
}

// Refetched names (seg-03 for seg-3), a segment the playlist lacks, one it names that the
// folder lacks, and a URI that leads out of the folder: each resolves to a name in the folder.
TEST_F(CliPlaylistTest, MissingSegmentsAreNamedAndTheRestJoinedWithExitCode3) {
  for (int n = 1; n <= 5; ++n) {
    if (n == 4) continue;
    write(n == 3 ? "seg-03.ts" : "seg-" + std::to_string(n) + ".ts", "<" + std::to_string(n) + ">");
  }
  write("seg-5 (1).ts", "<stray>");
  write("index.m3u8",
        "#EXTM3U\n#EXTINF:1,\nseg-1.ts\n#EXTINF:1,\nseg-2.ts\n#EXTINF:1,\nseg-03.ts\n"
        "#EXTINF:1,\n../../../../etc/passwd\n#EXTINF:1,\nseg-4.ts\n#EXTINF:1,\nseg-5.ts\n");
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitPartial) << r.err;
  EXPECT_EQ(readFile(out()), "<1><2><3><5>");
  EXPECT_NE(r.err.find("following index.m3u8: 4 segments; not joined: seg-5 (1).ts\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("missing from the folder, 2 segments of index.m3u8: "
                       "../../../../etc/passwd, seg-4.ts\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CliPlaylistTest, PlaylistsThatCannotBeFollowedWriteNothing) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string arguments;  // before -o
    int exitCode;
    std::string inErr;
  } kCases[] = {
      {"two media playlists",
       {{"a-1.ts", "a"}, {"b-1.ts", "b"}, {"a.m3u8", "#EXTM3U\na-1.ts\n"},
        {"b.m3u8", "#EXTM3U\nb-1.ts\n"}},
       "",
       kExitUsage,
       "several playlists could be followed: a.m3u8, b.m3u8; choose one with --playlist FILE"},
      {"a master playlist chosen",
       {{"a-1.ts", "a"}, {"a.m3u8", "#EXTM3U\na-1.ts\n"},
        {"master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n"}},
       "--playlist master.m3u8",
       kExitUsage,
       "master.m3u8 is a master playlist; choose one of its variants with --playlist: a.m3u8"},
      {"byte ranges",
       {{"all.ts", "ab"}, {"index.m3u8", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:1@0\nall.ts\n"}},
       "",
       kExitFailed,
       "index.m3u8, line 3: #EXT-X-BYTERANGE"},
      {"fragmented MP4",
       {{"seg-1.m4s", "a"}, {"init.mp4", "i"},
        {"index.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\nseg-1.m4s\n"}},
       "",
       kExitFailed,
       "index.m3u8, line 2: fragmented MP4"},
      {"a broken tag",
       {{"seg-1.ts", "a"}, {"index.m3u8", "#EXTM3U\n#EXTINF:soon,\nseg-1.ts\n"}},
       "",
       kExitFailed,
       "index.m3u8, line 2: "},
      {"a chosen playlist that is none",
       {{"seg-1.ts", "a"}, {"list.m3u8", "seg-1.ts\n"}},
       "--playlist list.m3u8",
       kExitFailed,
       "list.m3u8, line 1: not a playlist"},
      {"a chosen playlist that is not there",
       {{"seg-1.ts", "a"}},
       "--playlist gone.m3u8",
       kExitFailed,
       "gone.m3u8: cannot read the playlist: No such file or directory"},
      {"a group that is not there",
       {{"seg-1.ts", "a"}, {"index.m3u8", "#EXTM3U\nseg-1.ts\n#EXT-X-DISCONTINUITY\nseg-1.ts\n"}},
       "--skip-groups 3",
       kExitUsage,
       "index.m3u8: it has no discontinuity group 3"},
      {"groups without a playlist",
       {{"seg-1.ts", "a"}},
       "--skip-groups 2",
       kExitUsage,
       "no playlist is followed: there is no group 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "in");
    fs::create_directory(dir_ / "in");
    for (const auto& [name, bytes] : c.files) write(name, bytes);
    const ProgramRun r = run(c.arguments + " -o " + out() + " " + in());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(out()));
  }
}

// --playlist picks one of several; without FOLDER it is a path, and its own folder is read.
TEST_F(CliPlaylistTest, PlaylistOptionPicksOneOfSeveral) {
  write("a-1.ts", "<a1>");
  write("a-2.ts", "<a2>");
  write("b-1.ts", "<b1>");
  write("a.m3u8", "#EXTM3U\na-2.ts\na-1.ts\n");
  write("b.m3u8", "#EXTM3U\nb-1.ts\n");
  ProgramRun r = run("--playlist a.m3u8 -o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<a2><a1>");
  r = run("-f --playlist " + in() + "/b.m3u8 -o " + out());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<b1>");
  r = run("-f --playlist in/b.m3u8 -o " + out(), "cd " + dir_.string() + ";");
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<b1>");
  // With FOLDER, FILE is a name in it.
  r = run("-f --playlist in/b.m3u8 -o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitUsage);
}

// A folder whose only playlist names none of its files joins as a folder without one.
TEST_F(CliPlaylistTest, APlaylistOfOtherFilesIsNotFollowed) {
  write("1.ts", "<1>");
  write("2.ts", "<2>");
  write("old.m3u8", "#EXTM3U\nelsewhere-1.ts\n");
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<1><2>#EXTM3U\nelsewhere-1.ts\n");
  EXPECT_EQ(r.err, "");
}

// AES-128: the tag's IV, else the media sequence number; a key change, a stretch without
// encryption, absolute URIs. The join is the plaintext, byte for byte.
TEST_F(CliPlaylistTest, EncryptedSegmentsAreDecryptedAsTheyAreRead) {
  const std::string plain[] = {std::string(1000, 'a') + "<7>", "<8>" + std::string(4096, 'b'),
                               "<9>", std::string(16, 'd'), "<11>"};
  write("a.key", kKeyA);
  write("b.key", kKeyB);
  write("s7.ts", encrypted(plain[0], kKeyAHex, "000102030405060708090a0b0c0d0e0f"));
  write("s8.ts", encrypted(plain[1], kKeyAHex, "000102030405060708090a0b0c0d0e0f"));
  write("s9.ts", encrypted(plain[2], kKeyBHex, "00000000000000000000000000000009"));
  write("s10.ts", plain[3]);
  write("s11.ts", encrypted(plain[4], kKeyAHex, "0000000000000000000000000000000b"));
  write("index.m3u8",
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k/a.key?t=1\","
        "IV=0x000102030405060708090a0b0c0d0e0f\n"
        "#EXTINF:1,\ns7.ts\n#EXTINF:1,\ns8.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n#EXTINF:1,\nhttps://cdn.example/s9.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\ns10.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\"\n#EXTINF:1,\ns11.ts\n");
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), plain[0] + plain[1] + plain[2] + plain[3] + plain[4]);
  EXPECT_EQ(r.err, "tsmerge: following index.m3u8: 5 segments; not joined: a.key, b.key\n");
}

TEST_F(CliPlaylistTest, EncryptionThatCannotBeUndoneWritesNothing) {
  const std::string plain = std::string(500, 'p');
  const std::string good = encrypted(plain, kKeyAHex, "00000000000000000000000000000000");
  const std::string keyTag = "#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\"\n";
  const struct {
    const char* what;
    std::string key;  // enc.key; "-": none
    std::string segment;
    std::string tag;
    std::string inErr;
  } kCases[] = {
      {"a wrong key", kKeyB, good, keyTag, "/s0.ts: cannot decrypt: bad padding"},
      {"ciphertext cut short", kKeyA, good.substr(0, good.size() - 5), keyTag,
       "/s0.ts: cannot decrypt: not a whole number of 16-byte blocks"},
      {"ciphertext cut at a block", kKeyA, good.substr(0, good.size() - 16), keyTag,
       "/s0.ts: cannot decrypt: bad padding"},
      {"an empty segment", kKeyA, "", keyTag, "/s0.ts: cannot decrypt: empty"},
      {"no key file", "-", good, keyTag,
       "index.m3u8, line 2: the key enc.key is not in the folder (segment s0.ts)"},
      {"a key of 15 bytes", kKeyA.substr(1), good, keyTag,
       "index.m3u8, line 2: the key enc.key is 15 bytes long, not 16 (segment s0.ts)"},
      {"a key of 32 hex digits", kKeyAHex, good, keyTag,
       "the key enc.key is 32 bytes long, not 16"},
      {"SAMPLE-AES", kKeyA, good, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"enc.key\"\n",
       "index.m3u8, line 2: encryption SAMPLE-AES cannot be decrypted (segment s0.ts)"},
      {"a key in the playlist itself", kKeyA, good,
       "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg==\"\n",
       "names no file of the folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "in");
    fs::create_directory(dir_ / "in");
    if (c.key != "-") write("enc.key", c.key);
    write("s0.ts", c.segment);
    write("s1.ts", good);
    write("index.m3u8", "#EXTM3U\n" + c.tag + "#EXTINF:1,\ns0.ts\n#EXTINF:1,\ns1.ts\n");
    const ProgramRun r = run("-o " + out() + " " + in());
    EXPECT_EQ(r.exitCode, kExitFailed) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out()));
    // Streamed, the stream ends there: what went out is only plaintext of whole segments.
    const ProgramRun streamed = run("-o - " + in());
    EXPECT_EQ(streamed.exitCode, kExitFailed) << streamed.err;
    EXPECT_EQ(streamed.out, "");
    EXPECT_NE(streamed.err.find(c.inErr), std::string::npos) << streamed.err;
  }
}

// Streamed, a segment that does not decrypt after others went out ends the stream there, on a
// segment's end: what was sent is the plaintext of the segments before it.
TEST_F(CliPlaylistTest, AStreamEndsAtASegmentThatDoesNotDecrypt) {
  write("enc.key", kKeyA);
  write("s0.ts", encrypted("<first>", kKeyAHex, "00000000000000000000000000000000"));
  write("s1.ts", encrypted("<second>", kKeyBHex, "00000000000000000000000000000001"));
  write("index.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\"\ns0.ts\ns1.ts\n");
  const ProgramRun r = run("-o - " + in());
  EXPECT_EQ(r.exitCode, kExitFailed);
  EXPECT_EQ(r.out, "<first>");
  EXPECT_NE(r.err.find("/s1.ts: cannot decrypt: bad padding after decryption (wrong key or IV?); "
                       "the stream on standard output ends after 7 bytes\n"),
            std::string::npos)
      << r.err;
}

// AddressSanitizer reserves far more address space than any limit that would tell here, for its
// shadow memory: the sanitized build checks the order without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kAddressSpaceLimit = "";
#else
constexpr const char* kAddressSpaceLimit = "ulimit -v 262144;";
#endif

// A playlist of 100,000 lines: every segment in its order, within an address-space limit that
// leaves room for the program and little more than its piece buffer.
TEST_F(CliPlaylistTest, AHundredThousandLinesAreFollowed) {
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  std::string expected;
  for (int n = 0; n < 50000; ++n) {
    const std::string name = std::to_string(n % 1000) + ".ts";
    if (n < 1000) write(name, "<" + std::to_string(n) + ">");
    playlist += "#EXTINF:1.0,\n" + name + "\n";
    expected += "<" + std::to_string(n % 1000) + ">";
  }
  write("index.m3u8", playlist);
  const ProgramRun r = run("-o " + out() + " " + in(), kAddressSpaceLimit);
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(r.err, "tsmerge: following index.m3u8: 50000 segments\n");
  EXPECT_TRUE(readFile(out()) == expected);
}

TEST(CliPlaylistOptions, ParseAndRefuse) {
  const struct {
    std::vector<std::string> args;
    std::string usageError;  // empty: parses
    std::string playlist;
    std::vector<std::uint32_t> skipGroups;
  } kCases[] = {
      {{"--playlist", "x.m3u8", "-o", "o.ts"}, "", "x.m3u8", {}},
      {{"--playlist=x.m3u8", "-o", "o.ts", "in"}, "", "x.m3u8", {}},
      {{"--skip-groups", "2,4", "-o", "o.ts", "in"}, "", "", {2, 4}},
      {{"--skip-groups=3", "-o", "o.ts", "in"}, "", "", {3}},
      {{"--skip-groups", "0", "-o", "o.ts", "in"}, "--skip-groups takes group numbers", "", {}},
      {{"--skip-groups", "2,,4", "-o", "o.ts", "in"}, "--skip-groups takes group numbers", "", {}},
      {{"--skip-groups", "two", "-o", "o.ts", "in"}, "--skip-groups takes group numbers", "", {}},
      {{"-o", "o.ts", "in", "--skip-groups"}, "needs group numbers", "", {}},
      {{"-o", "o.ts", "in", "--playlist"}, "needs a file name", "", {}},
      {{"--no-playlist", "--playlist", "x.m3u8", "-o", "o.ts", "in"}, "cannot be used with", "", {}},
      {{"--no-playlist", "--skip-groups", "2", "-o", "o.ts", "in"}, "cannot be used with", "", {}},
      {{"-o", "o.ts"}, "no folder given", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const CliOptions options = parseCliOptions(c.args);
    if (c.usageError.empty()) {
      EXPECT_EQ(options.usageError, "");
      EXPECT_EQ(options.playlist, c.playlist);
      EXPECT_EQ(options.skipGroups, c.skipGroups);
    } else {
      EXPECT_NE(options.usageError.find(c.usageError), std::string::npos) << options.usageError;
    }
  }
}

}  // namespace
}  // namespace tsmerge
