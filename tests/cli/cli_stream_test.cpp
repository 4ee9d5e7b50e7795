// -o -: the join streamed to the standard output, for a program that reads it from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

struct ShellRun {
  int exitCode = -1;
  std::string err;
};

class CliStreamTest : public ::testing::Test {
 protected:
  // Runs a shell line in the English locale; $T stands for tsmerge, $IN for the samples.
  ShellRun shell(const std::string& line) {
    const std::string command = "export LC_ALL= LC_MESSAGES= LANG=C.UTF-8 T='" +
                                std::string(TSMERGE_BINARY) + "' IN='" + TSMERGE_SAMPLES +
                                "'; cd '" + dir_.string() + "' && " + line + " 2>stderr </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir_ / "stderr")};
  }

  testing::TempDir temp_{"tsmerge-stream"};
  const fs::path& dir_ = temp_.path();
};

// The stream is the very bytes the output file gets, in every mode; the result goes to standard
// error, as the progress does.
TEST_F(CliStreamTest, TheStreamIsTheBytesOfTheFileInEveryMode) {
  for (const char* mode : {"", "--fix-timeline", "--continuous-timeline", "--report",
                           "--continuous-timeline --report"}) {
    SCOPED_TRACE(mode);
    const ShellRun toFile = shell("$T " + std::string(mode) + " -f -o file.ts \"$IN\" >told");
    ASSERT_EQ(toFile.exitCode, kExitJoined) << toFile.err;
    const ShellRun streamed = shell("$T " + std::string(mode) + " -o - \"$IN\" >stream.ts");
    ASSERT_EQ(streamed.exitCode, kExitJoined) << streamed.err;
    EXPECT_TRUE(readFile(dir_ / "stream.ts") == readFile(dir_ / "file.ts"));
    // The same words, but for where the join went.
    std::string told = readFile(dir_ / "told");
    told.replace(told.find("file.ts"), 7, "standard output");
    EXPECT_EQ(streamed.err, told);
  }
}

// What the user meets at the pipe's other end: a reader that stops early (head), a full disk, a
// terminal. Each ends at once with a word; nothing hangs.
TEST_F(CliStreamTest, AStreamThatCannotBeSentEndsWithAWord) {
  const struct {
    const char* what;
    std::string line;
    int exitCode;
    const char* inErr;
  } kCases[] = {
      {"a reader that stops after 1000 bytes",
       "timeout 60 $T -o - \"$IN\" | head -c 1000 >head.ts; exit ${PIPESTATUS[0]}", kExitFailed,
       "tsmerge: cannot write standard output: Broken pipe\n"},
      {"a full disk", "$T -o - \"$IN\" >/dev/full", kExitFailed,
       "tsmerge: cannot write standard output: No space left on device\n"},
      {"a terminal",
       "script -qec \"$T -o - \\\"$IN\\\" 2>terminal.err\" /dev/null >/dev/null; status=$?; "
       "cat terminal.err >&2; exit $status",
       kExitUsage, "tsmerge: standard output is a terminal: send the join to a file or a program"},
      {"no standard output at all", "$T -o - \"$IN\" >&-", kExitFailed,
       "tsmerge: cannot write standard output: Bad file descriptor\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ShellRun r = shell("bash -c '" + std::string(c.line) + "'");
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  }
  // head got the join's first bytes.
  const std::string start = readFile(dir_ / "head.ts");
  EXPECT_EQ(start.size(), 1000u);
  EXPECT_EQ(start, readFile(fs::path(TSMERGE_SAMPLES) / "1.ts").substr(0, 1000));
}

}  // namespace
}  // namespace tsmerge
