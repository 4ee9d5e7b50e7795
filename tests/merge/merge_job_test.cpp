#include "merge/merge_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "fake_file_access.h"
#include "fake_host.h"
#include "merge/path_rules.h"
#include "merge/source_reader.h"
#include "merge/timestamp_rewriter.h"

namespace tsmerge {
namespace {

using testing::FakeFileAccess;
using testing::FakeHost;
using Outcome = MergeResult::Outcome;

// Records how the merge calls it and marks every piece it is handed, so the output shows which
// bytes went through it.
class RecordingRewriter final : public TimestampRewriter {
 public:
  void resetTimelineState() override { calls.push_back("reset"); }
  void beginFile(const std::string& name) override { calls.push_back("begin " + name); }
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override {
    calls.push_back((startsFile ? "first " : "more ") + std::to_string(piece.size()) +
                    (endsFile ? " end" : ""));
    if (holdBack == 0) piece[piece.size() - 1] = 'R';
    return endsFile ? 0 : std::min(holdBack, piece.size());
  }
  void forgetFile() override { calls.push_back("forget"); }
  void finishMerge() override { calls.push_back("finish"); }
  std::vector<std::string> calls;
  std::size_t holdBack = 0;  // held back at the end of every piece but a file's last; no mark then
};

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

struct Fixture {
  explicit Fixture(const PathRules& rules = posixPathRules(), char separator = '/')
      : files(separator), job(host, files, rules) {
    job.createBuckets();
    host.folder = "/in";
  }
  FakeHost host;
  FakeFileAccess files;
  RecordingRewriter rewriter;
  MergeJob job;
  MergeSetup rewriting() { return {&rewriter, false}; }
};

TEST(MergeJob, RefusesFolderTextsThatAreNotAFolderOrARoot) {
  const struct {
    bool windows;
    std::string text;
    Outcome outcome;
  } kCases[] = {
      {false, "", Outcome::BadFolderPath},
      {false, "in", Outcome::BadFolderPath},
      {false, "./in", Outcome::BadFolderPath},
      {false, "/", Outcome::DriveRoot},
      {true, "D:", Outcome::BadFolderPath},
      {true, "\\\\host\\share", Outcome::BadFolderPath},
      {true, "", Outcome::BadFolderPath},
      {true, "D:\\", Outcome::DriveRoot},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Fixture f(c.windows ? windowsPathRules() : posixPathRules(), c.windows ? '\\' : '/');
    f.host.folder = c.text;
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, c.outcome);
    // Nothing else happens: no listing, no output asked for.
    EXPECT_TRUE(f.files.listed.empty());
    EXPECT_TRUE(f.host.requests.empty());
  }
}

TEST(MergeJob, JoinsEveryFileByteForByteInMergeOrder) {
  Fixture f;
  // 10.ts spans several pieces; every read is short.
  const std::size_t sizes[] = {188, 0, 3 * kPieceBytes + 1000, 5, 1};
  const char* names[] = {"1.ts", "2.ts", "10.ts", "9.ts", "b"};
  std::vector<std::uint8_t> expected;
  for (const char* name : {"b", "1.ts", "2.ts", "9.ts", "10.ts"}) {
    const auto at = std::find_if(std::begin(names), std::end(names),
                                 [&](const char* n) { return std::string(n) == name; });
    const auto index = static_cast<std::size_t>(at - std::begin(names));
    auto bytes = patternBytes(sizes[index], static_cast<std::uint8_t>(index));
    f.files.addFile(std::string("/in/") + name, bytes);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  f.files.addFolder("/in/sub");
  f.files.addFile("/in/sub/0.ts", "not a source");

  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Joined);
  EXPECT_EQ(f.files.bytes("/out/all.ts"), expected);
  EXPECT_EQ(result.bytesWritten, expected.size());
  EXPECT_EQ(result.filesJoined, 5u);
  EXPECT_EQ(f.files.opened, (std::vector<std::string>{"/in/b", "/in/1.ts", "/in/2.ts",
                                                      "/in/9.ts", "/in/10.ts"}));
  EXPECT_TRUE(f.rewriter.calls.empty());
}

TEST(MergeJob, AsksForTheOutputWithTheLastPathConfirmed) {
  Fixture f;
  f.files.addFile("/in/1.ts", "data");
  f.job.runMerge();
  f.host.outputAnswer.reset();  // the second request is declined
  f.job.runMerge();
  f.host.outputAnswer = OutputChoice{"/out/again.ts", true};
  f.job.runMerge();
  ASSERT_EQ(f.host.requests.size(), 3u);
  EXPECT_EQ(f.host.requests[0].lastPath, "");
  EXPECT_EQ(f.host.requests[1].lastPath, "/out/all.ts");
  // A declined request keeps the path confirmed before it.
  EXPECT_EQ(f.host.requests[2].lastPath, "/out/all.ts");
}

TEST(MergeJob, ReadsTheFolderTextOnceAndResetsTheRewriterBeforeTheDialog) {
  Fixture f;
  f.files.addFile("/in/1.ts", "data");
  f.job.runMerge(f.rewriting());
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"folderText", "chooseOutput"}));
  EXPECT_EQ(f.rewriter.calls.front(), "reset");
  EXPECT_EQ(f.rewriter.calls.back(), "finish");
}

TEST(MergeJob, CancelledDialogTouchesNothing) {
  Fixture f;
  f.files.addFile("/in/1.ts", "data");
  f.files.addFile("/out/all.ts", "keep me");
  f.host.outputAnswer.reset();
  const MergeResult result = f.job.runMerge(f.rewriting());
  EXPECT_EQ(result.outcome, Outcome::Cancelled);
  EXPECT_TRUE(f.files.opened.empty());
  EXPECT_EQ(f.files.text("/out/all.ts"), "keep me");
  EXPECT_EQ(f.rewriter.calls, std::vector<std::string>{"reset"});
  // The folder was listed before the dialog opened.
  EXPECT_EQ(f.files.listed.size(), 1u);
}

TEST(MergeJob, NothingToJoinIsSaidBeforeTheDialogOrAfterTheJoinFindsNoByte) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    Outcome outcome;
    std::size_t requests;
  } kCases[] = {{"a folder without files", {}, Outcome::NothingToJoin, 0},
                {"only empty files", {"/in/1.ts", "/in/2.ts"}, Outcome::Failed, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFolder("/in/sub");
    for (const auto& path : c.files) f.files.addFile(path, "");
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.folderPath, "/in");
    EXPECT_EQ(f.host.requests.size(), c.requests);
    EXPECT_FALSE(f.files.exists("/out/all.ts"));
    EXPECT_FALSE(result.failure.has_value());
  }
}

TEST(MergeJob, UnreadableSourcesAreLeftOutAndNamed) {
  Fixture f;
  f.files.addFile("/in/1.ts", "one");
  f.files.addFile("/in/2.ts", "two").openError = std::errc::permission_denied;
  f.files.addFile("/in/3.ts", "three");
  f.files.addFile("/in/4.ts", "four").notRegular = true;
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Partial);
  EXPECT_EQ(f.files.text("/out/all.ts"), "onethree");
  ASSERT_EQ(result.leftOut.size(), 2u);
  EXPECT_EQ(result.leftOut[0].error.path, "/in/2.ts");
  EXPECT_EQ(result.leftOut[0].error.operation, FileOperation::OpenSource);
  EXPECT_EQ(result.leftOut[0].error.code, std::errc::permission_denied);
  EXPECT_EQ(fileErrorReason(result.leftOut[1].error), "not a regular file");
}

TEST(MergeJob, AllSourcesUnreadableIsAFailureThatNamesThem) {
  Fixture f;
  f.files.addFile("/in/1.ts", "one").openError = std::errc::permission_denied;
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Failed);
  ASSERT_EQ(result.leftOut.size(), 1u);
  EXPECT_EQ(result.leftOut[0].error.code, std::errc::permission_denied);
  EXPECT_FALSE(f.files.exists("/out/all.ts"));
}

TEST(MergeJob, ASourceThatFailsWhileBeingReadIsTakenOutWhole) {
  Fixture f;
  f.files.addFile("/in/1.ts", "one");
  f.files.addFile("/in/2.ts", patternBytes(kPieceBytes * 2, 1)).readErrorAt = kPieceBytes + 10;
  f.files.addFile("/in/3.ts", "three");
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Partial);
  EXPECT_EQ(f.files.text("/out/all.ts"), "onethree");
  EXPECT_EQ(result.bytesWritten, 8u);
  EXPECT_EQ(result.filesJoined, 2u);
  ASSERT_EQ(result.leftOut.size(), 1u);
  EXPECT_EQ(result.leftOut[0].error.code, std::errc::io_error);
  EXPECT_EQ(result.leftOut[0].error.path, "/in/2.ts");
}

// A source is joined as it was when opened, or not at all: one that grows, shrinks or is rewritten
// in place while being read (even to the same size) is taken out whole, never joined torn, in
// every mode.
TEST(MergeJob, ASourceThatChangesWhileBeingReadIsTakenOutWhole) {
  const struct {
    const char* what;
    std::size_t size;
    std::optional<std::size_t> resizedTo;
    std::optional<std::size_t> rewrittenAfter;
  } kCases[] = {
      {"cut in its first piece", 1000, 999, {}},
      {"cut in its second piece", kPieceBytes + 1000, kPieceBytes + 10, {}},
      {"emptied", kPieceBytes * 2, 0, {}},
      {"grown", 1000, 1188, {}},
      {"rewritten to the same size after its first piece", kPieceBytes + 1000, {}, kPieceBytes},
      {"rewritten to the same size in its last piece", 5000, {}, 10},
  };
  for (const bool rewriting : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (rewriting ? ", rewriting" : ", plain"));
      Fixture f;
      auto changing = patternBytes(c.size, 5);
      changing[0] = 0x47;
      f.files.addFile("/in/1.ts", "one");
      FakeFileAccess::File& file = f.files.addFile("/in/2.ts", changing);
      file.resizedTo = c.resizedTo;
      file.rewrittenAfter = c.rewrittenAfter;
      f.files.addFile("/in/3.ts", "three");
      const MergeResult result = f.job.runMerge(rewriting ? f.rewriting() : MergeSetup{});
      EXPECT_EQ(result.outcome, Outcome::Partial);
      EXPECT_EQ(f.files.text("/out/all.ts"), "onethree");
      EXPECT_EQ(result.bytesWritten, 8u);
      EXPECT_EQ(result.leftOut.size(), 1u);
      for (const LeftOutFile& left : result.leftOut) {
        EXPECT_EQ(left.error.path, "/in/2.ts");
        EXPECT_EQ(left.error.code, SourceProblem::ChangedWhileReading);
        EXPECT_EQ(fileErrorReason(left.error), "changed while reading");
      }
      // A rewriter that saw part of it forgets it again.
      const auto& calls = f.rewriter.calls;
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "begin 2.ts"),
                std::count(calls.begin(), calls.end(), "forget"));
    }
  }
}

TEST(MergeJob, AFolderThatCannotBeReadIsToldBeforeAnyQuestionAndTouchesNothing) {
  const struct {
    const char* what;
    std::optional<std::errc> folderError;
    std::optional<std::errc> listError;
  } kCases[] = {
      {"no such folder", std::errc::no_such_file_or_directory, {}},
      {"permission denied", std::errc::permission_denied, {}},
      {"not a folder", std::errc::not_a_directory, {}},
      {"path too long", std::errc::filename_too_long, {}},
      {"listing fails", {}, std::errc::io_error},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFile("/in/1.ts", "one");
    f.files.addFile("/out/all.ts", "old");
    f.files.folderError = c.folderError;
    f.files.listError = c.listError;
    f.host.outputAnswer = OutputChoice{"/out/all.ts", true};
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, Outcome::FolderUnreadable);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->operation, FileOperation::ListFolder);
    EXPECT_EQ(result.failure->path, "/in");
    EXPECT_EQ(result.failure->code, c.folderError ? *c.folderError : *c.listError);
    EXPECT_TRUE(f.host.requests.empty());
    EXPECT_EQ(f.files.text("/out/all.ts"), "old");
  }
}

TEST(MergeJob, TheRootIsRefusedHoweverItsPathIsSpelt) {
  Fixture f;
  f.host.folder = "/tmp/..";
  f.files.folderIsRoot = true;
  f.files.addFile("/tmp/../1.ts", "one");
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::DriveRoot);
  EXPECT_TRUE(f.host.requests.empty());
  EXPECT_TRUE(f.files.opened.empty());
}

TEST(MergeJob, EachSourceIsClosedBeforeTheNextIsOpened) {
  Fixture f;
  for (int i = 1; i <= 5000; ++i) f.files.addFile("/in/" + std::to_string(i) + ".ts", "x");
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Joined);
  EXPECT_EQ(result.filesJoined, 5000u);
  EXPECT_EQ(f.files.bytes("/out/all.ts").size(), 5000u);
  EXPECT_EQ(f.files.mostOpenSources, 1);
  EXPECT_EQ(f.files.openSources, 0);
}

TEST(MergeJob, TheFileTheOutputReplacesIsNeverReadIntoIt) {
  const struct {
    const char* what;
    std::string outputPath;
  } kCases[] = {
      {"the same spelling", "/in/3.ts"},
      {"another spelling of the same file", "/in//3.ts"},
      {"a hard link to it", "/elsewhere/link.ts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFile("/in/1.ts", "one");
    f.files.addFile("/in/3.ts", "old output");
    f.files.addFile("/in/5.ts", "five");
    f.files.link("/in/3.ts", "/in//3.ts");
    f.files.link("/in/3.ts", "/elsewhere/link.ts");
    f.host.outputAnswer = OutputChoice{c.outputPath, true};
    const MergeResult result = f.job.runMerge();
    // Its bytes would be gone once the output takes its name: left out, and said so.
    EXPECT_EQ(result.outcome, Outcome::Partial);
    EXPECT_EQ(f.files.text(c.outputPath), "onefive");
    ASSERT_EQ(result.leftOut.size(), 1u);
    EXPECT_EQ(result.leftOut[0].name, "3.ts");
    EXPECT_EQ(result.leftOut[0].error.code, SourceProblem::ReplacedByOutput);
    EXPECT_EQ(fileErrorReason(result.leftOut[0].error), "the output replaces it");
  }
}

TEST(MergeJob, OutputFailuresAreReportedAndTheOldFileStaysAsItWas) {
  const struct {
    const char* what;
    std::optional<std::errc> createError;
    std::optional<std::size_t> writeErrorAt;
    std::optional<std::errc> closeError;
    std::errc code;
  } kCases[] = {
      {"cannot create", std::errc::permission_denied, {}, {}, std::errc::permission_denied},
      {"disk full", {}, kPieceBytes + 5, {}, std::errc::no_space_on_device},
      {"disk full at once", {}, 0, {}, std::errc::no_space_on_device},
      {"deferred error on close", {}, {}, std::errc::io_error, std::errc::io_error},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFile("/in/1.ts", patternBytes(kPieceBytes * 2, 3));
    f.files.addFile("/in/2.ts", "two");
    f.files.addFile("/out/all.ts", "old");
    f.files.createError = c.createError;
    f.files.writeErrorAt = c.writeErrorAt;
    f.files.closeError = c.closeError;
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.outputPath, "/out/all.ts");
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->code, c.code);
    EXPECT_EQ(result.failure->path, "/out/all.ts");
    EXPECT_EQ(f.files.text("/out/all.ts"), "old");
  }
}

TEST(MergeJob, CorrectionRunsOnlyWhenTickedAndOnlyOnTransportStreams) {
  Fixture f;
  auto ts = patternBytes(kReadBytes + 376, 0);
  ts[0] = 0x47;
  f.files.addFile("/in/1.ts", ts);
  f.files.addFile("/in/2.ts", "not a transport stream");
  f.files.addFile("/in/3.ts", "");  // empty: nothing to correct, nothing appended
  f.files.addFile("/in/4.ts", std::vector<std::uint8_t>{0x47});
  const MergeResult result = f.job.runMerge(f.rewriting());
  EXPECT_EQ(result.outcome, Outcome::Joined);
  EXPECT_EQ(f.rewriter.calls,
            (std::vector<std::string>{"reset", "begin 1.ts", "first " + std::to_string(kReadBytes),
                                      "more 376 end", "begin 4.ts", "first 1 end", "finish"}));
  const auto& out = f.files.bytes("/out/all.ts");
  ASSERT_EQ(out.size(), ts.size() + 22 + 1);
  // The rewriter's mark stands at the end of each piece it was handed, and nowhere else.
  EXPECT_EQ(out[kReadBytes - 1], 'R');
  EXPECT_EQ(out[ts.size() - 1], 'R');
  EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(ts.size()), out.end() - 1),
            "not a transport stream");
  EXPECT_EQ(out.back(), 'R');

  Fixture off;
  off.files.addFile("/in/1.ts", ts);
  off.job.runMerge();
  EXPECT_TRUE(off.rewriter.calls.empty());
  EXPECT_EQ(off.files.bytes("/out/all.ts"), ts);
}

TEST(MergeJob, BytesHeldBackByTheRewriterComeAgainAtTheNextPieceAndAreWrittenOnce) {
  // A file of three pieces and a bit, then a small one: the rewriter holds back five packets of
  // every piece but a file's last; the output is still the sources, byte for byte.
  Fixture f;
  auto large = patternBytes(3 * kReadBytes + 500, 3);
  large[0] = 0x47;
  auto small = patternBytes(2000, 9);
  small[0] = 0x47;
  f.files.addFile("/in/1.ts", large);
  f.files.addFile("/in/2.ts", small);
  f.rewriter.holdBack = 940;
  const MergeResult result = f.job.runMerge(f.rewriting());
  ASSERT_EQ(result.outcome, Outcome::Joined);
  auto expected = large;
  expected.insert(expected.end(), small.begin(), small.end());
  EXPECT_EQ(f.files.bytes("/out/all.ts"), expected);
  EXPECT_EQ(result.bytesWritten, expected.size());
  const std::string piece = std::to_string(kReadBytes);
  const std::string pieceAfterHeld = std::to_string(kReadBytes + 940);
  EXPECT_EQ(f.rewriter.calls,
            (std::vector<std::string>{"reset", "begin 1.ts", "first " + piece,
                                      "more " + pieceAfterHeld, "more " + pieceAfterHeld,
                                      "more 1440 end", "begin 2.ts", "first 2000 end", "finish"}));
}

// Records what a watcher is shown.
class RecordingWatcher final : public SourceWatcher {
 public:
  struct Seen {
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t outputStart = 0, outputBytes = 0;
    std::string leftOut;
  };
  void sourceOpened(const Source& source, std::uint64_t size) override {
    Seen opened;
    opened.name = source.name;
    opened.size = size;
    seen.push_back(std::move(opened));
  }
  void sourceBytes(std::span<const std::uint8_t> bytes) override {
    seen.back().bytes.insert(seen.back().bytes.end(), bytes.begin(), bytes.end());
  }
  void sourceJoined(const Source& source, std::uint64_t start, std::uint64_t bytes) override {
    ASSERT_EQ(seen.back().name, source.name);
    seen.back().outputStart = start;
    seen.back().outputBytes = bytes;
  }
  void sourceLeftOut(const Source& source, const FileError& why) override {
    if (seen.empty() || seen.back().name != source.name) {
      Seen notOpened;
      notOpened.name = source.name;
      seen.push_back(std::move(notOpened));
    }
    seen.back().leftOut = fileErrorReason(why);
  }
  std::vector<Seen> seen;
};

TEST(MergeJob, AWatcherSeesEachSourceAsReadAndWhereItsBytesWent) {
  // The rewriter marks and holds back; a file fails midway and one cannot be opened: the
  // watcher still sees each file's own bytes once, and the output ranges of the joined ones.
  Fixture f;
  auto large = patternBytes(2 * kPieceBytes + 900, 5);
  large[0] = 0x47;
  f.files.addFile("/in/1.ts", large);
  f.files.addFile("/in/2.ts", patternBytes(kPieceBytes + 5, 6)).readErrorAt = kPieceBytes;
  f.files.addFile("/in/3.ts", "three").openError = std::errc::permission_denied;
  f.files.addFile("/in/4.ts", "four");
  f.rewriter.holdBack = 700;
  RecordingWatcher watcher;
  MergeSetup setup = f.rewriting();
  setup.watcher = &watcher;
  const MergeResult result = f.job.runMerge(setup);
  ASSERT_EQ(result.outcome, Outcome::Partial);
  const auto& out = f.files.bytes("/out/all.ts");
  ASSERT_EQ(watcher.seen.size(), 4u);
  EXPECT_EQ(watcher.seen[0].bytes, large);
  EXPECT_EQ(watcher.seen[0].size, large.size());
  EXPECT_EQ(watcher.seen[0].outputStart, 0u);
  EXPECT_EQ(watcher.seen[0].outputBytes, large.size());
  EXPECT_NE(watcher.seen[1].leftOut, "");
  EXPECT_EQ(watcher.seen[2].leftOut, std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(watcher.seen[3].name, "4.ts");
  EXPECT_EQ(watcher.seen[3].outputStart, large.size());
  EXPECT_EQ(watcher.seen[3].outputBytes, 4u);
  EXPECT_EQ(out.size(), large.size() + 4);
}

TEST(MergeJob, WindowsFolderEndingInASeparatorDoublesIt) {
  Fixture f(windowsPathRules(), '\\');
  f.host.folder = "D:\\clips\\";
  f.host.outputAnswer = OutputChoice{"D:\\all.ts", true};
  f.files.addFile("D:\\clips\\1.ts", "one");
  f.files.addFile("D:\\clips\\2.ts", "two");
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Joined);
  EXPECT_EQ(f.files.listed, std::vector<std::string>{"D:\\clips\\*.*"});
  EXPECT_EQ(f.files.opened, (std::vector<std::string>{"D:\\clips\\\\1.ts", "D:\\clips\\\\2.ts"}));
  EXPECT_EQ(f.files.text("D:\\all.ts"), "onetwo");
  EXPECT_EQ(f.job.pathParts(), (std::vector<std::string>{"D:", "clips"}));
}

TEST(MergeJob, ATakenNameIsReplacedOnlyWhenTheHostAllowsIt) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    Fixture f;
    f.files.addFile("/in/1.ts", "new");
    f.files.addFile("/out/all.ts", "old");
    f.host.outputAnswer = OutputChoice{"/out/all.ts", replace};
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, replace ? Outcome::Joined : Outcome::OutputExists);
    EXPECT_EQ(f.files.text("/out/all.ts"), replace ? "new" : "old");
    if (!replace) {
      EXPECT_TRUE(f.files.opened.empty());
    }
  }
}

TEST(MergeJob, TheHostStopsAMergeBetweenPiecesAndNoOutputIsLeft) {
  // Reports come after each piece of a large file and after each file: stop at each of them.
  const struct {
    const char* what;
    std::size_t report;
  } kCases[] = {{"within the large file", 0}, {"after the large file", 1}, {"after the last", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFile("/in/1.ts", patternBytes(kPieceBytes + 10, 1));
    f.files.addFile("/in/2.ts", "two");
    f.host.stopAtReport = c.report;
    const MergeResult result = f.job.runMerge(f.rewriting());
    EXPECT_EQ(result.outcome, Outcome::Stopped);
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(f.files.exists("/out/all.ts"));
    EXPECT_EQ(f.host.reports.size(), c.report + 1);
    EXPECT_EQ(std::count(f.rewriter.calls.begin(), f.rewriter.calls.end(), "finish"), 0);
  }
}

TEST(MergeJob, ProgressTellsHowMuchOfTheCurrentFileIsRead) {
  // Two pieces of a large file, then a small file: within the large one the report says how far
  // into it the join is; after each file, nothing of a file.
  Fixture f;
  f.files.addFile("/in/1.ts", patternBytes(kReadBytes + 10, 1));
  f.files.addFile("/in/2.ts", "two");
  ASSERT_EQ(f.job.runMerge().outcome, Outcome::Joined);
  ASSERT_EQ(f.host.reports.size(), 3u);
  const struct {
    std::size_t filesDone;
    std::uint64_t bytesWritten, fileBytesRead, fileSize;
  } kExpected[] = {{0, kReadBytes, kReadBytes, kReadBytes + 10},
                   {1, kReadBytes + 10, 0, 0},
                   {2, kReadBytes + 13, 0, 0}};
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(i);
    const MergeProgress& report = f.host.reports[i];
    EXPECT_EQ(report.fileCount, 2u);
    EXPECT_EQ(report.filesDone, kExpected[i].filesDone);
    EXPECT_EQ(report.bytesWritten, kExpected[i].bytesWritten);
    EXPECT_EQ(report.fileBytesRead, kExpected[i].fileBytesRead);
    EXPECT_EQ(report.fileSize, kExpected[i].fileSize);
  }
}

// A killed run's temporary output (hidden, in the output's folder, which may be the segments'
// folder) is never joined: one that no run holds is removed and named, one that a running join
// holds is left alone, one that cannot be removed is named with the reason.
TEST(MergeJob, TemporaryFilesOfOtherRunsAreNeverJoined) {
  Fixture f;
  f.files.addFile("/in/1.ts", "one");
  f.files.addFile("/in/2.ts", "two");
  f.files.addFile("/in/.tsmerge-3f09a2c4d1e5b678.tmp", "dead run");
  f.files.addFile("/in/.tsmerge-4242-1.part", "running join").heldByARun = true;
  f.files.addFile("/in/.tsmerge-17-2.part", "read-only").removeError = std::errc::permission_denied;
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Joined);
  EXPECT_EQ(f.files.text("/out/all.ts"), "onetwo");
  EXPECT_EQ(result.filesJoined, 2u);
  EXPECT_EQ(f.files.opened, (std::vector<std::string>{"/in/1.ts", "/in/2.ts"}));
  EXPECT_FALSE(f.files.exists("/in/.tsmerge-3f09a2c4d1e5b678.tmp"));
  EXPECT_EQ(f.files.text("/in/.tsmerge-4242-1.part"), "running join");
  EXPECT_EQ(f.files.text("/in/.tsmerge-17-2.part"), "read-only");
  ASSERT_EQ(result.temporaries.size(), 3u);
  std::vector<std::string> told;
  for (const TemporaryLeftover& t : result.temporaries) {
    told.push_back(t.path + (t.error                             ? " not removed: " + fileErrorReason(*t.error)
                             : t.fate == LeftoverFate::Removed ? " removed"
                                                               : " in use"));
  }
  std::sort(told.begin(), told.end());
  const std::string denied = std::make_error_code(std::errc::permission_denied).message();
  EXPECT_EQ(told, (std::vector<std::string>{"/in/.tsmerge-17-2.part not removed: " + denied,
                                            "/in/.tsmerge-3f09a2c4d1e5b678.tmp removed",
                                            "/in/.tsmerge-4242-1.part in use"}));
}

TEST(MergeJob, AFolderOfTemporaryFilesOnlyHasNothingToJoin) {
  Fixture f;
  f.files.addFile("/in/.tsmerge-1-1.part", "dead run");
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::NothingToJoin);
  EXPECT_TRUE(f.host.requests.empty());
  ASSERT_EQ(result.temporaries.size(), 1u);
  EXPECT_EQ(result.temporaries[0].fate, LeftoverFate::Removed);
}

// Streamed to the standard output, the join is the same bytes as into a file, in every mode.
TEST(MergeJob, TheStandardOutputGetsTheBytesAFileWould) {
  for (const bool rewriting : {false, true}) {
    SCOPED_TRACE(rewriting ? "rewriting" : "plain");
    auto large = patternBytes(2 * kPieceBytes + 376, 4);
    large[0] = 0x47;
    Fixture toFile;
    Fixture toStream;
    for (Fixture* f : {&toFile, &toStream}) {
      f->files.addFile("/in/1.ts", large);
      f->files.addFile("/in/2.ts", "not a stream");
      f->rewriter.holdBack = 376;
    }
    toStream.host.outputAnswer = OutputChoice{"-", false, true};
    const MergeResult file = toFile.job.runMerge(rewriting ? toFile.rewriting() : MergeSetup{});
    const MergeResult stream =
        toStream.job.runMerge(rewriting ? toStream.rewriting() : MergeSetup{});
    EXPECT_EQ(file.outcome, Outcome::Joined);
    EXPECT_EQ(stream.outcome, Outcome::Joined);
    EXPECT_EQ(stream.bytesWritten, file.bytesWritten);
    EXPECT_TRUE(toStream.files.standardOutput == toFile.files.bytes("/out/all.ts"));
    EXPECT_FALSE(toStream.files.exists("/out/all.ts"));
    EXPECT_EQ(toStream.rewriter.calls, toFile.rewriter.calls);
  }
}

// Nothing sent to the standard output can be taken back: a source that fails after some of its
// bytes went out ends the join there, named with how much of it was sent. One that fails before
// any of its bytes went out is left out, and the join goes on.
TEST(MergeJob, AStreamEndsAtASourceThatFailsAfterSomeOfItWasSent) {
  const struct {
    const char* what;
    bool rewriting;
    std::size_t failsAt;
    Outcome outcome;
    std::uint64_t bytesSentOfIt;
  } kCases[] = {
      {"in its second piece", false, kReadBytes + 100, Outcome::Failed, kReadBytes},
      {"in its second piece, rewriting", true, kReadBytes + 100, Outcome::Failed,
       kReadBytes - 376},
      {"in its first piece", false, 100, Outcome::Partial, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.rewriter.holdBack = 376;
    f.host.outputAnswer = OutputChoice{"-", false, true};
    f.files.addFile("/in/1.ts", "one");
    auto failing = patternBytes(3 * kPieceBytes, 2);
    failing[0] = 0x47;
    f.files.addFile("/in/2.ts", failing).readErrorAt = c.failsAt;
    f.files.addFile("/in/3.ts", "three");
    const MergeResult result = f.job.runMerge(c.rewriting ? f.rewriting() : MergeSetup{});
    EXPECT_EQ(result.outcome, c.outcome);
    ASSERT_EQ(result.leftOut.size(), 1u);
    EXPECT_EQ(result.leftOut[0].error.path, "/in/2.ts");
    EXPECT_EQ(result.leftOut[0].error.code, std::errc::io_error);
    EXPECT_EQ(result.leftOut[0].bytesSent, c.bytesSentOfIt);
    EXPECT_EQ(result.bytesWritten, f.files.standardOutput.size());
    std::vector<std::uint8_t> expected = {'o', 'n', 'e'};
    if (c.outcome == Outcome::Failed) {
      expected.insert(expected.end(), failing.begin(),
                      failing.begin() + static_cast<std::ptrdiff_t>(c.bytesSentOfIt));
      ASSERT_TRUE(result.failure.has_value());
      EXPECT_EQ(result.failure->code, SourceProblem::AlreadySent);
      EXPECT_EQ(f.files.opened.size(), 2u) << "nothing after it is read";
      EXPECT_EQ(std::count(f.rewriter.calls.begin(), f.rewriter.calls.end(), "finish"), 0);
    } else {
      expected.insert(expected.end(), {'t', 'h', 'r', 'e', 'e'});
    }
    // Holding back, the recording rewriter leaves the bytes as they are.
    EXPECT_TRUE(f.files.standardOutput == expected);
  }
}

TEST(MergeJob, AStandardOutputThatCannotBeHadIsAFailure) {
  Fixture f;
  f.files.addFile("/in/1.ts", "one");
  f.files.standardOutputError = std::errc::bad_file_descriptor;
  f.host.outputAnswer = OutputChoice{"-", false, true};
  const MergeResult result = f.job.runMerge();
  EXPECT_EQ(result.outcome, Outcome::Failed);
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_EQ(result.failure->code, std::errc::bad_file_descriptor);
  EXPECT_TRUE(f.files.opened.empty());
}

// Asked to, the output reaches the disk before it is named; when that fails it is not named.
TEST(MergeJob, AnOutputAskedToBeSyncedIsFlushedBeforeItIsNamed) {
  const struct {
    bool sync;
    std::optional<std::errc> flushError;
    int flushes;
    Outcome outcome;
  } kCases[] = {
      {false, {}, 0, Outcome::Joined},
      {true, {}, 1, Outcome::Joined},
      {true, std::errc::io_error, 0, Outcome::Failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.sync) + (c.flushError ? " failing" : ""));
    Fixture f;
    f.files.addFile("/in/1.ts", "one");
    f.files.flushError = c.flushError;
    f.host.outputAnswer = OutputChoice{"/out/all.ts", false, false, c.sync};
    const MergeResult result = f.job.runMerge();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(f.files.flushes, c.flushes);
    EXPECT_EQ(f.files.exists("/out/all.ts"), c.outcome == Outcome::Joined);
  }
}


// The output is written by a writer of its own while the next pieces are read: what follows
// holds however far the reader gets ahead of a slow writer.

// A folder of many small sources around large ones, as the tests below join it: its files in
// merge order, and the bytes a join of the readable ones gives.
struct MixedFolder {
  struct Entry {
    std::string path;
    std::size_t size = 0;
    bool unreadable = false;
  };
  std::vector<Entry> entries;
  std::vector<std::uint8_t> joined;

  // smallBefore files of small bytes, one of large bytes, smallAfter small ones; every
  // unreadableEvery-th small file cannot be opened.
  MixedFolder(FakeFileAccess& files, std::size_t smallBefore, std::size_t small, std::size_t large,
              std::size_t smallAfter, std::size_t unreadableEvery = 0) {
    const std::size_t count = smallBefore + 1 + smallAfter;
    for (std::size_t i = 1; i <= count; ++i) {
      const bool isLarge = i == smallBefore + 1;
      Entry entry{"/in/" + std::to_string(i) + ".ts", isLarge ? large : small,
                  !isLarge && unreadableEvery != 0 && i % unreadableEvery == 0};
      auto bytes = patternBytes(entry.size, static_cast<std::uint8_t>(i));
      bytes[0] = 0x47;
      FakeFileAccess::File& file = files.addFile(entry.path, bytes);
      if (entry.unreadable) {
        file.openError = std::errc::permission_denied;
      } else {
        joined.insert(joined.end(), bytes.begin(), bytes.end());
      }
      entries.push_back(std::move(entry));
    }
  }
};

// True when writes come no more: none under way now, and none begun a while later.
bool writesHaveEnded(const FakeFileAccess& files) {
  const int begun = files.writes;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return files.writesUnderWay == 0 && files.writes == begun;
}

TEST(MergeJob, TheJoinIsTheSourcesWhicheverWayTheWriterLags) {
  const struct {
    const char* what;
    std::size_t smallBefore, small, large, smallAfter;
    std::chrono::microseconds writeTime;
  } kCases[] = {
      {"small files only, more than a slot", 300, 20000, 20000, 300, std::chrono::microseconds(0)},
      {"small files around a large one", 100, 30000, kPieceBytes + 1000, 100,
       std::chrono::microseconds(0)},
      {"small files around a large one, slow writes", 100, 30000, kPieceBytes + 1000, 100,
       std::chrono::microseconds(3000)},
      {"a file of exactly one piece after a small one", 1, 10, kPieceBytes, 1,
       std::chrono::microseconds(3000)},
      {"a file filling what the slot has left", 1, kPieceBytes / 2, kPieceBytes / 2, 0,
       std::chrono::microseconds(0)},
  };
  for (const auto& c : kCases) {
    for (const bool rewriting : {false, true}) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (rewriting ? ", rewriting" : "") +
                     (stream ? ", to a stream" : ""));
        Fixture f;
        f.files.writeTime = c.writeTime;
        f.rewriter.holdBack = 1000;
        MixedFolder folder(f.files, c.smallBefore, c.small, c.large, c.smallAfter);
        if (stream) f.host.outputAnswer = OutputChoice{"-", false, true};
        const MergeResult result = f.job.runMerge(rewriting ? f.rewriting() : MergeSetup{});
        EXPECT_EQ(result.outcome, Outcome::Joined);
        EXPECT_EQ(result.bytesWritten, folder.joined.size());
        EXPECT_EQ(result.filesJoined, folder.entries.size());
        EXPECT_TRUE((stream ? f.files.standardOutput : f.files.bytes("/out/all.ts")) ==
                    folder.joined);
        EXPECT_TRUE(writesHaveEnded(f.files));
      }
    }
  }
}

// A large source behind small files, and one that fills slot after slot, are read in whole
// pieces, as each would be alone: the rewriter is handed kReadBytes at a time, after what it held
// back, wherever in the buffer the piece lies.
TEST(MergeJob, ALargeSourceIsHandedInWholePiecesWhateverCameBefore) {
  Fixture f;
  f.files.addFile("/in/1.ts", patternBytes(5000, 1)).bytes[0] = 0x47;
  auto large = patternBytes(3 * kPieceBytes + 500, 3);
  large[0] = 0x47;
  f.files.addFile("/in/2.ts", large);
  f.rewriter.holdBack = 940;
  ASSERT_EQ(f.job.runMerge(f.rewriting()).outcome, Outcome::Joined);
  std::vector<std::string> expected = {"reset", "begin 1.ts", "first 5000 end", "begin 2.ts",
                                       "first " + std::to_string(kReadBytes)};
  const std::size_t wholePieces = large.size() / kReadBytes;
  for (std::size_t i = 1; i < wholePieces; ++i) {
    expected.push_back("more " + std::to_string(kReadBytes + 940));
  }
  expected.push_back("more " + std::to_string(large.size() % kReadBytes + 940) + " end");
  expected.push_back("finish");
  EXPECT_EQ(f.rewriter.calls, expected);
  EXPECT_EQ(f.files.bytes("/out/all.ts").size(), 5000 + large.size());
}

// A write that fails is the output's failure, whatever the reader has done since: the result
// tells the sources joined and left out before the bytes that failed, as a join that writes each
// piece before it reads the next would, and nothing is named.
TEST(MergeJob, AFailedWriteIsTheOutputsFailureHoweverFarTheReaderHasGot) {
  const std::size_t small = 20000;
  const std::size_t large = 2 * kPieceBytes + 1000;
  const struct {
    const char* what;
    std::size_t failsAt;  // bytes into the output; from its end when fromEnd
    bool fromEnd;
  } kCases[] = {
      {"at once", 0, false},
      {"among the small files", 80 * small + 7, false},
      {"in the large file", 180 * small + kPieceBytes + 5, false},
      {"in the last write", 10, true},
  };
  for (const auto& c : kCases) {
    for (const int writeTime : {0, 3000}) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (writeTime != 0 ? ", slow writes" : "") +
                     (stream ? ", to a stream" : ""));
        Fixture f;
        f.files.writeTime = std::chrono::microseconds(writeTime);
        f.files.addFile("/out/all.ts", "old");
        // Every 7th small file cannot be opened.
        MixedFolder folder(f.files, 200, small, large, 200, 7);
        const std::size_t failsAt = c.fromEnd ? folder.joined.size() - c.failsAt : c.failsAt;
        f.files.writeErrorAt = failsAt;
        if (stream) f.host.outputAnswer = OutputChoice{"-", false, true};
        f.rewriter.holdBack = 1000;  // holding back, it leaves the bytes as they are
        const MergeResult result = f.job.runMerge(f.rewriting());
        EXPECT_EQ(result.outcome, Outcome::Failed);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->operation, FileOperation::WriteOutput);
        EXPECT_EQ(result.failure->code,
                  stream ? std::errc::broken_pipe : std::errc::no_space_on_device);
        EXPECT_EQ(f.files.text("/out/all.ts"), "old");
        EXPECT_EQ(std::count(f.rewriter.calls.begin(), f.rewriter.calls.end(), "finish"), 0);
        EXPECT_TRUE(writesHaveEnded(f.files));
        // What the result tells stands before the failed write, in a source whose bytes it
        // holds: the first filesJoined readable sources, and of the next, the pieces written
        // before; the unreadable sources before that one.
        EXPECT_LE(result.bytesWritten, failsAt);
        std::size_t joined = 0;
        std::uint64_t bytes = 0;
        std::size_t failing = 0;  // the size of the source in whose bytes the write failed
        std::vector<std::string> leftOutBefore;
        for (const auto& entry : folder.entries) {
          if (entry.unreadable) {
            leftOutBefore.push_back(entry.path);
          } else if (joined == result.filesJoined) {
            failing = entry.size;
            break;
          } else {
            ++joined;
            bytes += entry.size;
          }
        }
        EXPECT_EQ(joined, result.filesJoined);
        EXPECT_GE(result.bytesWritten, bytes);
        EXPECT_LT(result.bytesWritten, bytes + failing);
        std::vector<std::string> leftOut;
        for (const LeftOutFile& file : result.leftOut) leftOut.push_back(file.error.path);
        EXPECT_EQ(leftOut, leftOutBefore);
        if (stream) {
          // What went out is the join's start, at least as far as the result says.
          ASSERT_GE(f.files.standardOutput.size(), result.bytesWritten);
          EXPECT_TRUE(std::equal(f.files.standardOutput.begin(), f.files.standardOutput.end(),
                                 folder.joined.begin()));
        }
      }
    }
  }
}

// A source that fails after its first piece, while small files are gathered before and after it
// and the writer lags: a file takes it back out whole; a stream, which cannot, ends there and
// says how much of it was sent.
TEST(MergeJob, ASourceFailingAfterItsFirstPieceIsTakenBackBehindASlowWriter) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "to a stream" : "to a file");
    Fixture f;
    f.files.writeTime = std::chrono::microseconds(3000);
    std::vector<std::uint8_t> expected;
    for (int i = 1; i <= 50; ++i) {
      auto bytes = patternBytes(10000, static_cast<std::uint8_t>(i));
      f.files.addFile("/in/" + std::to_string(i) + ".ts", bytes);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    const auto failing = patternBytes(3 * kReadBytes, 51);
    f.files.addFile("/in/51.ts", failing).readErrorAt = kReadBytes + 100;
    auto after = patternBytes(10000, 52);
    f.files.addFile("/in/52.ts", after);
    if (stream) f.host.outputAnswer = OutputChoice{"-", false, true};
    const MergeResult result = f.job.runMerge();
    ASSERT_EQ(result.leftOut.size(), 1u);
    EXPECT_EQ(result.leftOut[0].error.path, "/in/51.ts");
    EXPECT_EQ(result.leftOut[0].error.code, std::errc::io_error);
    EXPECT_TRUE(writesHaveEnded(f.files));
    if (stream) {
      EXPECT_EQ(result.outcome, Outcome::Failed);
      EXPECT_EQ(result.failure->code, SourceProblem::AlreadySent);
      EXPECT_EQ(result.leftOut[0].bytesSent, kReadBytes);
      expected.insert(expected.end(), failing.begin(),
                      failing.begin() + static_cast<std::ptrdiff_t>(kReadBytes));
      EXPECT_EQ(result.bytesWritten, expected.size());
      EXPECT_TRUE(f.files.standardOutput == expected);
    } else {
      EXPECT_EQ(result.outcome, Outcome::Partial);
      expected.insert(expected.end(), after.begin(), after.end());
      EXPECT_EQ(result.filesJoined, 51u);
      EXPECT_EQ(result.bytesWritten, expected.size());
      EXPECT_TRUE(f.files.bytes("/out/all.ts") == expected);
    }
  }
}

// Stop at every report of a join whose writer lags: nothing is named, the rewriter is not told
// the merge ended, and no write goes on once the merge has returned. What was read before the
// report is written before the Stop is taken, as a join that writes each piece at once would
// have: a write that fails is the outcome instead.
TEST(MergeJob, StopAtAnyReportLeavesNoOutputAndNoWriteGoingOn) {
  const std::size_t kReports = 3 + 2 + 1 + 2;  // 3 small files, 2 within the large, 1 after it, 2
  for (std::size_t report = 0; report < kReports; ++report) {
    for (const bool failedBefore : {false, true}) {
      SCOPED_TRACE(std::to_string(report) + (failedBefore ? ", a write failed before" : ""));
      Fixture f;
      f.files.writeTime = std::chrono::microseconds(3000);
      if (failedBefore) f.files.writeErrorAt = 0;
      f.files.addFile("/out/all.ts", "old");
      MixedFolder folder(f.files, 3, 1000, 2 * kPieceBytes + 10, 2);
      f.host.stopAtReport = report;
      const MergeResult result = f.job.runMerge(f.rewriting());
      EXPECT_TRUE(writesHaveEnded(f.files));
      EXPECT_EQ(f.files.text("/out/all.ts"), "old");
      EXPECT_LE(f.host.reports.size(), report + 1);
      EXPECT_EQ(std::count(f.rewriter.calls.begin(), f.rewriter.calls.end(), "finish"), 0);
      if (!failedBefore) {
        EXPECT_EQ(f.host.reports.size(), report + 1);
        EXPECT_EQ(result.outcome, Outcome::Stopped);
        EXPECT_FALSE(result.failure.has_value());
      } else {
        EXPECT_EQ(result.outcome, Outcome::Failed);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->code, std::errc::no_space_on_device);
        EXPECT_EQ(result.filesJoined, 0u);
        EXPECT_EQ(result.bytesWritten, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tsmerge
