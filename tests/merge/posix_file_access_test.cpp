/*
 * Checks PosixFileAccess against a real temporary folder: which entries a folder listing returns,
 * which paths open as sources, when two open files count as the same file, and how an output file
 * is built. The fixture gives each test its own temp folder, with helpers to name, write and read
 * files in it. Output tests follow one sequence: createOutput, writes and truncates, then publish.
 * Until publish, the target name keeps its old contents.
 */
#include "platform/posix_file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/test_files.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;

class PosixFileAccessTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp_ / name; }
  void write(const std::string& name, const std::string& text) const {
    testing::writeFile(path(name), text);
  }
  std::string read(const std::string& name) const { return testing::readFile(path(name)); }

  // temp_ must be declared before dir_: members initialize in declaration order, and dir_ reads
  // temp_.path().
  testing::TempDir temp_{"tsmerge-fa"};
  const std::string dir_ = temp_.path().string();
  PosixFileAccess files_;
};

// The expected list leaves out both "sub" and the symlink to it, but keeps the FIFO, the symlink
// to a file, the hidden file and the read-only file.
TEST_F(PosixFileAccessTest, ListsEverythingButFolders) {
  write("1.ts", "a");
  write(".hidden", "b");
  write("ro.ts", "c");
  fs::permissions(path("ro.ts"), fs::perms::owner_read);
  fs::create_directory(path("sub"));
  write("sub/inner.ts", "d");
  fs::create_directory_symlink(path("sub"), path("linked-folder"));
  fs::create_symlink(path("1.ts"), path("linked-file"));
  // mkfifo returns 0 on success; ASSERT ends the test here if the FIFO could not be made, since
  // later checks depend on it.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  auto names = files_.listFolder(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "1.ts", "fifo", "linked-file", "ro.ts"}));
  // A folder that does not exist gives an empty list rather than a failure.
  EXPECT_TRUE(files_.listFolder(path("missing")).empty());
}

TEST_F(PosixFileAccessTest, OpensReadOnlyFilesAndRefusesWhatIsNotARegularFile) {
  write("ro.ts", "read only");
  fs::permissions(path("ro.ts"), fs::perms::owner_read);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("sub"));

  auto readOnly = files_.openSource(path("ro.ts"));
  ASSERT_TRUE(readOnly.file) << readOnly.error;
  std::uint8_t buffer[64];
  const ReadResult r = readOnly.file->read(buffer);
  EXPECT_EQ(std::string(buffer, buffer + r.bytes), "read only");
  // The second read is past the end of the file, so it returns 0 bytes.
  EXPECT_EQ(readOnly.file->read(buffer).bytes, 0u);

  // Opening a FIFO without a writer would block a plain open; it must come back at once.
  for (const char* name : {"fifo", "sub"}) {
    SCOPED_TRACE(name);
    const auto refused = files_.openSource(path(name));
    EXPECT_FALSE(refused.file);
    EXPECT_EQ(refused.error, "not a regular file");
  }
  // /dev/zero is a character device, so it is refused as well; its error text is not checked.
  EXPECT_FALSE(files_.openSource("/dev/zero").file);
  const auto missing = files_.openSource(path("missing"));
  EXPECT_FALSE(missing.file);
  EXPECT_FALSE(missing.error.empty());
}

TEST_F(PosixFileAccessTest, IdentityIgnoresSpellingAndFollowsHardLinks) {
  write("a.ts", "x");
  write("b.ts", "x");
  fs::create_hard_link(path("a.ts"), path("hard.ts"));
  const auto a = files_.openSource(path("a.ts"));
  // The same file reached through a doubled separator and a "." element.
  const auto a2 = files_.openSource(dir_ + "//./a.ts");
  const auto hard = files_.openSource(path("hard.ts"));
  const auto b = files_.openSource(path("b.ts"));
  ASSERT_TRUE(a.file && a2.file && hard.file && b.file);
  EXPECT_EQ(a.file->identity(), a2.file->identity());
  EXPECT_EQ(a.file->identity(), hard.file->identity());
  EXPECT_FALSE(a.file->identity() == b.file->identity());
}

TEST_F(PosixFileAccessTest, OutputIsWrittenUnnamedCutBackAndNamedOnlyWhenPublished) {
  write("out.ts", "old contents");
  // With false as the second argument, an existing name is refused, and the result reports
  // nameTaken.
  const auto refused = files_.createOutput(path("out.ts"), false);
  EXPECT_FALSE(refused.file);
  EXPECT_TRUE(refused.nameTaken);
  {
    // Dropped unpublished: the old file stays and nothing else is left in the folder.
    auto dropped = files_.createOutput(path("out.ts"), true);
    ASSERT_TRUE(dropped.file) << dropped.error;
    EXPECT_EQ(dropped.file->write(std::span(reinterpret_cast<const std::uint8_t*>("x"), 1)), "");
  }
  EXPECT_EQ(read("out.ts"), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto out = files_.createOutput(path("out.ts"), true);
  ASSERT_TRUE(out.file) << out.error;
  const std::string first = "first", second = "second";
  EXPECT_EQ(out.file->write(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())), "");
  EXPECT_EQ(out.file->write(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())), "");
  // "first" + "second" is 11 bytes; truncate(5) cuts this back to "first", and the next 3-byte
  // write appends "sec" at the new end, giving "firstsec".
  EXPECT_EQ(out.file->truncate(5), "");
  EXPECT_EQ(out.file->write(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), 3)), "");
  EXPECT_EQ(read("out.ts"), "old contents");
  EXPECT_EQ(out.file->publish(), "");
  // A second publish also returns an empty error.
  EXPECT_EQ(out.file->publish(), "");
  EXPECT_EQ(read("out.ts"), "firstsec");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PosixFileAccessTest, OutputThatCannotBeCreatedSaysWhy) {
  fs::create_directory(path("folder"));
  // Both a folder as the target and a target inside a missing folder must fail with a non-empty
  // error.
  for (const std::string& target : {path("folder"), path("missing/out.ts")}) {
    SCOPED_TRACE(target);
    const auto out = files_.createOutput(target, true);
    EXPECT_FALSE(out.file);
    EXPECT_FALSE(out.error.empty());
  }
}

}  // namespace
}  // namespace tsmerge
