// The playlist as the merge's source list: which files a folder's playlist makes the sources,
// what it says of each (key and IV, discontinuity, group), and a segment that does not decrypt
// ending the join. Through the merge job over an in-memory folder.

#include "merge/playlist_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_access.h"
#include "fake_host.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "merge/timestamp_rewriter.h"

namespace tsmerge {
namespace {

using testing::FakeFileAccess;
using testing::FakeHost;
using Outcome = MergeResult::Outcome;
using Bytes = std::vector<std::uint8_t>;

// A stand-in for AES: each byte XORed with the key's and the IV's byte at its place, so that
// a ciphertext made here decrypts with its own key and IV only. Each one made is recorded.
struct MadeCipher {
  AesBlock key, iv;
};
std::vector<MadeCipher> madeCiphers;

class XorBlocks final : public CbcBlockDecryptor {
 public:
  XorBlocks(const AesBlock& key, const AesBlock& iv) : key_(key), iv_(iv) {}
  bool decryptBlocks(std::span<std::uint8_t> blocks) override {
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] ^= key_[i % 16] ^ iv_[i % 16];
    return true;
  }

 private:
  AesBlock key_, iv_;
};

std::unique_ptr<CbcBlockDecryptor> makeXorBlocks(const AesBlock& key, const AesBlock& iv) {
  madeCiphers.push_back({key, iv});
  return std::make_unique<XorBlocks>(key, iv);
}

AesBlock blockOf(const std::string& text) {
  AesBlock b{};
  std::copy_n(text.begin(), 16, b.begin());
  return b;
}

AesBlock sequenceIv(std::uint8_t n) {
  AesBlock iv{};
  iv[15] = n;
  return iv;
}

// plain with PKCS#7 padding, XORed as XorBlocks undoes it.
std::string encrypted(const std::string& plain, const AesBlock& key, const AesBlock& iv) {
  std::string bytes = plain;
  const std::size_t padding = 16 - plain.size() % 16;
  bytes.append(padding, static_cast<char>(padding));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(bytes[i] ^ key[i % 16] ^ iv[i % 16]);
  }
  return bytes;
}

// Records the calls a rewriter gets, so that the announcements show where they fall.
class RecordingRewriter final : public TimestampRewriter {
 public:
  void resetTimelineState() override {}
  void announceDiscontinuity() override { calls.push_back("discontinuity"); }
  void beginFile(const std::string& name) override { calls.push_back(name); }
  std::size_t correctBuffer(std::span<std::uint8_t>, bool, bool) override { return 0; }
  void forgetFile() override { calls.push_back("forget"); }
  std::vector<std::string> calls;
};

struct Folder {
  Folder() : job(host, files, posixPathRules()) {
    job.createBuckets();
    host.folder = "/in";
    madeCiphers.clear();
  }
  void add(const std::string& name, const std::string& bytes) { files.addFile("/in/" + name, bytes); }
  std::string output() const {
    return files.exists("/out/all.ts") ? files.text("/out/all.ts") : "(none)";
  }
  FakeHost host;
  FakeFileAccess files;
  MergeJob job;
};

TEST(PlaylistSources, WhichFilesAreJoinedAndInWhichOrder) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    PlaylistChoice choice;
    Outcome outcome;
    std::string output;
    std::vector<std::string> notJoined, missing, choices;
  } kCases[] = {
      {"the playlist's order, a name in another case",
       {{"b.ts", "<b>"}, {"A.ts", "<a>"}, {"key.bin", "k"}, {"list.m3u8", "#EXTM3U\nb.ts\na.ts\n"}},
       {},
       Outcome::Joined,
       "<b><a>",
       {"key.bin"},
       {},
       {}},
      {"a named segment missing, one named twice",
       {{"1.ts", "<1>"}, {"index.m3u8", "#EXTM3U\n1.ts\n2.ts\n1.ts\n"}},
       {},
       Outcome::Partial,
       "<1><1>",
       {},
       {"2.ts"},
       {}},
      {"no playlist whose segments are here: every file",
       {{"1.ts", "<1>"}, {"x.m3u8", "#EXTM3U\nelsewhere.ts\n"}, {"y.m3u8", "not one"}},
       {},
       Outcome::Joined,
       "<1>#EXTM3U\nelsewhere.ts\nnot one",
       {},
       {},
       {}},
      {"choice None: every file",
       {{"1.ts", "<1>"}, {"i.m3u8", "#EXTM3U\n1.ts\n"}},
       {PlaylistChoice::Use::None, {}, {}},
       Outcome::Joined,
       "<1>#EXTM3U\n1.ts\n",
       {},
       {},
       {}},
      {"two playlists, one master",
       {{"a1.ts", "a"}, {"b1.ts", "b"}, {"a.m3u8", "#EXTM3U\na1.ts\n"}, {"b.m3u8", "#EXTM3U\nb1.ts\n"},
        {"m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n"}},
       {},
       Outcome::PlaylistChoiceNeeded,
       "(none)",
       {},
       {},
       {"a.m3u8", "b.m3u8"}},
      {"one of them chosen",
       {{"a1.ts", "a"}, {"b1.ts", "b"}, {"a.m3u8", "#EXTM3U\na1.ts\n"}, {"b.m3u8", "#EXTM3U\nb1.ts\n"}},
       {PlaylistChoice::Use::File, "b.m3u8", {}},
       Outcome::Joined,
       "b",
       {"a.m3u8", "a1.ts"},
       {},
       {}},
      {"the master chosen",
       {{"a1.ts", "a"}, {"a.m3u8", "#EXTM3U\na1.ts\n"},
        {"m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nsub/a.m3u8\n"}},
       {PlaylistChoice::Use::File, "m.m3u8", {}},
       Outcome::PlaylistChoiceNeeded,
       "(none)",
       {},
       {},
       {"a.m3u8"}},
      {"URIs that lead elsewhere resolve to names here, or to none",
       {{"1.ts", "<1>"}, {"passwd", "<passwd>"},
        {"i.m3u8", "#EXTM3U\n1.ts\n../../etc/passwd\n..\ndata:,x\n"}},
       {},
       Outcome::Partial,
       "<1><passwd>",
       {},
       {"..", "data:,x"},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Folder f;
    for (const auto& [name, bytes] : c.files) f.add(name, bytes);
    MergeSetup setup;
    setup.playlist = c.choice;
    const MergeResult r = f.job.runMerge(setup);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(f.output(), c.output);
    EXPECT_EQ(r.playlist.notJoined, c.notJoined);
    EXPECT_EQ(r.playlist.missing, c.missing);
    EXPECT_EQ(r.playlist.choices, c.choices);
    // Nothing is asked where nothing can be joined.
    EXPECT_EQ(f.host.requests.size(), c.output == "(none)" ? 0u : 1u);
  }
}

// Keys and IVs per segment (the tag's IV, else the media sequence number; a key change; METHOD=
// NONE), discontinuities announced before the segment that follows them even where the
// segment after the tag is missing or left out with its group, and groups counted.
TEST(PlaylistSources, WhatThePlaylistSaysOfEachSegmentReachesTheRoad) {
  const AesBlock a = blockOf("AAAAAAAAAAAAAAAA"), b = blockOf("BBBBBBBBBBBBBBBB");
  const AesBlock tagIv = blockOf("0123456789abcdef");
  Folder f;
  f.add("a.key", "AAAAAAAAAAAAAAAA");
  f.add("b.key", "BBBBBBBBBBBBBBBB");
  f.add("s5.ts", encrypted("\x47<5>", a, tagIv));
  f.add("s6.ts", encrypted("\x47<6>", b, sequenceIv(6)));
  f.add("s7.ts", "\x47<7>");
  f.add("s9.ts", encrypted("\x47<9>", a, sequenceIv(9)));
  f.add("s10.ts", "\x47<10>");
  f.add("s11.ts", "\x47<11>");
  f.add("index.m3u8",
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",IV=0x30313233343536373839616263646566\n"
        "#EXTINF:2,\ns5.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n#EXTINF:2,\ns6.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\ns7.ts\n"
        "#EXT-X-DISCONTINUITY\n#EXTINF:1,\ns8.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\"\n#EXTINF:1,\ns9.ts\n"
        "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:3,\ns10.ts\n"
        "#EXT-X-DISCONTINUITY\n#EXTINF:4,\ns11.ts\n");
  RecordingRewriter rewriter;
  MergeSetup setup;
  setup.rewriter = &rewriter;
  setup.makeDecryptor = makeXorBlocks;
  setup.playlist.skipGroups = {3};
  const MergeResult r = f.job.runMerge(setup);
  EXPECT_EQ(r.outcome, Outcome::Partial);
  EXPECT_EQ(f.output(), "\x47<5>\x47<6>\x47<7>\x47<9>\x47<11>");
  EXPECT_EQ(rewriter.calls, (std::vector<std::string>{"s5.ts", "s6.ts", "s7.ts", "discontinuity",
                                                      "s9.ts", "discontinuity", "s11.ts"}));
  ASSERT_EQ(madeCiphers.size(), 3u);
  EXPECT_EQ(madeCiphers[0].key, a);
  EXPECT_EQ(madeCiphers[0].iv, tagIv);
  EXPECT_EQ(madeCiphers[1].key, b);
  EXPECT_EQ(madeCiphers[1].iv, sequenceIv(6));
  EXPECT_EQ(madeCiphers[2].iv, sequenceIv(9));
  EXPECT_EQ(r.playlist.missing, std::vector<std::string>{"s8.ts"});
  ASSERT_EQ(r.playlist.groups.size(), 4u);
  const struct {
    std::size_t files;
    double seconds;
    bool skipped;
  } kGroups[] = {{3, 6, false}, {1, 1, false}, {1, 3, true}, {1, 4, false}};
  for (std::size_t g = 0; g < 4; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(r.playlist.groups[g].number, g + 1);
    EXPECT_EQ(r.playlist.groups[g].files, kGroups[g].files);
    EXPECT_EQ(r.playlist.groups[g].seconds, kGroups[g].seconds);
    EXPECT_EQ(r.playlist.groups[g].skipped, kGroups[g].skipped);
  }
  // The keys are not joined; the skipped group's segment is told as skipped.
  EXPECT_EQ(r.playlist.notJoined, (std::vector<std::string>{"a.key", "b.key"}));
}

// A segment that does not decrypt is never joined as it is, nor left out in silence: the join
// ends there, nothing is named, and the segments after it are not opened.
TEST(PlaylistSources, ASegmentThatDoesNotDecryptEndsTheJoin) {
  const AesBlock key = blockOf("AAAAAAAAAAAAAAAA");
  Folder f;
  f.add("k", "AAAAAAAAAAAAAAAA");
  f.add("1.ts", encrypted("<1>", key, sequenceIv(0)));
  f.add("2.ts", encrypted("<2>", blockOf("wrong key here!!"), sequenceIv(1)));
  f.add("3.ts", encrypted("<3>", key, sequenceIv(2)));
  f.add("i.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n1.ts\n2.ts\n3.ts\n");
  MergeSetup setup;
  setup.makeDecryptor = makeXorBlocks;
  const MergeResult r = f.job.runMerge(setup);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  ASSERT_TRUE(r.failure.has_value());
  EXPECT_EQ(r.failure->path, "/in/2.ts");
  EXPECT_EQ(r.failure->code, SourceProblem::BadPadding);
  EXPECT_EQ(f.output(), "(none)");
  EXPECT_TRUE(r.leftOut.empty());
  EXPECT_EQ(std::count(f.files.opened.begin(), f.files.opened.end(), "/in/3.ts"), 0);

  // Without the platform's cipher an encrypted segment cannot be read either.
  Folder without;
  without.add("k", "AAAAAAAAAAAAAAAA");
  without.add("1.ts", encrypted("<1>", key, sequenceIv(0)));
  without.add("i.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n1.ts\n");
  const MergeResult none = without.job.runMerge({});
  EXPECT_EQ(none.outcome, Outcome::Failed);
  ASSERT_TRUE(none.failure.has_value());
  EXPECT_EQ(none.failure->code, SourceProblem::DecryptionFailed);
  EXPECT_EQ(without.output(), "(none)");
}

}  // namespace
}  // namespace tsmerge
