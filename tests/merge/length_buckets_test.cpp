/*
 * Checks the order LengthBuckets gives to file names. Each test fills fresh buckets from a
 * NameList, then walks buckets 1 to lastBucket, reading each bucket's names by index. The expected
 * order puts shorter names (in bytes) first; names of equal length follow bucketOrderLess. Buckets
 * must be created before they are filled, and a second fill comes after clearBuckets and a reset
 * of lastNameLength.
 */
#include "merge/length_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>


namespace tsmerge {
namespace {

// Buckets are numbered from 1, and lastBucket is inclusive, so the walk ends on it. The result is
// the concatenation of all buckets in number order.
std::vector<std::string> mergeOrder(LengthBuckets& buckets) {
  std::vector<std::string> names;
  for (std::size_t n = 1; n <= buckets.lastBucket(); ++n) {
    const std::size_t count = buckets.bucketCount(n);
    for (std::size_t i = 0; i < count; ++i) names.emplace_back(buckets.bucketName(n, i));
  }
  return names;
}

NameList listOf(const std::vector<std::string>& names) {
  NameList list;
  for (const std::string& name : names) list.add(name);
  return list;
}

// A fresh LengthBuckets for each call keeps one listing's names out of the next. createBuckets
// must run before fillBuckets.
std::vector<std::string> orderOf(const std::vector<std::string>& names) {
  LengthBuckets buckets;
  buckets.createBuckets();
  buckets.fillBuckets(listOf(names));
  return mergeOrder(buckets);
}

TEST(LengthBuckets, MergeOrder) {
  const std::string kChinese = "录像";  // two characters of three bytes each in UTF-8
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } kCases[] = {
      {"numbers in natural order",
       {"1.ts", "2.ts", "10.ts", "9.ts", "11.ts"},
       {"1.ts", "2.ts", "9.ts", "10.ts", "11.ts"}},
      {"case-insensitive within a length", {"b.ts", "A.ts", "C.ts"}, {"A.ts", "b.ts", "C.ts"}},
      {"digits before letters", {"a9.ts", "10.ts", "9.ts"}, {"9.ts", "10.ts", "a9.ts"}},
      {"unpadded numbers behind a prefix", {"seg10.ts", "seg9.ts"}, {"seg9.ts", "seg10.ts"}},
      {"padded numbers", {"seg010.ts", "seg009.ts", "seg100.ts"},
       {"seg009.ts", "seg010.ts", "seg100.ts"}},
      {"names equal but for case: raw bytes decide", {"a.ts", "A.ts", "A.TS"},
       {"A.TS", "A.ts", "a.ts"}},
      {"hidden files and names without extension", {".hidden", "README", "1"},
       {"1", "README", ".hidden"}},
      // Byte lengths as stored: 2 × 3 + 1 + 3 = 10 bytes, the bucket of abcdefg.ts.
      {"UTF-8 names count their bytes", {kChinese + "1.ts", "abcdefg.ts", "abcdef.ts"},
       {"abcdef.ts", "abcdefg.ts", kChinese + "1.ts"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(orderOf(c.names), c.expected);
  }
}

TEST(LengthBuckets, NamesOf100BytesAndMoreFollowThe99ByteNames) {
  // The lengths include ".ts": 96 + 3 = 99, 97 + 3 = 100 and 252 + 3 = 255 bytes. The two 100-byte
  // names tie on length, so case decides between them, and the expected order puts 'B' before 'b'.
  const std::string n99(96, 'a'), n100(97, 'b'), n100upper(97, 'B'), n255(252, 'c');
  const std::vector<std::string> expected = {"1.ts", n99 + ".ts", n100upper + ".ts",
                                             n100 + ".ts", n255 + ".ts"};
  EXPECT_EQ(orderOf({n255 + ".ts", n100 + ".ts", "1.ts", n99 + ".ts", n100upper + ".ts"}),
            expected);
}

TEST(LengthBuckets, OrderDoesNotDependOnTheListing) {
  std::vector<std::string> names;
  // Every third name ends in ".TS", so the extension's case varies without changing the order
  // expected.
  for (int i = 1; i <= 300; ++i) names.push_back(std::to_string(i) + (i % 3 ? ".ts" : ".TS"));
  const std::vector<std::string> sorted = orderOf(names);
  // A fixed seed makes each shuffle the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    EXPECT_EQ(orderOf(names), sorted);
  }
  // stoi reads only the leading digits, so consecutive names must count 1, 2, … 300 whatever their
  // extension.
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_EQ(std::stoi(sorted[i]) + 1, std::stoi(sorted[i + 1]));
  }
}

// The buckets sort by a few bytes first and by whole names only where those tie: the order must
// be that of the names compared whole. Random names of few letters, mixed case and long shared
// starts make many such ties.
TEST(LengthBuckets, OrderIsThatOfWholeNamesWhateverTheyShare) {
  std::mt19937 random(11);
  const std::string letters = "aAbB09._";
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    std::string name = i % 2 ? "segment-" : "";
    const std::size_t length = 1 + random() % 9;
    for (std::size_t j = 0; j < length; ++j) name += letters[random() % letters.size()];
    names.push_back(name);
  }
  std::vector<std::string> expected = names;
  // Length first, then bucketOrderLess: the whole-name order the buckets must reproduce exactly.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : bucketOrderLess(a, b);
  });
  EXPECT_EQ(orderOf(names), expected);
}

TEST(LengthBuckets, SecondFillHoldsOnlyTheSecondFolder) {
  LengthBuckets buckets;
  buckets.createBuckets();
  // The 120-byte name lies beyond the fixed buckets. The check after the second fill expects
  // lastBucket back at kFixedBuckets, so nothing of the first fill may remain.
  buckets.fillBuckets({"1.ts", std::string(120, 'x')});
  buckets.clearBuckets();
  buckets.lastNameLength = 0;
  buckets.fillBuckets({"2.ts"});
  EXPECT_EQ(mergeOrder(buckets), std::vector<std::string>{"2.ts"});
  EXPECT_EQ(buckets.lastBucket(), LengthBuckets::kFixedBuckets);
}

TEST(LengthBuckets, EmptyListingLeavesEveryBucketEmpty) {
  LengthBuckets buckets;
  buckets.createBuckets();
  buckets.fillBuckets({});
  EXPECT_TRUE(mergeOrder(buckets).empty());
}

TEST(BucketOrder, IsAStrictWeakOrder) {
  // The names include a byte above ASCII and the empty string. For two distinct names exactly one
  // of the two comparisons must hold. Transitivity is not checked here.
  const std::vector<std::string> names = {"a", "A", "b", "B", "_", "0", "9", "Z", "z", "\xE5", ""};
  for (const auto& x : names) {
    EXPECT_FALSE(bucketOrderLess(x, x)) << x;
    for (const auto& y : names) {
      if (x != y) {
        EXPECT_NE(bucketOrderLess(x, y), bucketOrderLess(y, x)) << x << " " << y;
      }
    }
  }
}

}  // namespace
}  // namespace tsmerge
