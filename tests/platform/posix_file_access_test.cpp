#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PosixFileAccessTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp_ / name; }
  void write(const std::string& name, const std::string& text) const {
    testing::writeFile(path(name), text);
  }
  std::string read(const std::string& name) const { return testing::readFile(path(name)); }
  std::unique_ptr<SourceFolder> folder(const std::string& at) {
    auto opened = files_.openFolder(at);
    EXPECT_TRUE(opened.ok()) << fileErrorReason(*opened.error);
    return std::move(opened.value);
  }
  FileResult<std::unique_ptr<SourceFile>> open(const std::string& name) {
    return folder(dir_)->openSource(name, path(name));
  }
  std::string readAll(SourceFile& file) {
    std::string text;
    std::uint8_t buffer[64];
    for (;;) {
      const ReadResult r = file.read(buffer);
      EXPECT_TRUE(r.ok());
      if (r.bytes == 0) return text;
      text.append(buffer, buffer + r.bytes);
    }
  }

  testing::TempDir temp_{"tsmerge-fa"};
  const std::string dir_ = temp_.path().string();
  PlatformFileAccess files_;
};

TEST_F(PosixFileAccessTest, ListsEverythingButFolders) {
  write("1.ts", "a");
  write(".hidden", "b");
  write("ro.ts", "c");
  fs::permissions(path("ro.ts"), fs::perms::owner_read);
  fs::create_directory(path("sub"));
  write("sub/inner.ts", "d");
  fs::create_directory_symlink(path("sub"), path("linked-folder"));
  fs::create_symlink(path("1.ts"), path("linked-file"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  auto listed = folder(dir_)->list();
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names = listed.value.toVector();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "1.ts", "fifo", "linked-file", "ro.ts"}));
}

// A folder that cannot be read says why, with the system's code, before anything is listed.
TEST_F(PosixFileAccessTest, AFolderThatCannotBeOpenedSaysWhy) {
  write("file.ts", "x");
  const struct {
    std::string folder;
    std::errc code;
  } kCases[] = {
      {path("missing"), std::errc::no_such_file_or_directory},
      {path("file.ts"), std::errc::not_a_directory},
      {dir_ + "/" + std::string(300, 'n'), std::errc::filename_too_long},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder.substr(0, 80));
    const auto opened = files_.openFolder(c.folder);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error->operation, FileOperation::ListFolder);
    EXPECT_EQ(opened.error->path, c.folder);
    EXPECT_EQ(opened.error->code, c.code);
  }
}

TEST_F(PosixFileAccessTest, TheRootIsKnownHoweverItsPathIsSpelt) {
  for (const char* root : {"/", "//", "/.", "/tmp/..", "/./tmp/../."}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(folder(root)->isRoot());
  }
  fs::create_directory_symlink("/", path("to-root"));
  EXPECT_TRUE(folder(path("to-root"))->isRoot());
  EXPECT_FALSE(folder(dir_)->isRoot());
  EXPECT_FALSE(folder("/tmp")->isRoot());
}

TEST_F(PosixFileAccessTest, OpensReadOnlyFilesAndRefusesWhatIsNotARegularFile) {
  write("ro.ts", "read only");
  fs::permissions(path("ro.ts"), fs::perms::owner_read);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("sub"));
  fs::create_symlink("/dev/zero", path("zero"));

  auto readOnly = open("ro.ts");
  ASSERT_TRUE(readOnly.ok()) << fileErrorReason(*readOnly.error);
  EXPECT_EQ(readOnly.value->sizeAtOpen(), 9u);
  EXPECT_EQ(readAll(*readOnly.value), "read only");

  // Opening a FIFO without a writer would block a plain open; it must come back at once.
  for (const char* name : {"fifo", "sub", "zero"}) {
    SCOPED_TRACE(name);
    const auto refused = open(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->code, SourceProblem::NotRegularFile);
    EXPECT_EQ(refused.error->path, path(name));
  }
  const auto missing = open("missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->code, std::errc::no_such_file_or_directory);
}

// A pseudo-file claims 0 bytes and may never end (or block): its size at open is what is read.
TEST_F(PosixFileAccessTest, APseudoFileHasSizeZeroAtOpen) {
  fs::create_symlink("/proc/self/status", path("status"));
  const auto status = open("status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value->sizeAtOpen(), 0u);
}

// Sources open relative to the open folder: a name that fits under a folder path longer than the
// system takes in one path, and the folder's own files after it was renamed.
TEST_F(PosixFileAccessTest, SourcesOpenRelativeToTheOpenFolder) {
  std::string deep = dir_;
  while (deep.size() < 4033) {
    deep += "/" + std::string(std::max<std::size_t>(1, std::min<std::size_t>(200, 4033 - deep.size() - 1)), 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  const std::string name(200, 'n');
  const fs::path working = fs::current_path();
  ASSERT_EQ(::chdir(deep.substr(0, deep.rfind('/')).c_str()), 0);
  testing::writeFile(deep.substr(deep.rfind('/') + 1) + "/" + name, "deep");
  fs::current_path(working);
  auto deepFolder = folder(deep);
  auto names = deepFolder->list();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value.toVector(), std::vector<std::string>{name});
  auto deepFile = deepFolder->openSource(name, deep + "/" + name);
  ASSERT_TRUE(deepFile.ok()) << fileErrorReason(*deepFile.error);
  EXPECT_EQ(readAll(*deepFile.value), "deep");

  fs::create_directory(path("a"));
  write("a/1.ts", "from a");
  auto a = folder(path("a"));
  fs::rename(path("a"), path("b"));
  fs::create_directory(path("a"));
  write("a/1.ts", "a new a");
  auto first = a->openSource("1.ts", path("a/1.ts"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(readAll(*first.value), "from a");
}

TEST_F(PosixFileAccessTest, IdentityIgnoresSpellingAndFollowsHardLinks) {
  write("a.ts", "x");
  write("b.ts", "x");
  fs::create_hard_link(path("a.ts"), path("hard.ts"));
  const auto a = open("a.ts");
  const auto a2 = folder(dir_ + "//.")->openSource("a.ts", "a.ts");
  const auto hard = open("hard.ts");
  const auto b = open("b.ts");
  ASSERT_TRUE(a.ok() && a2.ok() && hard.ok() && b.ok());
  EXPECT_EQ(a.value->identity(), a2.value->identity());
  EXPECT_EQ(a.value->identity(), hard.value->identity());
  EXPECT_FALSE(a.value->identity() == b.value->identity());
}

TEST_F(PosixFileAccessTest, OutputIsWrittenUnnamedCutBackAndNamedOnlyWhenPublished) {
  write("out.ts", "old contents");
  const auto refused = files_.createOutput(path("out.ts"), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error->nameTaken());
  {
    // Dropped unpublished: the old file stays and nothing else is left in the folder.
    auto dropped = files_.createOutput(path("out.ts"), true);
    ASSERT_TRUE(dropped.ok()) << fileErrorReason(*dropped.error);
    EXPECT_FALSE(dropped.value->write(bytesOf("x")));
  }
  EXPECT_EQ(read("out.ts"), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto out = files_.createOutput(path("out.ts"), true);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out.value->write(bytesOf("first")));
  EXPECT_FALSE(out.value->write(bytesOf("second")));
  EXPECT_FALSE(out.value->truncate(5));
  EXPECT_FALSE(out.value->write(bytesOf("sec")));
  EXPECT_EQ(read("out.ts"), "old contents");
  EXPECT_FALSE(out.value->publish());
  EXPECT_FALSE(out.value->publish());
  EXPECT_EQ(read("out.ts"), "firstsec");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Without leave to replace, a name taken after the output was created (another run, a link put
// there meanwhile) is not replaced when publishing: the publish fails and says the name is taken.
TEST_F(PosixFileAccessTest, PublishingNeverReplacesANameTakenMeanwhile) {
  write("victim", "victim");
  auto out = files_.createOutput(path("out.ts"), false);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out.value->write(bytesOf("joined")));
  fs::create_symlink(path("victim"), path("out.ts"));
  const std::optional<FileError> published = out.value->publish();
  ASSERT_TRUE(published.has_value());
  EXPECT_TRUE(published->nameTaken());
  EXPECT_EQ(read("victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(path("out.ts")));
}

TEST_F(PosixFileAccessTest, OutputThatCannotBeCreatedSaysWhy) {
  fs::create_directory(path("folder"));
  const struct {
    std::string target;
    std::errc code;
  } kCases[] = {
      {path("folder"), std::errc::is_a_directory},
      {path("missing/out.ts"), std::errc::no_such_file_or_directory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    const auto out = files_.createOutput(c.target, true);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error->operation, FileOperation::CreateOutput);
    EXPECT_EQ(out.error->code, c.code);
  }
}

// A temporary output's writer holds a flock on it as long as it lives: a file of that kind that
// nobody holds is removed, one that somebody holds stays, and only regular files are removed.
TEST_F(PosixFileAccessTest, ALeftoverIsRemovedOnlyWhenNoRunHoldsIt) {
  write(".tsmerge-1-1.part", "dead");
  write(".tsmerge-2-1.part", "live");
  write("target", "not ours");
  fs::create_symlink(path("target"), path(".tsmerge-3-1.part"));
  const int held = ::open(path(".tsmerge-2-1.part").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const struct {
    const char* name;
    std::optional<LeftoverFate> fate;  // nothing: an error
    bool staysBehind;
  } kCases[] = {
      {".tsmerge-1-1.part", LeftoverFate::Removed, false},
      {".tsmerge-2-1.part", LeftoverFate::InUse, true},
      {".tsmerge-3-1.part", {}, true},
      {".tsmerge-4-1.part", LeftoverFate::InUse, false},  // gone before it was looked at
  };
  auto in = folder(dir_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileResult<LeftoverFate> fate = in->removeLeftover(c.name, path(c.name));
    ASSERT_EQ(fate.ok(), c.fate.has_value());
    if (c.fate) {
      EXPECT_EQ(fate.value, *c.fate);
    } else {
      EXPECT_EQ(fate.error->code, SourceProblem::NotRegularFile);
      EXPECT_EQ(fate.error->path, path(c.name));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path(c.name))), c.staysBehind);
  }
  ::close(held);
  EXPECT_EQ(read("target"), "not ours");
}

// A file's version at its open against the one at its end: a write in place, even of the same
// size, shows; reading does not.
TEST_F(PosixFileAccessTest, AFileWrittenInPlaceIsAnotherVersion) {
  write("1.ts", "0123456789");
  auto opened = open("1.ts");
  ASSERT_TRUE(opened.ok());
  SourceFile& file = *opened.value;
  EXPECT_EQ(readAll(file), "0123456789");
  FileResult<FileVersion> now = file.currentVersion();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value, file.versionAtOpen());
  EXPECT_EQ(file.sizeAtOpen(), 10u);
  // Times can stand still for a clock tick: set the modification time back, as a rewrite within
  // one tick would leave it, and see the change time move all the same.
  const FileVersion before = file.versionAtOpen();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::fstream rewrite(path("1.ts"), std::ios::in | std::ios::out | std::ios::binary);
    rewrite.seekp(3);
    rewrite << "x";
  }
  now = file.currentVersion();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value.size, before.size);
  EXPECT_NE(now.value.modified, before.modified);
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(before.modified / 1000000000),
                              static_cast<long>(before.modified % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("1.ts").c_str(), times, 0), 0);
  now = file.currentVersion();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value.modified, before.modified);
  EXPECT_NE(now.value, before);
}

// The standard output as an output: what it is given goes out at once; it takes nothing back,
// but cutting back to what it was given is no change and succeeds.
TEST_F(PosixFileAccessTest, TheStandardOutputTakesNothingBack) {
  const int file = ::open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = ::dup(STDOUT_FILENO);
  std::fflush(stdout);
  ::dup2(file, STDOUT_FILENO);
  std::optional<FileError> wrote, same, back, published;
  {
    auto out = files_.openStandardOutput();
    if (out.ok()) {
      wrote = out.value->write(bytesOf("joined"));
      same = out.value->truncate(6);
      back = out.value->truncate(3);
      published = out.value->publish();
    }
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_FALSE(wrote);
  EXPECT_FALSE(same);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->code, SourceProblem::AlreadySent);
  EXPECT_FALSE(published);
  EXPECT_EQ(read("stdout"), "joined");
}

}  // namespace
}  // namespace tsmerge
