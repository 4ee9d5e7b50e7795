#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace tsmerge {
namespace {

TEST(PrintableName, EscapesWhatCouldMoveTheCursorOrForgeALine) {
  const struct {
    std::string name;
    std::string printed;
  } kCases[] = {
      {"1.ts", "1.ts"},
      {"片段 01.ts", "片段 01.ts"},
      {"back\\slash.ts", "back\\slash.ts"},  // nothing to escape: printed as it is
      {"\x1b[2J.ts", "\\x1b[2J.ts"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},     // U+009B, the one-byte CSI
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},  // not UTF-8
      {"cut \xe7\x89", "cut \\xe7\\x89"},          // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"both\\\n", "both\\\\\\n"},  // once escaping, a backslash is doubled: names stay apart
      {std::string("nul\0.ts", 7), "nul\\x00.ts"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(printableName(c.name), c.printed) << c.printed;
  }
}

}  // namespace
}  // namespace tsmerge
