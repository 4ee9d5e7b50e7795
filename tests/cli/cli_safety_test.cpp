// The output as a user may find it after a join that is interrupted or raced: the complete join
// or what was there before, never a part, never a file outside the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

struct Finished {
  int status = -1;  // the exit code, or -1 when killed
  std::string err;
};

// How a test starts tsmerge, beyond its arguments.
struct Launch {
  fs::path outFile = "/dev/null";  // its standard output
  bool withoutProc = false;        // in a mount namespace whose /proc is unmounted (needs root)
  std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, as ulimit -f sets it; 0: none
};

// The exit status of a child that could not unmount /proc: the test is skipped.
constexpr int kCannotUnmount = 77;

// Built with AddressSanitizer, a program without /proc can read neither its options nor its
// threads for the leak check at its end, which then fails the run: those runs are for the
// ordinary build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_PROC_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer's leak check needs /proc"
#else
#define SKIP_WITHOUT_PROC_UNDER_ASAN() static_cast<void>(0)
#endif

// Starts tsmerge with arguments, its error stream into errFile, in the English locale.
pid_t start(const std::vector<std::string>& arguments, const fs::path& errFile,
            const Launch& launch = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (launch.withoutProc &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::umount2("/proc", MNT_DETACH) != 0)) {
      ::_exit(kCannotUnmount);
    }
    if (launch.fileSizeLimit != 0) {
      const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    const int out = ::open(launch.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    std::vector<char*> argv{const_cast<char*>(TSMERGE_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(TSMERGE_BINARY, argv.data());
    ::_exit(127);
  }
  return child;
}

Finished wait(pid_t child, const fs::path& errFile) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errFile)};
}

// A count of the process's input and output so far, from /proc/PID/io ("rchar:", "wchar:").
std::uint64_t ioCount(pid_t process, const std::string& name) {
  std::ifstream io("/proc/" + std::to_string(process) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

// Bytes the process has written so far.
std::uint64_t bytesWritten(pid_t process) { return ioCount(process, "wchar:"); }

// Waits (20 s at most) until the process has read more than bytes; false when it did not.
bool waitUntilRead(pid_t process, std::uint64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ioCount(process, "rchar:") <= bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Writes bytes at offset into an existing file, in place: its size stays, its times move.
void writeInPlace(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void sparseFile(const fs::path& path, std::uint64_t size) {
  { std::ofstream create(path); }
  fs::resize_file(path, size);
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CliSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in());
    fs::create_directory(outFolder());
  }
  fs::path in() const { return dir_ / "in"; }
  fs::path outFolder() const { return dir_ / "out"; }
  fs::path out() const { return outFolder() / "all.ts"; }

  testing::TempDir temp_{"tsmerge-safety"};
  const fs::path& dir_ = temp_.path();
};

// A signal to end, mid-join: nothing is published, no temporary file is left, the user is told,
// and the exit code is 128 + the signal's number. An old output replaced with --force stays.
TEST_F(CliSafetyTest, ASignalMidJoinLeavesNothingAndSaysSo) {
  // Sparse: 4 GiB to read and write, so the join is still running when the signal comes.
  sparseFile(in() / "1.ts", std::uint64_t{4} << 30);
  const struct {
    int signal;
    bool oldOutput;
  } kCases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::strsignal(c.signal));
    if (c.oldOutput) testing::writeFile(out(), "old output");
    const fs::path errFile = dir_ / "stderr";
    std::vector<std::string> arguments = {"-o", out().string(), in().string()};
    if (c.oldOutput) arguments.insert(arguments.begin(), "--force");
    const pid_t child = start(arguments, errFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bytesWritten(child) < (std::uint64_t{32} << 20) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(child, c.signal), 0);
    const Finished finished = wait(child, errFile);
    EXPECT_EQ(finished.status, 128 + c.signal) << finished.err;
    EXPECT_NE(finished.err.find("tsmerge: interrupted: nothing written"), std::string::npos)
        << finished.err;
    if (c.oldOutput) {
      EXPECT_EQ(entries(outFolder()), std::vector<std::string>{"all.ts"});
      EXPECT_EQ(readFile(out()), "old output");
    } else {
      EXPECT_TRUE(entries(outFolder()).empty());
    }
    fs::remove(out());
  }
}

// Two runs on the same new OUTPUT at once: one joins, the other finds the name taken (exit 2)
// and writes nothing; the output is one run's complete join.
TEST_F(CliSafetyTest, TwoRunsOnOneNewOutputNeverBothSucceed) {
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string bytes(50000, static_cast<char>('a' + i));
    testing::writeFile(in() / (std::to_string(i) + ".ts"), bytes);
    expected += bytes;
  }
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> arguments = {"-o", out().string(), in().string()};
    const pid_t first = start(arguments, dir_ / "err1");
    const pid_t second = start(arguments, dir_ / "err2");
    const Finished a = wait(first, dir_ / "err1");
    const Finished b = wait(second, dir_ / "err2");
    std::vector<int> codes = {a.status, b.status};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 2})) << a.err << b.err;
    EXPECT_EQ(entries(outFolder()), std::vector<std::string>{"all.ts"});
    EXPECT_TRUE(readFile(out()) == expected);
    fs::remove(out());
  }
}

// A program flips OUTPUT between absent and a symlink to a file outside it while runs without
// --force go on: the file the link points to is never written, and no run claims a success it
// did not have.
TEST_F(CliSafetyTest, ARacingSymlinkAtTheOutputNeverLeadsOutside) {
  testing::writeFile(in() / "1.ts", "joined bytes");
  const fs::path victim = dir_ / "victim";
  testing::writeFile(victim, "victim");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      std::error_code ignored;
      fs::create_symlink(victim, out(), ignored);
      fs::remove(out(), ignored);
    }
  });
  int joined = 0;
  for (int run = 0; run < 50; ++run) {
    const pid_t child = start({"-o", out().string(), in().string()}, dir_ / "err");
    const Finished finished = wait(child, dir_ / "err");
    ASSERT_TRUE(finished.status == 0 || finished.status == 2) << finished.err;
    if (finished.status == 0) ++joined;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(readFile(victim), "victim");
  EXPECT_EQ(fs::file_size(victim), 6u);
  // Nothing but the link's flips, the output and its runs' error file were ever made.
  for (const std::string& name : entries(outFolder())) EXPECT_EQ(name, "all.ts");
  std::printf("runs that joined: %d of 50\n", joined);
}

// Pseudo-files claim 0 bytes and may never end: each is read as it was at its open, nothing, at
// once (pagemap would stream gigabytes).
TEST_F(CliSafetyTest, APseudoFileIsReadAsItsSizeAtOpen) {
  testing::writeFile(in() / "1.ts", "one");
  fs::create_symlink("/proc/self/pagemap", in() / "2.ts");
  fs::create_symlink("/proc/self/status", in() / "3.ts");
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = start({"-o", out().string(), in().string()}, dir_ / "err");
  const Finished finished = wait(child, dir_ / "err");
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(readFile(out()), "one");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A full disk, on a real file system: a tmpfs of 256 KiB that the join outgrows. The write fails
// (or the close does), the user is told why, the old output stays and nothing else is left.
// Mounting needs root (CI runs as root); elsewhere the test is skipped.
TEST_F(CliSafetyTest, AFullDiskKeepsTheOldOutputAndLeavesNothingElse) {
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  testing::writeFile(in() / "1.ts", std::string(200 * 1024, 'a'));
  testing::writeFile(in() / "2.ts", std::string(200 * 1024, 'b'));
  const fs::path output = small / "all.ts";
  for (const bool force : {true, false}) {
    SCOPED_TRACE(force ? "replacing an old output" : "a new output");
    if (force) testing::writeFile(output, "old output");
    std::vector<std::string> arguments = {"-o", output.string(), in().string()};
    if (force) arguments.insert(arguments.begin(), "--force");
    const Finished finished = wait(start(arguments, dir_ / "err"), dir_ / "err");
    EXPECT_EQ(finished.status, 1) << finished.err;
    EXPECT_NE(finished.err.find("No space left on device"), std::string::npos) << finished.err;
    if (force) {
      EXPECT_EQ(entries(small), std::vector<std::string>{"all.ts"});
      EXPECT_EQ(readFile(output), "old output");
      fs::remove(output);
    } else {
      EXPECT_TRUE(entries(small).empty());
    }
  }
}

// Without /proc (a chroot, a container) the output cannot be named through its descriptor: it is
// written under a hidden name instead, and named as usual. Run in a mount namespace of its own
// whose /proc is unmounted; that needs root (CI runs as root), elsewhere the test is skipped.
TEST_F(CliSafetyTest, WithoutProcTheOutputIsStillNamed) {
  SKIP_WITHOUT_PROC_UNDER_ASAN();
  testing::writeFile(in() / "1.ts", "one");
  testing::writeFile(in() / "2.ts", "two");
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "replacing an old output" : "a new output");
    if (force) testing::writeFile(out(), "old output");
    const pid_t child = ::fork();
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::umount2("/proc", MNT_DETACH) != 0) {
        ::_exit(kCannotUnmount);
      }
      const std::string output = out().string();
      const std::string folder = in().string();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      std::vector<const char*> argv{TSMERGE_BINARY, "-o", output.c_str(), folder.c_str()};
      if (force) argv.insert(argv.begin() + 1, "--force");
      argv.push_back(nullptr);
      ::execv(TSMERGE_BINARY, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotUnmount) GTEST_SKIP() << "cannot unmount /proc here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(out()), "onetwo");
    EXPECT_EQ(entries(outFolder()), std::vector<std::string>{"all.ts"});
    fs::remove(out());
  }
}

// A source rewritten in place while it is read, to the same size, would come out torn (its start
// old, the rest new): it is left out whole and named. The join is stopped mid-source while the
// file is changed, so the change falls inside the read.
TEST_F(CliSafetyTest, ASourceRewrittenInPlaceWhileReadIsLeftOutWhole) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  sparseFile(in() / "1.ts", kSize);
  testing::writeFile(in() / "2.ts", "two");
  const pid_t child = start({"-o", out().string(), in().string()}, dir_ / "err");
  ASSERT_TRUE(waitUntilRead(child, std::uint64_t{32} << 20));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  const std::uint64_t readWhenStopped = ioCount(child, "rchar:");
  writeInPlace(in() / "1.ts", kSize / 2, "new bytes");
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  const Finished finished = wait(child, dir_ / "err");
  if (readWhenStopped >= kSize) GTEST_SKIP() << "the source was read before it could be changed";
  EXPECT_EQ(finished.status, 3) << finished.err;
  EXPECT_NE(finished.err.find("left out " + (in() / "1.ts").string() + ": changed while reading"),
            std::string::npos)
      << finished.err;
  EXPECT_EQ(readFile(out()), "two");
}

// Streamed with a timeline option, a source that changes while it is sent ends the stream: what
// went out is the start of the join as a file would hold it, in whole packets, and the message
// names the source and what of it was sent.
TEST_F(CliSafetyTest, AStreamEndsInWholePacketsAtASourceChangedWhileSent) {
  std::string samples = testing::concatenatedSegments(TSMERGE_SAMPLES);
  {
    std::ofstream large(in() / "1.ts", std::ios::binary);
    for (int i = 0; i < 100; ++i) large << samples;
  }
  testing::writeFile(in() / "2.ts", readFile(fs::path(TSMERGE_SAMPLES) / "1.ts"));
  const std::uint64_t size = fs::file_size(in() / "1.ts");
  const fs::path reference = dir_ / "reference.ts";
  ASSERT_EQ(wait(start({"--continuous-timeline", "-o", reference.string(), in().string()},
                       dir_ / "err"),
                 dir_ / "err")
                .status,
            0);
  const fs::path streamed = dir_ / "streamed.ts";
  Launch toStream;
  toStream.outFile = streamed;
  const pid_t child =
      start({"--continuous-timeline", "-o", "-", in().string()}, dir_ / "err", toStream);
  ASSERT_TRUE(waitUntilRead(child, std::uint64_t{24} << 20));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  const std::uint64_t readWhenStopped = ioCount(child, "rchar:");
  // The same bytes again: only the file's times say it was written.
  writeInPlace(in() / "1.ts", size - samples.size(), samples.substr(0, 188));
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  const Finished finished = wait(child, dir_ / "err");
  if (readWhenStopped >= size) GTEST_SKIP() << "the source was read before it could be changed";
  EXPECT_EQ(finished.status, 1) << finished.err;
  const std::string sent = readFile(streamed);
  EXPECT_GT(sent.size(), 0u);
  EXPECT_LT(sent.size(), size);
  EXPECT_EQ(sent.size() % 188, 0u);
  EXPECT_TRUE(readFile(reference).compare(0, sent.size(), sent) == 0);
  const std::string told = (in() / "1.ts").string() + ": changed while reading, after " +
                           std::to_string(sent.size()) +
                           " bytes of it were sent: the stream on standard output ends after " +
                           std::to_string(sent.size()) + " bytes, which cannot be taken back";
  EXPECT_NE(finished.err.find(told), std::string::npos) << finished.err;
}

// A signal to end a join streamed to standard output: nothing more is sent, the stream ends on a
// piece's end, and the message says after how many bytes; the exit code is 128 + the signal's.
TEST_F(CliSafetyTest, AnInterruptedStreamSaysWhereItEnds) {
  sparseFile(in() / "1.ts", std::uint64_t{4} << 30);
  Launch toStream;
  toStream.outFile = dir_ / "streamed";
  const pid_t child = start({"-o", "-", in().string()}, dir_ / "err", toStream);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bytesWritten(child) < (std::uint64_t{32} << 20) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(child, SIGINT), 0);
  const Finished finished = wait(child, dir_ / "err");
  EXPECT_EQ(finished.status, 128 + SIGINT) << finished.err;
  const std::uint64_t sent = fs::file_size(dir_ / "streamed");
  EXPECT_GE(sent, std::uint64_t{32} << 20);
  EXPECT_EQ(sent % 188, 0u);
  EXPECT_EQ(finished.err, "tsmerge: interrupted: the stream on standard output ends after " +
                              std::to_string(sent) + " bytes\n");
}

// A temporary output in the segment folder (the output's folder, too): one that no run holds is
// what a killed run left, so it is removed and named; one a running join holds (this test holds
// its lock, as a writer does) is left alone. Neither is joined.
TEST_F(CliSafetyTest, TemporaryFilesOfOtherRunsAreNotJoined) {
  testing::writeFile(in() / "1.ts", "one");
  testing::writeFile(in() / "2.ts", "two");
  const fs::path dead = in() / ".tsmerge-999-1.part";
  const fs::path live = in() / ".tsmerge-3f09a2c4d1e5b678.tmp";
  testing::writeFile(dead, "left by a killed run");
  testing::writeFile(live, "being written");
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const fs::path output = in() / "all.ts";
  const Finished finished = wait(start({"-o", output.string(), in().string()}, dir_ / "err"),
                                 dir_ / "err");
  ::close(held);
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(readFile(output), "onetwo");
  EXPECT_EQ(finished.err,
            "tsmerge: removed the temporary file of a join that did not finish: " +
                dead.string() + "\n" +
                "tsmerge: not joined, the temporary file of a join still running: " +
                live.string() + "\n");
  EXPECT_EQ(entries(in()), (std::vector<std::string>{".tsmerge-3f09a2c4d1e5b678.tmp", "1.ts",
                                                     "2.ts", "all.ts"}));
  EXPECT_EQ(readFile(live), "being written");
}

// The issue as met: a join into the segment folder killed with SIGKILL where /proc is missing
// leaves its hidden file; the next run does not join it, removes it and says so. Needs root (CI
// runs as root) for the mount namespace; elsewhere the test is skipped.
TEST_F(CliSafetyTest, AKilledJoinsFileIsNotJoinedByTheNextRun) {
  sparseFile(in() / "1.ts", std::uint64_t{4} << 30);
  const fs::path output = in() / "all.ts";
  Launch withoutProc;
  withoutProc.withoutProc = true;
  const pid_t killed =
      start({"--force", "-o", output.string(), in().string()}, dir_ / "err", withoutProc);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (bytesWritten(killed) < (std::uint64_t{32} << 20) &&
         std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(killed, &status, WNOHANG) == killed) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotUnmount) {
        GTEST_SKIP() << "cannot unmount /proc here";
      }
      FAIL() << "the join ended before it could be killed: " << readFile(dir_ / "err");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ::waitpid(killed, &status, 0);
  std::vector<std::string> leftover;
  for (const std::string& name : entries(in())) {
    if (name.rfind(".tsmerge-", 0) == 0) leftover.push_back(name);
  }
  ASSERT_EQ(leftover.size(), 1u) << "a killed run leaves its hidden file";

  fs::remove(in() / "1.ts");
  testing::writeFile(in() / "1.ts", "one");
  testing::writeFile(in() / "2.ts", "two");
  Launch toFile;
  toFile.outFile = dir_ / "told";
  const Finished next =
      wait(start({"--force", "-o", output.string(), in().string()}, dir_ / "err", toFile),
           dir_ / "err");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(readFile(dir_ / "told"), "joined 2 files, 6 bytes, into " + output.string() + "\n");
  EXPECT_EQ(readFile(output), "onetwo");
  EXPECT_EQ(next.err, "tsmerge: removed the temporary file of a join that did not finish: " +
                          (in() / leftover[0]).string() + "\n");
  EXPECT_EQ(entries(in()), (std::vector<std::string>{"1.ts", "2.ts", "all.ts"}));
}

// Two real runs: one writes its output (under a hidden name, where /proc is missing) into a folder
// that the other joins meanwhile. The writer's file is left alone and named, not joined; stopped,
// the writer removes it itself. Needs root for the mount namespace; skipped elsewhere.
TEST_F(CliSafetyTest, TheTemporaryFileOfARunningJoinIsLeftAlone) {
  SKIP_WITHOUT_PROC_UNDER_ASAN();
  const fs::path segments = dir_ / "segments";
  fs::create_directory(segments);
  testing::writeFile(segments / "1.ts", "one");
  sparseFile(in() / "1.ts", std::uint64_t{4} << 30);
  Launch withoutProc;
  withoutProc.withoutProc = true;
  const pid_t writer = start({"-o", (segments / "all.ts").string(), in().string()},
                             dir_ / "writer.err", withoutProc);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> hidden;
  while (hidden.empty() && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(writer, &status, WNOHANG) == writer) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotUnmount) {
        GTEST_SKIP() << "cannot unmount /proc here";
      }
      FAIL() << "the writer ended early: " << readFile(dir_ / "writer.err");
    }
    for (const std::string& name : entries(segments)) {
      if (name.rfind(".tsmerge-", 0) == 0) hidden.push_back(name);
    }
  }
  ASSERT_EQ(hidden.size(), 1u);
  const Finished reader =
      wait(start({"-o", out().string(), segments.string()}, dir_ / "err"), dir_ / "err");
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(readFile(out()), "one");
  EXPECT_EQ(reader.err, "tsmerge: not joined, the temporary file of a join still running: " +
                            (segments / hidden[0]).string() + "\n");
  ASSERT_EQ(::kill(writer, SIGTERM), 0);
  EXPECT_EQ(wait(writer, dir_ / "writer.err").status, 128 + SIGTERM);
  EXPECT_EQ(entries(segments), std::vector<std::string>{"1.ts"});
}

// A file-size limit (ulimit -f) is a write error like a full disk: no signal ends the program,
// the user is told, the old output stays and nothing else is left, with /proc or without (where
// the output is written under a hidden name). Without /proc needs root; skipped elsewhere.
TEST_F(CliSafetyTest, AFileSizeLimitIsAWriteErrorThatLeavesNothing) {
  testing::writeFile(in() / "1.ts", std::string(200 * 1024, 'a'));
  testing::writeFile(in() / "2.ts", std::string(200 * 1024, 'b'));
  for (const bool withoutProc : {false, true}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(withoutProc ? "without /proc, " : "") +
                   (force ? "replacing an old output" : "a new output"));
      if (force) testing::writeFile(out(), "old output");
      std::vector<std::string> arguments = {"-o", out().string(), in().string()};
      if (force) arguments.insert(arguments.begin(), "--force");
      Launch limited;
      limited.withoutProc = withoutProc;
      limited.fileSizeLimit = 100 * 1024;
      const Finished finished = wait(start(arguments, dir_ / "err", limited), dir_ / "err");
      if (finished.status == kCannotUnmount) GTEST_SKIP() << "cannot unmount /proc here";
      EXPECT_EQ(finished.status, 1) << finished.err;
      EXPECT_NE(finished.err.find("cannot write " + out().string() + ": File too large"),
                std::string::npos)
          << finished.err;
      if (force) {
        EXPECT_EQ(entries(outFolder()), std::vector<std::string>{"all.ts"});
        EXPECT_EQ(readFile(out()), "old output");
        fs::remove(out());
      } else {
        EXPECT_TRUE(entries(outFolder()).empty());
      }
    }
  }
}

}  // namespace
}  // namespace tsmerge
