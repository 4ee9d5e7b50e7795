// The Windows file access and path rules on live folders, run under Wine (or on Windows).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_host.h"
#include "live_folder.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "merge/source_list.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tsmerge {
namespace {

using windows::narrow;
using windows::widen;

// UTF-8 names the system's code page may not hold: "分段" (segments), "合并" (joined).
const std::string kSegments = "\xE5\x88\x86\xE6\xAE\xB5";
const std::string kJoined = "\xE5\x90\x88\xE5\xB9\xB6";

using testing::exists;
using testing::LiveFolder;
using testing::readFile;
using testing::writeFile;

std::string describe(const std::optional<FileError>& error) {
  return error ? error->path + ": " + fileErrorReason(*error) : std::string();
}

// Opens a source as the merge does: through the open folder (here the system's temporary one;
// on Windows sources open by their full path).
FileResult<std::unique_ptr<SourceFile>> openSource(PlatformFileAccess& files,
                                                   const std::string& path) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  auto folder = files.openFolder(windowsPathRules().folderPattern(narrow(temp, length)));
  EXPECT_TRUE(folder.ok()) << describe(folder.error);
  return folder.value->openSource(path.substr(path.find_last_of("\\/") + 1), path);
}

// The names the folder lists, or the error.
FileResult<std::vector<std::string>> listFolder(PlatformFileAccess& files,
                                                const std::string& folder) {
  auto opened = files.openFolder(windowsPathRules().folderPattern(folder));
  if (!opened.ok()) return std::move(*opened.error);
  FileResult<NameList> names = opened.value->list();
  if (!names.ok()) return std::move(*names.error);
  return names.value.toVector();
}

std::string readAll(SourceFile& file) {
  std::string bytes;
  std::vector<std::uint8_t> piece(7);
  for (;;) {
    const ReadResult got = file.read(piece);
    EXPECT_TRUE(got.ok()) << describe(got.error);
    if (!got.ok() || got.bytes == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(piece.data()), got.bytes);
  }
}

TEST(WindowsFileAccess, ListsFilesWithChineseNamesButNotSubFolders) {
  LiveFolder folder("list-" + kSegments);
  ASSERT_TRUE(writeFile(folder / (kSegments + "1.ts"), "a"));
  ASSERT_TRUE(writeFile(folder / "2.ts", "b"));
  ASSERT_TRUE(writeFile(folder / "no-dot", "c"));
  ::CreateDirectoryW(widen(folder / "sub").c_str(), nullptr);
  ASSERT_TRUE(writeFile(folder / "sub\\inside.ts", "d"));

  PlatformFileAccess files;
  FileResult<std::vector<std::string>> names = listFolder(files, folder.path());
  ASSERT_TRUE(names.ok()) << describe(names.error);
  std::sort(names.value.begin(), names.value.end());
  const std::vector<std::string> expected = {"2.ts", "no-dot", kSegments + "1.ts"};
  EXPECT_EQ(names.value, expected);
  // A folder that cannot be listed says why.
  const auto missing = listFolder(files, folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->code, std::errc::no_such_file_or_directory);
  const auto notAFolder = listFolder(files, folder / "2.ts");
  ASSERT_FALSE(notAFolder.ok());
  EXPECT_EQ(notAFolder.error->code, std::errc::not_a_directory);
}

TEST(WindowsFileAccess, IdentityFollowsTheFileNotItsSpelling) {
  LiveFolder folder("identity");
  ASSERT_TRUE(writeFile(folder / "Clip.ts", "one"));
  ASSERT_TRUE(writeFile(folder / "other.ts", "two"));
  PlatformFileAccess files;

  const struct {
    const char* what;
    std::string spelling;
  } kSameFile[] = {
      {"doubled separator", folder.path() + "\\\\Clip.ts"},
      {"other case", folder / "CLIP.TS"},
      {"slash and dot", folder.path() + "/./Clip.ts"},
      {"through ..", folder.path() + "\\sub\\..\\Clip.ts"},
  };
  auto plain = openSource(files, folder / "Clip.ts");
  ASSERT_TRUE(plain.ok()) << describe(plain.error);
  for (const auto& row : kSameFile) {
    SCOPED_TRACE(row.what);
    auto same = openSource(files, row.spelling);
    ASSERT_TRUE(same.ok()) << describe(same.error);
    EXPECT_EQ(same.value->identity(), plain.value->identity());
  }
  auto other = openSource(files, folder / "other.ts");
  ASSERT_TRUE(other.ok()) << describe(other.error);
  EXPECT_NE(other.value->identity(), plain.value->identity());

  // The output's identity is that of the file it replaces, so a source can be told from it.
  auto output = files.createOutput(folder / "other.ts", true);
  ASSERT_TRUE(output.ok()) << describe(output.error);
  EXPECT_EQ(output.value->identity(), other.value->identity());
  other.value.reset();  // the job has closed every source when it names the output
  EXPECT_FALSE(output.value->publish());
}

std::vector<std::string> sortedEntries(const std::string& folder) {
  std::vector<std::string> names = testing::entriesOf(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WindowsFileAccess, OutputTakesItsNameOnlyWhenPublished) {
  LiveFolder folder("publish");
  PlatformFileAccess files;
  const std::string out = folder / (kJoined + ".ts");
  auto output = files.createOutput(out, false);
  ASSERT_TRUE(output.ok()) << describe(output.error);
  ASSERT_FALSE(output.value->write(bytesOf("joined")));
  // Meanwhile the folder holds one hidden file under another name, and the output's name nothing.
  const std::vector<std::string> during = sortedEntries(folder.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(during[0], kJoined + ".ts");
  EXPECT_NE(::GetFileAttributesW(widen(folder / during[0]).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(exists(out));

  EXPECT_FALSE(output.value->publish());
  EXPECT_EQ(sortedEntries(folder.path()), std::vector<std::string>{kJoined + ".ts"});
  EXPECT_EQ(readFile(out), "joined");
  EXPECT_EQ(::GetFileAttributesW(widen(out).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  output.value.reset();
  EXPECT_EQ(readFile(out), "joined");
}

TEST(WindowsFileAccess, AnOutputNotPublishedLeavesTheFolderAsItWas) {
  const struct {
    const char* what;
    std::optional<std::string> old;  // the file at the output's name before
    bool replace;
  } kCases[] = {
      {"a new name", std::nullopt, false},
      {"a new name, replacing allowed", std::nullopt, true},
      {"an old file to replace", std::string("old bytes"), true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    LiveFolder folder("unpublished");
    const std::string out = folder / "out.ts";
    if (row.old) {
      ASSERT_TRUE(writeFile(out, *row.old));
    }
    const std::vector<std::string> before = sortedEntries(folder.path());
    PlatformFileAccess files;
    auto output = files.createOutput(out, row.replace);
    ASSERT_TRUE(output.ok()) << describe(output.error);
    ASSERT_FALSE(output.value->write(bytesOf("half a join")));
    EXPECT_EQ(readFile(out), row.old.value_or("<missing>"));
    output.value.reset();  // a failed or stopped merge
    EXPECT_EQ(sortedEntries(folder.path()), before);
    EXPECT_EQ(readFile(out), row.old.value_or("<missing>"));
  }
}

TEST(WindowsFileAccess, AnExistingNameIsReplacedOnlyWhenAllowed) {
  LiveFolder folder("replace");
  const std::string out = folder / "out.ts";
  PlatformFileAccess files;

  // Taken before the join: refused at once, nothing written.
  ASSERT_TRUE(writeFile(out, "old"));
  auto refused = files.createOutput(out, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error->nameTaken());
  EXPECT_EQ(sortedEntries(folder.path()), std::vector<std::string>{"out.ts"});
  EXPECT_EQ(readFile(out), "old");

  // Allowed: the old file stays whole until the new one is named, and is then replaced.
  auto replacing = files.createOutput(out, true);
  ASSERT_TRUE(replacing.ok()) << describe(replacing.error);
  ASSERT_FALSE(replacing.value->write(bytesOf("new")));
  EXPECT_EQ(readFile(out), "old");
  EXPECT_FALSE(replacing.value->publish());
  EXPECT_EQ(readFile(out), "new");
  EXPECT_EQ(sortedEntries(folder.path()), std::vector<std::string>{"out.ts"});

  // Taken during the join by another program: the naming fails as taken, the other file stays,
  // and nothing of the join is left.
  const std::string raced = folder / "raced.ts";
  auto racing = files.createOutput(raced, false);
  ASSERT_TRUE(racing.ok()) << describe(racing.error);
  ASSERT_FALSE(racing.value->write(bytesOf("join")));
  ASSERT_TRUE(writeFile(raced, "theirs"));
  const std::optional<FileError> failed = racing.value->publish();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->nameTaken()) << describe(failed);
  racing.value.reset();
  EXPECT_EQ(readFile(raced), "theirs");
  EXPECT_EQ(sortedEntries(folder.path()), (std::vector<std::string>{"out.ts", "raced.ts"}));
}

// The writer keeps its temporary file marked for deletion and unshared while it lives: another
// run leaves it alone, and it goes with the handle, however the process ends. A file of that
// kind that nobody holds (left by a run that died) is removed, and only regular files are.
TEST(WindowsFileAccess, ATemporaryOutputIsHeldWhileWrittenAndALeftOneRemoved) {
  LiveFolder folder("leftovers");
  PlatformFileAccess files;
  auto output = files.createOutput(folder / "out.ts", false);
  ASSERT_TRUE(output.ok()) << describe(output.error);
  ASSERT_FALSE(output.value->write(bytesOf("being written")));
  const std::vector<std::string> during = sortedEntries(folder.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(isTemporaryOutputName(during[0])) << during[0];
  ASSERT_TRUE(writeFile(folder / ".tsmerge-0123456789abcdef.tmp", "left by a dead run"));
  ASSERT_TRUE(::CreateDirectoryW(widen(folder / ".tsmerge-folder.tmp").c_str(), nullptr));
  auto opened = files.openFolder(windowsPathRules().folderPattern(folder.path()));
  ASSERT_TRUE(opened.ok()) << describe(opened.error);
  SourceFolder& listed = *opened.value;

  const FileResult<LeftoverFate> live = listed.removeLeftover(during[0], folder / during[0]);
  ASSERT_TRUE(live.ok()) << describe(live.error);
  EXPECT_EQ(live.value, LeftoverFate::InUse);
  const FileResult<LeftoverFate> dead = listed.removeLeftover(
      ".tsmerge-0123456789abcdef.tmp", folder / ".tsmerge-0123456789abcdef.tmp");
  ASSERT_TRUE(dead.ok()) << describe(dead.error);
  EXPECT_EQ(dead.value, LeftoverFate::Removed);
  const FileResult<LeftoverFate> notAFile =
      listed.removeLeftover(".tsmerge-folder.tmp", folder / ".tsmerge-folder.tmp");
  ASSERT_FALSE(notAFile.ok());
  EXPECT_EQ(notAFile.error->code, SourceProblem::NotRegularFile);
  EXPECT_EQ(sortedEntries(folder.path()),
            (std::vector<std::string>{during[0], ".tsmerge-folder.tmp"}));

  // Published, the join stays when its handle is gone; unpublished, nothing is left.
  EXPECT_FALSE(output.value->publish());
  output.value.reset();
  EXPECT_EQ(readFile(folder / "out.ts"), "being written");
  ::RemoveDirectoryW(widen(folder / ".tsmerge-folder.tmp").c_str());
  EXPECT_EQ(sortedEntries(folder.path()), std::vector<std::string>{"out.ts"});
}

// A version as the failure message shows it.
std::string shown(const FileVersion& version) {
  return "{size " + std::to_string(version.size) + ", written " +
         std::to_string(version.modified) + ", changed " + std::to_string(version.changed) + "}";
}

// What tells a file written in place, even to the same size, from the file as it was opened.
TEST(WindowsFileAccess, AFileWrittenInPlaceIsAnotherVersion) {
  LiveFolder folder("version");
  ASSERT_TRUE(writeFile(folder / "1.ts", "0123456789"));
  PlatformFileAccess files;
  auto source = openSource(files, folder / "1.ts");
  ASSERT_TRUE(source.ok()) << describe(source.error);
  EXPECT_EQ(readAll(*source.value), "0123456789");
  const FileVersion atOpen = source.value->versionAtOpen();
  FileResult<FileVersion> now = source.value->currentVersion();
  ASSERT_TRUE(now.ok()) << describe(now.error);
  EXPECT_EQ(now.value, atOpen) << "read only, yet " << shown(now.value) << " after "
                               << shown(atOpen);
  EXPECT_EQ(source.value->sizeAtOpen(), 10u);
  // A file system's clock may stand still for longer than the first pause (coarse file times):
  // the rewrite is then made once more a second later, as a later writer would make it.
  for (const DWORD pause : {20, 1100}) {
    ::Sleep(pause);
    const HANDLE writer = ::CreateFileW(widen(folder / "1.ts").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer, "x", 1, &written, nullptr));
    ::CloseHandle(writer);
    now = source.value->currentVersion();
    ASSERT_TRUE(now.ok()) << describe(now.error);
    if (now.value != atOpen) break;
  }
  EXPECT_EQ(now.value.size, 10u);
  EXPECT_NE(now.value, atOpen) << "rewritten, yet still " << shown(now.value);
}

// The standard output as an output: what it is given goes out at once; it takes nothing back.
TEST(WindowsFileAccess, TheStandardOutputTakesNothingBack) {
  LiveFolder folder("stdout");
  const HANDLE file = ::CreateFileW(widen(folder / "stdout").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  std::optional<FileError> wrote, same, back;
  {
    PlatformFileAccess files;
    auto out = files.openStandardOutput();
    if (out.ok()) {
      wrote = out.value->write(bytesOf("joined"));
      same = out.value->truncate(6);
      back = out.value->truncate(3);
    }
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(file);
  EXPECT_FALSE(wrote) << describe(wrote);
  EXPECT_FALSE(same) << describe(same);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->code, SourceProblem::AlreadySent);
  EXPECT_EQ(readFile(folder / "stdout"), "joined");
}

TEST(WindowsFileAccess, ReadsReadOnlySourcesAndLetsOthersWriteAndDeleteThem) {
  LiveFolder folder("read-only");
  const std::string path = folder / "1.ts";
  ASSERT_TRUE(writeFile(path, "read-only bytes"));
  ASSERT_TRUE(::SetFileAttributesW(windows::extendedPath(path).c_str(), FILE_ATTRIBUTE_READONLY));
  PlatformFileAccess files;
  auto source = openSource(files, path);
  ASSERT_TRUE(source.ok()) << describe(source.error);
  EXPECT_EQ(readAll(*source.value), "read-only bytes");

  // While it is open, another program may still open it for writing and delete it.
  ASSERT_TRUE(writeFile(folder / "2.ts", "x"));
  auto held = openSource(files, folder / "2.ts");
  ASSERT_TRUE(held.ok()) << describe(held.error);
  const HANDLE writer = ::CreateFileW(windows::extendedPath(folder / "2.ts").c_str(),
                                      GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_TRUE(::DeleteFileW(windows::extendedPath(folder / "2.ts").c_str()));
}

TEST(WindowsFileAccess, RefusesWhatIsNotARegularFile) {
  LiveFolder folder("refused");
  ::CreateDirectoryW(widen(folder / "sub").c_str(), nullptr);
  PlatformFileAccess files;
  const struct {
    const char* what;
    std::string path;
  } kCases[] = {
      {"missing file", folder / "missing.ts"},
      {"folder", folder / "sub"},
      {"device name outside a folder", "NUL"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    const auto opened = openSource(files, row.path);
    EXPECT_FALSE(opened.ok());
  }
  // In a folder, "nul" is an ordinary file name.
  ASSERT_TRUE(writeFile(folder / "nul", "not a device"));
  const auto named = openSource(files, folder / "nul");
  ASSERT_TRUE(named.ok()) << describe(named.error);
  EXPECT_EQ(readAll(*named.value), "not a device");
}

TEST(WindowsText, NamesWindowsAllows) {
  const struct {
    std::wstring name;
    bool allowed;
  } kCases[] = {
      {L"all.ts", true},
      {L"中.ts", true},
      {L"out,2024 & more; x.ts", true},
      {L".hidden", true},
      {L"CONSOLE.ts", true},
      {L"COM10", true},
      {L"nul-file.ts", true},
      {L"bad?.ts", false},
      {L"a<b", false},
      {L"a>b", false},
      {L"a:b", false},
      {L"a\"b", false},
      {L"a|b", false},
      {L"a*b", false},
      {L"a\tb", false},
      {L"CON", false},
      {L"con", false},
      {L"NUL.ts", false},
      {L"nul.tar.gz", false},
      {L"AUX .ts", false},
      {L"PRN", false},
      {L"COM1", false},
      {L"lpt9.txt", false},
      {L"COM\u00B9.ts", false},
      {L"out.", false},
      {L"out ", false},
      {L"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(narrow(c.name));
    EXPECT_EQ(windows::isAllowedName(c.name), c.allowed);
  }
}

TEST(WindowsFileAccess, AnOutputNameWindowsDoesNotAllowIsRefusedAsSuch) {
  LiveFolder folder("names");
  PlatformFileAccess files;
  for (const char* name : {"bad?.ts", "CON", "NUL.ts", "out.", "out "}) {
    SCOPED_TRACE(name);
    auto output = files.createOutput(folder / name, true);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error->code, SourceProblem::NameNotAllowed);
    EXPECT_EQ(fileErrorReason(*output.error), "a name Windows does not allow");
  }
  // A folder of such a name on the way: the system's code, standing for the same.
  auto output = files.createOutput(folder / "a?b\\out.ts", true);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error->code.default_error_condition(),
            std::error_condition(static_cast<int>(SourceProblem::NameNotAllowed),
                                 sourceProblemCategory()));
  EXPECT_TRUE(testing::entriesOf(folder.path()).empty());
}

TEST(WindowsFileAccess, ErrorsAreWordedNeverNumbered) {
  LiveFolder folder("words");
  ASSERT_TRUE(writeFile(folder / "1.ts", "x"));
  ::CreateDirectoryW(widen(folder / "sub").c_str(), nullptr);
  PlatformFileAccess files;
  // A file given as the folder.
  const auto listed = listFolder(files, folder / "1.ts");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error->code, std::errc::not_a_directory);
  EXPECT_EQ(fileErrorReason(*listed.error), "not a directory");
  // A folder given as the output.
  const auto output = files.createOutput(folder / "sub", true);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error->code, std::errc::is_a_directory);
  // Codes without words of our own: the system's text, without its line break.
  for (const unsigned long code : {ERROR_NOT_READY, ERROR_INVALID_DRIVE, ERROR_BAD_UNIT}) {
    const std::string text = windows::errorText(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(std::to_string(code)), std::string::npos);
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(WindowsFileAccess, PathsLongerThan260Characters) {
  LiveFolder folder("long");
  std::string deep = folder.path();
  for (int level = 0; level < 6; ++level) {
    deep += "\\" + std::string(50, static_cast<char>('a' + level));
    ASSERT_TRUE(::CreateDirectoryW(windows::extendedPath(deep).c_str(), nullptr));
  }
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(writeFile(deep + "\\1.ts", "deep"));
  PlatformFileAccess files;
  const auto names = listFolder(files, deep);
  ASSERT_TRUE(names.ok()) << describe(names.error);
  EXPECT_EQ(names.value, std::vector<std::string>{"1.ts"});
  auto source = openSource(files, deep + "\\1.ts");
  ASSERT_TRUE(source.ok()) << describe(source.error);
  EXPECT_EQ(readAll(*source.value), "deep");
}

// The merge job with the Windows rules and file access on a folder whose path and names hold
// Chinese characters: every "\" of the UTF-8 text separates, and every file opens.
class WindowsMergeTest : public ::testing::Test {
 protected:
  MergeResult merge(const std::string& folderText, const std::string& output) {
    host_.folder = folderText;
    host_.outputAnswer = OutputChoice{output, true};
    MergeJob job(host_, files_, windowsPathRules());
    job.createBuckets();
    return job.runMerge();
  }
  LiveFolder folder_{kSegments};
  LiveFolder outFolder_{kJoined};
  testing::FakeHost host_;
  PlatformFileAccess files_;
};

TEST_F(WindowsMergeTest, JoinsAChineseFolderInNaturalOrder) {
  for (int i = 1; i <= 12; ++i) {
    const std::string number = std::to_string(i);
    ASSERT_TRUE(writeFile(folder_ / (kSegments + number + ".ts"), "<" + number + ">"));
  }
  ::CreateDirectoryW(widen(folder_ / "sub").c_str(), nullptr);
  const struct {
    const char* what;
    std::string folderText;
  } kCases[] = {
      {"as the folder browser gives it", folder_.path()},
      {"with a final \\", folder_.path() + "\\"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    const std::string output = outFolder_ / (kJoined + ".ts");
    const MergeResult result = merge(row.folderText, output);
    EXPECT_EQ(result.outcome, MergeResult::Outcome::Joined);
    EXPECT_EQ(readFile(output), "<1><2><3><4><5><6><7><8><9><10><11><12>");
    EXPECT_EQ(windowsPathRules().outputFolder(output), outFolder_.path() + "\\");
  }
}

TEST_F(WindowsMergeTest, AFileHeldAgainstReadingIsLeftOutAndNamed) {
  ASSERT_TRUE(writeFile(folder_ / "1.ts", "<1>"));
  ASSERT_TRUE(writeFile(folder_ / "2.ts", "<2>"));
  ASSERT_TRUE(writeFile(folder_ / "3.ts", "<3>"));
  const HANDLE holder = ::CreateFileW(windows::extendedPath(folder_ / "2.ts").c_str(),
                                      GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string output = outFolder_ / "out.ts";
  const MergeResult result = merge(folder_.path(), output);
  ::CloseHandle(holder);

  EXPECT_EQ(result.outcome, MergeResult::Outcome::Partial);
  EXPECT_EQ(readFile(output), "<1><3>");
  ASSERT_EQ(result.leftOut.size(), 1u);
  EXPECT_EQ(result.leftOut[0].name, "2.ts");
  EXPECT_FALSE(fileErrorReason(result.leftOut[0].error).empty());
}

TEST_F(WindowsMergeTest, TheRootIsRefusedHoweverItsPathIsSpelt) {
  for (const std::string text : {"C:\\.", "C:\\Windows\\..", "C:\\\\"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(merge(text, outFolder_ / "out.ts").outcome, MergeResult::Outcome::DriveRoot);
  }
}

TEST_F(WindowsMergeTest, NothingToJoinLeavesNoOutput) {
  const std::string output = outFolder_ / "out.ts";
  const MergeResult result = merge(folder_.path(), output);
  EXPECT_EQ(result.outcome, MergeResult::Outcome::NothingToJoin);
  EXPECT_FALSE(exists(output));
}

}  // namespace
}  // namespace tsmerge
