/*
 * Tests the command-line front end of the joiner, mostly by running the built program through a
 * shell in a per-test temporary folder and checking its exit status, standard output, standard
 * error and the files left behind. CliTest creates an "in" folder before each test: write puts
 * sources there, out names a target beside it, and run launches the binary after an optional shell
 * prefix such as a locale export, a cd or a ulimit. A few tests call parseCliOptions,
 * messageLanguage or runCli directly. runCli is driven with MemoryShortFileAccess, which wraps the
 * platform file access and throws bad_alloc at a chosen source open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <sstream>

#include "cli/cli.h"
#include "merge/file_access.h"
#include "platform/platform.h"
#include "window/window_texts.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::concatenatedSegments;
using testing::ProgramRun;
using testing::readFile;

// Runs the real program through the shell, so that limits such as `ulimit -n` apply to it.
class CliTest : public ::testing::Test {
 protected:
  // Every write() goes into in/, so the folder has to exist before any test body runs.
  void SetUp() override { fs::create_directory(dir_ / "in"); }

  void write(const std::string& name, const std::string& text) {
    testing::writeFile(dir_ / "in" / name, text);
  }
  // The locale is English unless prefix sets it.
  ProgramRun run(const std::string& arguments, const std::string& prefix = "") {
    // The prefix is shell text run before the program, so "ulimit -n 64;" or "cd ... &&" applies
    // to the program itself and not to the test process.
    return testing::runProgram(dir_, TSMERGE_BINARY, arguments, prefix);
  }
  std::string in() const { return (dir_ / "in").string(); }
  // The target sits beside in/, not inside it, so it is never listed as a source unless a test
  // puts it there on purpose.
  std::string out() const { return (dir_ / "out.ts").string(); }

  // dir_ is a reference into temp_ and is initialised in declaration order, so it must stay
  // declared after temp_.
  testing::TempDir temp_{"tsmerge-cli"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(CliTest, JoinsInNaturalOrderAndSaysWhatItDid) {
  // Twelve names check natural order: 10, 11 and 12 come after 9, not after 1 as plain text order
  // would put them. The size is 9 files of 3 bytes plus 3 files of 4 bytes, 27 + 12 = 39.
  for (int i = 1; i <= 12; ++i) write(std::to_string(i) + ".ts", "<" + std::to_string(i) + ">");
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "<1><2><3><4><5><6><7><8><9><10><11><12>");
  EXPECT_EQ(r.out, "joined 12 files, 39 bytes, into " + out() + "\n");
  EXPECT_EQ(r.err, "");
  // Not a terminal: no progress line.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(CliTest, ExitCodesAndMessages) {
  write("1.ts", "one");
  // The empty subfolder serves the "nothing to join" case, and 1.ts serves the case that names a
  // file where a folder is expected.
  fs::create_directory(dir_ / "in" / "empty");
  const struct {
    const char* what;
    std::string arguments;
    int exitCode;
    std::string inErr;
  } kCases[] = {
      {"no arguments", "", kExitUsage, "no output file"},
      {"no folder", "-o " + out(), kExitUsage, "no folder given"},
      {"two folders", "-o " + out() + " " + in() + " " + in(), kExitUsage, "more than one"},
      {"unknown option", "--frobnicate -o " + out() + " " + in(), kExitUsage, "unknown option"},
      {"-o without a name", in() + " -o", kExitUsage, "needs a file name"},
      {"empty folder text", "-o " + out() + " ''", kExitFailed, "'': not a folder path"},
      {"the root", "-o " + out() + " /", kExitFailed, "/: the root folder is refused"},
      {"the root as //", "-o " + out() + " //", kExitFailed, "//: the root folder is refused"},
      {"the root as /.", "-o " + out() + " /.", kExitFailed, "/.: the root folder is refused"},
      {"the root as /tmp/..", "-o " + out() + " /tmp/..", kExitFailed,
       "/tmp/..: the root folder is refused"},
      {"missing folder", "-o " + out() + " " + in() + "/missing", kExitFailed,
       in() + "/missing: cannot read the folder: No such file or directory"},
      {"a file for a folder", "-o " + out() + " " + in() + "/1.ts", kExitFailed,
       in() + "/1.ts: cannot read the folder: Not a directory"},
      {"empty folder", "-o " + out() + " " + in() + "/empty", kExitFailed, "nothing to join"},
      {"output in a missing folder", "-o " + dir_.string() + "/no/out.ts " + in(), kExitFailed,
       "cannot write " + dir_.string() + "/no/out.ts: "},
      {"output is a folder", "-f -o " + in() + " " + in(), kExitFailed,
       "cannot write " + in() + ": Is a directory"},
      {"output is a folder, without --force", "-o " + in() + " " + in(), kExitFailed,
       "cannot write " + in() + ": Is a directory"},
  };
  // Each case must fail before anything is joined: nothing on standard output, and out.ts never
  // created, whatever the exit code.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(out()));
  }
}

TEST_F(CliTest, ARelativeFolderIsTakenFromTheWorkingFolder) {
  write("1.ts", "one");
  write("2.ts", "two");
  // The relative folder "in" only resolves because the prefix changes into dir_ first; the output
  // is still given as an absolute path.
  const ProgramRun r = run("-o " + out() + " in", "cd " + dir_.string() + " &&");
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), "onetwo");
  EXPECT_EQ(r.out, "joined 2 files, 6 bytes, into " + out() + "\n");
}

TEST_F(CliTest, SpeaksChineseOnlyWhenTheLocaleSaysSo) {
  // gettext's order: LC_ALL, then LC_MESSAGES, then LANG; the first one set decides.
  const struct {
    const char* environment;
    // Whether the messages for this environment should be Chinese; an unsupported language such as
    // zu_ZA falls back to English.
    bool chinese;
  } kCases[] = {
      {"LANG=C.UTF-8", false},
      {"LANG=en_US.UTF-8", false},
      {"LANG=zh_CN.UTF-8", true},
      {"LANG=zh_TW", true},
      {"LC_MESSAGES=zh_CN.UTF-8", true},
      {"LC_ALL=C.UTF-8 LANG=zh_CN.UTF-8", false},
      {"LC_MESSAGES=C LANG=zh_CN.UTF-8", false},
      {"LC_ALL=zh_CN.UTF-8 LC_MESSAGES=C", true},
      {"LANG=zu_ZA.UTF-8", false},
  };
  write("1.ts", "one");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.environment);
    const std::string prefix = std::string("export ") + c.environment + ";";
    // The root folder is always refused, so this run fails in either language and shows which
    // words the refusal uses.
    const ProgramRun root = run("-o " + out() + " /", prefix);
    EXPECT_EQ(root.exitCode, kExitFailed);
    EXPECT_EQ(root.err.find(window_texts::kDriveRoot) != std::string::npos, c.chinese) << root.err;
    EXPECT_EQ(root.err.find("root folder is refused") != std::string::npos, !c.chinese)
        << root.err;

    // -f is needed because the first pass through the loop leaves out.ts behind and each later
    // pass must replace it.
    const ProgramRun joined = run("-f -o " + out() + " " + in(), prefix);
    EXPECT_EQ(joined.exitCode, kExitJoined) << joined.err;
    // Success is told, never asked.
    EXPECT_EQ(joined.out.find(window_texts::kSucceeded), std::string::npos);
    EXPECT_EQ(joined.out.find("是否"), std::string::npos);
    // Chinese success output starts with the Chinese success words, while English output does not.
    EXPECT_EQ(joined.out.find("操作成功完成！") == 0, c.chinese) << joined.out;
    EXPECT_NE(joined.out.find(out()), std::string::npos) << joined.out;
  }
}

TEST(CliLanguage, TheFirstVariableSetDecidesElseTheSystemsLanguage) {
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    // The fallback handed to messageLanguage, standing for the system's own language.
    CliLanguage unset;  // what the system's UI language gives (Windows), when none is set
    CliLanguage expected;
  } kCases[] = {
      {nullptr, nullptr, nullptr, CliLanguage::English, CliLanguage::English},
      {nullptr, nullptr, nullptr, CliLanguage::Chinese, CliLanguage::Chinese},
      {"", "", "", CliLanguage::Chinese, CliLanguage::Chinese},
      {nullptr, nullptr, "en_US.UTF-8", CliLanguage::Chinese, CliLanguage::English},
      {nullptr, "zh_CN", "en_US.UTF-8", CliLanguage::English, CliLanguage::Chinese},
      {"C", nullptr, "zh_CN.UTF-8", CliLanguage::Chinese, CliLanguage::English},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + "/" + (c.lcMessages ? c.lcMessages : "-") +
                 "/" + (c.lang ? c.lang : "-"));
    // The third case shows that variables set to the empty string count as unset, so the fallback
    // decides.
    EXPECT_EQ(messageLanguage(c.lcAll, c.lcMessages, c.lang, c.unset), c.expected);
  }
}

TEST_F(CliTest, ChineseReasonsAreTheWindowsWords) {
  // Three 188-byte packets, each starting with the 0x47 sync byte, make 1.ts a 564-byte stream
  // that is accepted, while 9.ts is HTML and gets left out.
  write("1.ts", std::string(1, '\x47') + std::string(187, 'a') + std::string(1, '\x47') +
                    std::string(187, 'b') + std::string(1, '\x47') + std::string(187, 'c'));
  write("9.ts", "<html>404</html>");
  const std::string chinese = "export LANG=zh_CN.UTF-8;";
  // A missing folder gives the Chinese words for a bad folder path, followed by the system's
  // reason in Chinese.
  const ProgramRun missing = run("-o " + out() + " " + in() + "/missing", chinese);
  EXPECT_EQ(missing.exitCode, kExitFailed);
  EXPECT_NE(missing.err.find(std::string(window_texts::kBadFolderPath) + ": 文件或目录不存在"),
            std::string::npos)
      << missing.err;
  // 9.ts is rejected as not TS, so the run is partial (exit 3) and names the file in Chinese.
  const ProgramRun leftOut = run("--continuous-timeline -o " + out() + " " + in(), chinese);
  EXPECT_EQ(leftOut.exitCode, kExitPartial) << leftOut.err;
  EXPECT_NE(leftOut.err.find("未合并： " + in() + "/9.ts: 不是 TS 文件"), std::string::npos)
      << leftOut.err;
}

TEST_F(CliTest, HelpTeachesTheTool) {
  const ProgramRun r = run("--help");
  EXPECT_EQ(r.exitCode, kExitJoined);
  // Each word must appear in the help text: options, exit status, the locale variables, streaming
  // to "-" and the playlist options.
  for (const char* word : {"Usage: tsmerge", "--force", "--sync", "--fix-timeline", "Exit status",
                           "relative to the working folder", "LC_MESSAGES", "OUTPUT \"-\"",
                           "| ffmpeg -i -", "4  OUTPUT was written", ".tsmerge-*.tmp", "--playlist FILE",
                           "--no-playlist", "--skip-groups N,M", "#EXT-X-DISCONTINUITY"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(CliTest, ReplacesAnExistingOutputOnlyWithForce) {
  write("1.ts", "new");
  testing::writeFile(out(), "precious");
  // Without --force an existing output is a usage error, and its content stays byte for byte.
  const ProgramRun refused = run("-o " + out() + " " + in());
  EXPECT_EQ(refused.exitCode, kExitUsage);
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
  EXPECT_EQ(readFile(out()), "precious");
  const ProgramRun forced = run("--force -o " + out() + " " + in());
  EXPECT_EQ(forced.exitCode, kExitJoined) << forced.err;
  EXPECT_EQ(readFile(out()), "new");
}

TEST_F(CliTest, FilesLeftOutAreNamedWithExitCode3) {
  write("1.ts", "one");
  write("3.ts", "three");
  // A FIFO named 2.ts is not a regular file, so it is left out; the join is "one" + "three" = 8
  // bytes and the exit is partial.
  ASSERT_EQ(::mkfifo((dir_ / "in" / "2.ts").c_str(), 0600), 0);
  const ProgramRun r = run("-o " + out() + " " + in());
  EXPECT_EQ(r.exitCode, kExitPartial);
  EXPECT_EQ(readFile(out()), "onethree");
  EXPECT_EQ(r.out, "joined 2 files, 8 bytes, into " + out() + "\n");
  EXPECT_NE(r.err.find("left out " + in() + "/2.ts: not a regular file"), std::string::npos)
      << r.err;
}

TEST_F(CliTest, NamesCannotDrawOnTheTerminalOrForgeALine) {
  write("1.ts", "one");
  // A name holding an escape sequence and a newline that imitates a result line.
  const std::string hostile = "2\x1b[2J\ntsmerge: joined 999 files.ts";
  ASSERT_EQ(::mkfifo((dir_ / "in" / hostile).c_str(), 0600), 0);
  const std::string output = (dir_ / "out\x1b]0;title\x07.ts").string();
  const ProgramRun r = run("-o '" + output + "' " + in());
  EXPECT_EQ(r.exitCode, kExitPartial);
  EXPECT_EQ(readFile(output), "one");
  for (const std::string* text : {&r.out, &r.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\ntsmerge: joined 999"), std::string::npos) << *text;
  }
  // Control bytes come out as visible escapes, \x1b and \n as plain text, so the name stays on one
  // line.
  EXPECT_NE(r.err.find("2\\x1b[2J\\ntsmerge: joined 999 files.ts: not a regular file"),
            std::string::npos)
      << r.err;
  // One file gives the singular "file", and the output path's control bytes are escaped the same
  // way.
  EXPECT_EQ(r.out, "joined 1 file, 3 bytes, into " + dir_.string() +
                       "/out\\x1b]0;title\\x07.ts\n");
}

// The result is part of the job: when it cannot be told, the run says so with exit status 4 and
// names the joined file, which is complete and stays. With files left out, 3 says more.
TEST_F(CliTest, AResultThatCannotBeToldHasAnExitStatusOfItsOwn) {
  write("1.ts", "one");
  const std::string program = std::string(TSMERGE_BINARY) + " -o " + out() + " " + in();
  // Standard output on /dev/full makes only the result line fail; the join itself has already been
  // written.
  const int full = std::system((program + " >/dev/full 2>" + (dir_ / "err").string()).c_str());
  EXPECT_EQ(WIFEXITED(full) ? WEXITSTATUS(full) : -1, kExitUntold);
  EXPECT_NE(readFile(dir_ / "err").find("standard output: write error: No space left on device; "
                                        "the output is complete: " + out()),
            std::string::npos)
      << readFile(dir_ / "err");
  EXPECT_EQ(readFile(out()), "one");

  // A pipe whose reader is gone: no silent death by SIGPIPE.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  // The shell's standard output is moved to the write end of a pipe whose read end is already
  // closed, so the program's first write to it fails with a broken pipe and the test expects exit
  // 4.
  const std::string toPipe = "exec 1>&" + std::to_string(pipeEnds[1]) + "; " + program +
                             " --force 2>" + (dir_ / "err").string();
  const int closed = std::system(toPipe.c_str());
  ::close(pipeEnds[1]);
  EXPECT_EQ(WIFEXITED(closed) ? WEXITSTATUS(closed) : -1, kExitUntold);
  EXPECT_NE(readFile(dir_ / "err").find("standard output: write error: Broken pipe"),
            std::string::npos)
      << readFile(dir_ / "err");
  EXPECT_EQ(readFile(out()), "one");

  // Adding a FIFO makes the run partial, and exit 3 takes the place of 4 even though the result
  // line still cannot be written.
  ASSERT_EQ(::mkfifo((dir_ / "in" / "2.ts").c_str(), 0600), 0);
  const int partial =
      std::system((program + " --force >/dev/full 2>" + (dir_ / "err").string()).c_str());
  EXPECT_EQ(WIFEXITED(partial) ? WEXITSTATUS(partial) : -1, kExitPartial);
  EXPECT_NE(readFile(dir_ / "err").find("the output is complete"), std::string::npos);
}

TEST_F(CliTest, AListedFileTheOutputReplacesIsLeftOutAndNamed) {
  write("1.ts", "one");
  write("2.ts", "two");
  write("all.ts", "old output");
  const std::string target = in() + "/all.ts";
  // all.ts lies in the input folder and is also the target, so it is left out and replaced by the
  // join of 1.ts and 2.ts.
  const ProgramRun r = run("-f -o " + target + " " + in());
  EXPECT_EQ(r.exitCode, kExitPartial) << r.err;
  EXPECT_EQ(readFile(target), "onetwo");
  EXPECT_NE(r.err.find("left out " + target + ": the output replaces it"), std::string::npos)
      << r.err;
}

TEST_F(CliTest, AFailedJoinLeavesTheOldOutputAndNothingElse) {
  // A mistyped folder, and a folder with nothing to join, with --force: the old file stays.
  testing::writeFile(out(), "keep");
  // The second folder is in/ itself, which is still empty here, so it gives "nothing to join".
  for (const std::string& folder : {in() + "/no-such-folder", in()}) {
    SCOPED_TRACE(folder);
    const ProgramRun r = run("--force -o " + out() + " " + folder);
    EXPECT_EQ(r.exitCode, kExitFailed);
    EXPECT_EQ(readFile(out()), "keep");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    // Four entries means no temporary file survives the failure; stdout and stderr are the files
    // the run helper writes.
    EXPECT_EQ(entries, 4u) << "in, out.ts, stdout, stderr";
  }
}

TEST_F(CliTest, ASymlinkAtTheOutputsNameIsReplacedNotFollowed) {
  write("1.ts", "new");
  testing::writeFile(dir_ / "victim", "victim");
  // out.ts is a symlink to victim, so following it would overwrite victim.
  fs::create_symlink(dir_ / "victim", out());
  const ProgramRun refused = run("-o " + out() + " " + in());
  EXPECT_EQ(refused.exitCode, kExitUsage);
  const ProgramRun forced = run("--force -o " + out() + " " + in());
  EXPECT_EQ(forced.exitCode, kExitJoined) << forced.err;
  EXPECT_FALSE(fs::is_symlink(out()));
  EXPECT_EQ(readFile(out()), "new");
  // With --force the link itself is replaced by a regular file and the file it pointed to is
  // untouched.
  EXPECT_EQ(readFile(dir_ / "victim"), "victim");
}

TEST_F(CliTest, ManyMoreFilesThanOpenDescriptorsAllowed) {
  std::string expected;
  for (int i = 1; i <= 2000; ++i) {
    write(std::to_string(i) + ".ts", std::to_string(i) + ",");
    expected += std::to_string(i) + ",";
  }
  // 2000 sources under a limit of 64 descriptors: the join can only succeed if sources are not all
  // held open at once.
  const ProgramRun r = run("-o " + out() + " " + in(), "ulimit -n 64;");
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(readFile(out()), expected);
}

TEST_F(CliTest, BundledSamplesJoinToTheirConcatenation) {
  const std::string expected = concatenatedSegments(TSMERGE_SAMPLES);
  // The samples must be more than 12 packets of 188 bytes, so that the comparison is not trivial.
  ASSERT_GT(expected.size(), 12u * 188);
  const ProgramRun r = run("-o " + out() + " " + TSMERGE_SAMPLES);
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_TRUE(readFile(out()) == expected);
}

TEST_F(CliTest, FixTimelineRewritesOnlyInPlace) {
  const std::string plain = concatenatedSegments(TSMERGE_SAMPLES);
  const ProgramRun r = run("--fix-timeline -o " + out() + " " + TSMERGE_SAMPLES);
  EXPECT_EQ(r.exitCode, kExitJoined) << r.err;
  const std::string fixed = readFile(out());
  ASSERT_EQ(fixed.size(), plain.size());
  // The samples' clocks restart in every segment, so the correction must change something, and
  // only inside packets: every sync byte stays where it was.
  EXPECT_NE(fixed, plain);
  // Steps one packet at a time from offset 0, checking the sync byte at the start of each.
  for (std::size_t at = 0; at < fixed.size(); at += 188) ASSERT_EQ(fixed[at], 0x47) << at;
}

TEST(CliOptions, ParsesOptionsAnywhere) {
  const CliOptions o = parseCliOptions({"/in", "--force", "--output=/o.ts", "--fix-timeline"});
  EXPECT_TRUE(o.usageError.empty()) << o.usageError;
  EXPECT_EQ(o.folder, "/in");
  EXPECT_EQ(o.output, "/o.ts");
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.timeline, TimelineMode::FixTimeline);
  // "--" ends the options, so "-folder" is the folder, and "-o x" names a file, not the stream.
  const CliOptions dashed = parseCliOptions({"-o", "x", "--", "-folder"});
  EXPECT_EQ(dashed.folder, "-folder");
  EXPECT_FALSE(dashed.toStandardOutput());
  EXPECT_FALSE(dashed.sync);
  const CliOptions streamed = parseCliOptions({"--sync", "-o", "-", "/in"});
  EXPECT_TRUE(streamed.usageError.empty()) << streamed.usageError;
  EXPECT_TRUE(streamed.toStandardOutput());
  EXPECT_TRUE(streamed.sync);
  // Only a bare "-" means standard output; "./-" is a file called "-".
  EXPECT_FALSE(parseCliOptions({"-o", "./-", "/in"}).toStandardOutput());
}

// The system's file access, but a lack of memory at the open of the source numbered failAtOpen
// (from 1): by then the output exists, unnamed.
class MemoryShortFileAccess final : public FileAccess {
 public:
  // With failAtOpen of 0 or less nothing is ever thrown, since the count starts at 1.
  explicit MemoryShortFileAccess(int failAtOpen) : failAtOpen_(failAtOpen) {}
  // A successful folder is wrapped in Folder, which shares this object's open counter; failures
  // pass through unchanged.
  FileResult<std::unique_ptr<SourceFolder>> openFolder(const std::string& pattern) override {
    FileResult<std::unique_ptr<SourceFolder>> opened = system_.openFolder(pattern);
    if (!opened.ok()) return opened;
    return std::unique_ptr<SourceFolder>(std::make_unique<Folder>(std::move(opened.value), *this));
  }
  FileResult<std::unique_ptr<OutputFile>> createOutput(const std::string& path,
                                                       bool replaceExisting) override {
    return system_.createOutput(path, replaceExisting);
  }
  FileResult<std::unique_ptr<OutputFile>> openStandardOutput() override {
    return system_.openStandardOutput();
  }

 private:
  class Folder final : public SourceFolder {
   public:
    Folder(std::unique_ptr<SourceFolder> inner, MemoryShortFileAccess& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    FileResult<NameList> list() override { return inner_->list(); }
    bool isRoot() const override { return inner_->isRoot(); }
    FileResult<std::unique_ptr<SourceFile>> openSource(const std::string& name,
                                                       const std::string& path) override {
      // The counter is shared by every folder from this access and is raised before the
      // comparison, so with failAtOpen 2 the first source opens and the second throws.
      if (++owner_.opens_ == owner_.failAtOpen_) throw std::bad_alloc();
      return inner_->openSource(name, path);
    }
    FileResult<LeftoverFate> removeLeftover(const std::string& name,
                                            const std::string& path) override {
      return inner_->removeLeftover(name, path);
    }

   private:
    std::unique_ptr<SourceFolder> inner_;
    MemoryShortFileAccess& owner_;
  };

  int failAtOpen_;
  // Counts openSource calls so far across all wrapped folders.
  int opens_ = 0;
  PlatformFileAccess system_;
};

// Memory that runs out in the middle of a join ends it with a word and exit 1; the unnamed output
// goes with it, and an old OUTPUT stays.
TEST_F(CliTest, RunningOutOfMemoryIsAFailureThatLeavesNothing) {
  write("1.ts", "one");
  write("2.ts", "two");
  testing::writeFile(out(), "old output");
  // 1.ts opens and 2.ts throws, so memory runs out after the output has been created.
  MemoryShortFileAccess files(2);
  CliOptions options;
  options.folder = in();
  options.output = out();
  options.force = true;
  std::ostringstream printed;
  std::ostringstream errors;
  // runCli runs in this process with string streams, so no stdout or stderr files are created in
  // dir_, unlike in the shell runs.
  EXPECT_EQ(runCli(options, files, printed, errors, {}), kExitFailed);
  EXPECT_EQ(errors.str(), "tsmerge: out of memory; nothing written\n");
  EXPECT_EQ(printed.str(), "");
  EXPECT_EQ(readFile(out()), "old output");
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir_)) entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  // Only in/ and out.ts remain: the unnamed output is gone and the old OUTPUT was not replaced.
  EXPECT_EQ(entries, (std::vector<std::string>{"in", "out.ts"}));
}

// The real program under an address-space limit (ulimit -v) that lets it start but not hold its
// buffer: a word and exit 1, not an abort. The limit is found, not guessed: the least that runs
// --help, and 2 MiB more.
TEST_F(CliTest, AnAllocationThatFailsInTheRealProgramIsTold) {
#if defined(__SANITIZE_ADDRESS__)
  // The whole measurement below depends on address-space limits, so it is skipped under
  // AddressSanitizer.
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#endif
  write("1.ts", "one");
  int least = 0;
  // Tries limits from 2000 KiB upward in 250 KiB steps and keeps the first one under which --help
  // succeeds.
  for (int kib = 2000; kib <= 64000; kib += 250) {
    if (run("--help", "ulimit -v " + std::to_string(kib) + ";").exitCode == kExitJoined) {
      least = kib;
      break;
    }
  }
  ASSERT_NE(least, 0) << "--help never ran under a limit";
  // For example, if --help first runs at 3000 KiB, the join runs under 5048 KiB: enough to start,
  // too little for its buffer.
  const ProgramRun r = run("-o " + out() + " " + in(), "ulimit -v " + std::to_string(least + 2048) + ";");
  EXPECT_EQ(r.exitCode, kExitFailed) << r.err;
  EXPECT_EQ(r.err, "tsmerge: out of memory; nothing written\n");
  EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace tsmerge
