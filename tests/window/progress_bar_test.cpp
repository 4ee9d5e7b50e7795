/*
 * Checks that progressBarPosition turns a MergeProgress into a bar value and maximum. Each file
 * gets a thousand steps while the count allows, and the bar moves within the current file by bytes
 * read over its size. A read past the size counts as the whole file, and no files still gives a
 * maximum of 1000.
 */
#include "window/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tsmerge {
namespace {

TEST(ProgressBar, MovesWithinAFileAndFitsAnInt) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const struct {
    const char* what;
    MergeProgress progress;  // files done, file count, bytes written, read of the file, its size
    int value;
    int maximum;
  } kCases[] = {
      {"one large file, half read", {0, 1, 0, 3 * kGiB / 2, 3 * kGiB}, 500, 1000},
      {"between files", {3, 12, 0, 0, 0}, 3000, 12000},
      {"a quarter into the fourth of twelve", {3, 12, 0, 25, 100}, 3250, 12000},
      {"all done", {12, 12, 0, 0, 0}, 12000, 12000},
      {"an empty file", {1, 2, 0, 0, 0}, 1000, 2000},
      {"read past the size at open", {0, 2, 0, 200, 100}, 1000, 2000},
      {"no files", {0, 0, 0, 0, 0}, 0, 1000},
      {"100,000 files", {50000, 100000, 0, 1, 2}, 50000500, 100000000},
      {"five million files: fewer steps each", {1, 5000000, 0, 0, 0}, 429, 2145000000},
      {"more files than an int counts", {2000000000, 3000000000, 0, 0, 0}, 2000000000,
       0x7FFFFFFF},
      {"a file of 2^62 bytes, half read",
       {0, 1, 0, std::uint64_t{1} << 61, std::uint64_t{1} << 62}, 499, 1000},
  };
  // With five million files the steps per file drop to 429, so 5,000,000 × 429 = 2,145,000,000
  // stays below 2^31−1. With three billion files the maximum is pinned at 0x7FFFFFFF and the value
  // equals the files done.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgressBarPosition bar = progressBarPosition(c.progress);
    EXPECT_EQ(bar.value, c.value);
    EXPECT_EQ(bar.maximum, c.maximum);
  }
}

}  // namespace
}  // namespace tsmerge
