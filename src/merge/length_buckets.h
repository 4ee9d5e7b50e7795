#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/name_list.h"

namespace tsmerge {

// Puts a folder's file names into merge order: by byte length first (bucket n holds the names of
// n bytes), then case-insensitively within a bucket, so 2.ts comes before 10.ts. The names are
// held once, in one block; a bucket is a run of indices into them.
class LengthBuckets {
 public:
  // Buckets 1 to 99 always exist; longer names get buckets of their own behind them.
  static constexpr std::size_t kFixedBuckets = 99;

  // Makes the 99 empty buckets; called once when the window is created.
  void createBuckets();
  // Empties every bucket.
  void clearBuckets();
  // Adds every listed name to the bucket of its byte length, in bucket order.
  void fillBuckets(NameList names);

  // The highest bucket number that may hold names: 99, or the longest listed name's length.
  std::size_t lastBucket() const { return bucketStarts_.empty() ? 0 : bucketStarts_.size() - 2; }
  // The number of names in bucket n (0 for a bucket that does not exist).
  std::size_t bucketCount(std::size_t n) const;
  // Name i (0-based) of bucket n.
  std::string_view bucketName(std::size_t n, std::size_t i) const;

  std::size_t lastNameLength = 0;  // byte length of the name added last
  std::size_t nameLength = 0;      // byte length of the name at hand
  std::string foundName;           // the name the listing returned last

 private:
  // Puts order_[begin, end), one bucket, into bucket order; keyed is room to work in.
  void sortBucket(std::size_t begin, std::size_t end, std::vector<std::uint64_t>& keyed);

  NameList names_;                        // every name added, in the listing's order
  std::vector<std::uint32_t> order_;      // indices into names_, bucket after bucket
  std::vector<std::size_t> bucketStarts_;  // bucket n is order_[starts[n], starts[n + 1])
};

// The order within a bucket: ASCII letters folded to lower case (so digits come before letters),
// and names that are equal when folded ordered by their raw bytes.
bool bucketOrderLess(std::string_view a, std::string_view b);

}  // namespace tsmerge
