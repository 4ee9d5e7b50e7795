#include "merge/path_rules.h"

#include <gtest/gtest.h>

namespace tsmerge {
namespace {

// Names whose UTF-8 takes an odd number of bytes, as paths come from the Windows build: 中 is
// three bytes (E4 B8 AD), é two, 𝄞 four. Read two bytes at a time as a double-byte code page would,
// the "\" after 中 becomes the second byte of a character.
const std::string kOddLength = "中";

TEST(WindowsPathRules, FolderCheckAndRootCheck) {
  const struct {
    std::string text;
    bool isFolderPath;
    std::size_t parts;  // elements of the split, when the first check passes
  } kCases[] = {
      {"D:", false, 0},
      {"\\\\host\\share", false, 0},
      {"", false, 0},
      {"D:/clips", false, 0},
      {"D:\\", true, 1},
      {"D:\\\\", true, 2},
      {"D:\\x", true, 2},
      {"D:\\x\\", true, 2},
      {"D:\\clips\\", true, 2},
      {"D:\\a\\b", true, 3},
      {"?:\\", true, 1},  // byte 1 may be anything
      {"D:\\" + kOddLength, true, 2},
      {"D:\\" + kOddLength + "\\b", true, 3},
      {"D:\\a中é𝄞\\b\\c", true, 4},
  };
  const PathRules& rules = windowsPathRules();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rules.isFolderPath(c.text), c.isFolderPath);
    if (c.isFolderPath) {
      EXPECT_EQ(rules.splitPath(c.text).size(), c.parts);
    }
  }
}

TEST(WindowsPathRules, SplitKeepsEmptyElements) {
  const std::vector<std::string> expected = {"D:", "", "x"};
  EXPECT_EQ(windowsPathRules().splitPath("D:\\\\x"), expected);
}

TEST(WindowsPathRules, ListingPatternAndSourcePath) {
  const struct {
    std::string folder;
    std::string pattern;
    std::string source;  // of the name 1.ts
  } kCases[] = {
      {"D:\\clips", "D:\\clips\\*.*", "D:\\clips\\1.ts"},
      {"D:\\clips\\", "D:\\clips\\*.*", "D:\\clips\\\\1.ts"},
      {"D:\\\\", "D:\\\\*.*", "D:\\\\\\1.ts"},
      {"D:\\" + kOddLength, "D:\\" + kOddLength + "\\*.*", "D:\\" + kOddLength + "\\1.ts"},
  };
  const PathRules& rules = windowsPathRules();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(rules.folderPattern(c.folder), c.pattern);
    EXPECT_EQ(rules.sourcePath(c.folder, "1.ts"), c.source);
  }
}

TEST(WindowsPathRules, OutputFolderIsUpToTheLastSeparatorOfTheUtf8Path) {
  const struct {
    std::string output;
    std::string folder;
  } kCases[] = {
      {"D:\\out\\all.ts", "D:\\out\\"},
      {"D:\\all.ts", "D:\\"},
      {"D:\\中\\all.ts", "D:\\中\\"},
      {"D:\\中\\中.ts", "D:\\中\\"},
      {"D:\\é\\𝄞\\all.ts", "D:\\é\\𝄞\\"},
      {"D:\\录像 2024\\片段,1\\all.ts", "D:\\录像 2024\\片段,1\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(windowsPathRules().outputFolder(c.output), c.folder);
  }
}

TEST(ExplorerCommandLine, QuotesTheFolderSoThatNoCharacterCutsIt) {
  const struct {
    std::string folder;
    std::string commandLine;
  } kCases[] = {
      // A drive's root keeps its "\": "D:" alone is the drive's working folder.
      {"D:\\", "explorer \"D:\\\""},
      {"D:\\out\\", "explorer \"D:\\out\""},
      // Explorer splits an unquoted command line at commas.
      {"D:\\out,2024\\", "explorer \"D:\\out,2024\""},
      {"D:\\my videos & more; 中\\", "explorer \"D:\\my videos & more; 中\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(explorerCommandLine(c.folder), c.commandLine);
  }
}

TEST(PosixPathRules, FolderCheckAndRootCheck) {
  const struct {
    std::string text;
    bool isFolderPath;
    std::size_t parts;
  } kCases[] = {
      {"", false, 0},
      {"clips", false, 0},
      {"./clips", false, 0},
      {"~/clips", false, 0},
      {" /clips", false, 0},
      {"/", true, 1},
      {"//", true, 2},
      {"/clips", true, 2},
      {"/clips/", true, 2},
      {"/home/user/录像", true, 4},
      {"/a\nb", true, 2},  // the rules take the text as it is; the window trims it first
  };
  const PathRules& rules = posixPathRules();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rules.isFolderPath(c.text), c.isFolderPath);
    if (c.isFolderPath) {
      EXPECT_EQ(rules.splitPath(c.text).size(), c.parts);
    }
  }
}

TEST(PosixPathRules, SourcePathAndOutputFolder) {
  const PathRules& rules = posixPathRules();
  EXPECT_EQ(rules.folderPattern("/clips"), "/clips");
  EXPECT_EQ(rules.sourcePath("/clips", "1.ts"), "/clips/1.ts");
  EXPECT_EQ(rules.sourcePath("/clips/", "1.ts"), "/clips//1.ts");
  EXPECT_EQ(rules.outputFolder("/out/all.ts"), "/out/");
  EXPECT_EQ(rules.outputFolder("/all.ts"), "/");
  EXPECT_EQ(rules.outputFolder("all.ts"), "");
}

}  // namespace
}  // namespace tsmerge
