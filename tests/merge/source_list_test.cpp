#include "merge/source_list.h"

#include <gtest/gtest.h>

#include "merge/length_buckets.h"
#include "merge/path_rules.h"

namespace tsmerge {
namespace {

// The names this program's own temporary outputs take on each platform, and names a user or
// another program may give that look alike but are sources.
TEST(TemporaryOutputName, OnlyTheProgramsOwnPatternIsSetAside) {
  const struct {
    const char* name;
    bool temporary;
  } kCases[] = {
      {".tsmerge-3f09a2c4d1e5b678.tmp", true},  // Windows: 16 hex digits
      {".tsmerge-4242-1000001.part", true},     // POSIX: process and count
      {".tsmerge-x.tmp", true},
      {".tsmerge-.tmp", false},
      {".tsmerge-4242-1.part.ts", false},
      {".tsmerge-42 1.tmp", false},
      {".tsmerge-42/1.tmp", false},
      {"tsmerge-4242-1.part", false},
      {".TSMERGE-4242-1.part", false},
      {".tsmerge-4242-1.ts", false},
      {"1.ts", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTemporaryOutputName(c.name), c.temporary);
  }
}

// The folder's sources hold names only; paths are made as the platform's rules join them, and a
// source of a path of its own keeps that path.
TEST(SourceList, PathsComeFromTheFolderUnlessASourceHasItsOwn) {
  LengthBuckets buckets;
  buckets.createBuckets();
  buckets.fillBuckets({"10.ts", "9.ts", "A.ts"});
  SourceList list = folderSources(buckets, "D:\\clips", windowsPathRules());
  list.add("x.ts", "E:\\elsewhere\\x.ts");
  ASSERT_EQ(list.size(), 4u);
  const struct {
    const char* name;
    const char* path;
  } kExpected[] = {{"9.ts", "D:\\clips\\9.ts"},
                   {"A.ts", "D:\\clips\\A.ts"},
                   {"10.ts", "D:\\clips\\10.ts"},
                   {"x.ts", "E:\\elsewhere\\x.ts"}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].name, kExpected[i].name);
    EXPECT_EQ(list[i].path, kExpected[i].path);
  }
}

TEST(NameList, HoldsEveryNameAsGivenEmptyAndLongOnesToo) {
  const std::vector<std::string> names = {"1.ts", "", std::string(300, 'n'), "录像.ts", "z"};
  NameList list;
  for (const std::string& name : names) list.add(name);
  EXPECT_EQ(list.toVector(), names);
  list.clear();
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tsmerge
