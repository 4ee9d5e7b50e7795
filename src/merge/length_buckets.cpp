#include "merge/length_buckets.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tsmerge {
namespace {

unsigned char foldCase(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

bool bucketOrderLess(std::string_view a, std::string_view b) {
  // One pass: the first byte that differs when folded decides; names equal when folded are
  // ordered by their raw bytes, so the order never depends on the listing.
  const std::size_t common = std::min(a.size(), b.size());
  int raw = 0;  // the first raw difference: <0 a first, >0 b first
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = foldCase(a[i]);
    const unsigned char y = foldCase(b[i]);
    if (x != y) return x < y;
    if (raw == 0 && a[i] != b[i]) {
      raw = static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return raw < 0;
}

void LengthBuckets::createBuckets() {
  names_.clear();
  order_.clear();
  bucketStarts_.assign(kFixedBuckets + 2, 0);
}

void LengthBuckets::clearBuckets() {
  // Buckets for long names from an earlier folder go; the 99 fixed ones stay.
  createBuckets();
}

void LengthBuckets::fillBuckets(NameList names) {
  if (bucketStarts_.empty()) createBuckets();
  std::size_t longest = lastBucket();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    foundName.assign(name);
    nameLength = name.size();
    if (nameLength == 0) continue;
    longest = std::max(longest, nameLength);
    lastNameLength = nameLength;
  }
  if (names_.empty()) {
    names_ = std::move(names);
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) names_.add(names[i]);
  }
  if (names_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("more names than a listing can hold");
  }

  // Counted into place by length, then one sort per bucket: no sorted insertion, so large folders
  // stay fast.
  bucketStarts_.assign(longest + 2, 0);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (const std::size_t length = names_[i].size(); length != 0) ++bucketStarts_[length + 1];
  }
  for (std::size_t n = 1; n < bucketStarts_.size(); ++n) bucketStarts_[n] += bucketStarts_[n - 1];
  order_.assign(bucketStarts_.back(), 0);
  std::vector<std::size_t> next(bucketStarts_.begin(), bucketStarts_.end() - 1);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (const std::size_t length = names_[i].size(); length != 0) {
      order_[next[length]++] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<std::uint64_t> keyed;
  for (std::size_t n = 1; n + 1 < bucketStarts_.size(); ++n) {
    sortBucket(bucketStarts_[n], bucketStarts_[n + 1], keyed);
  }
}

void LengthBuckets::sortBucket(std::size_t begin, std::size_t end, std::vector<std::uint64_t>& keyed) {
  if (end - begin < 2) return;
  // Sorted first as plain numbers, each four bytes of the name folded (in order, so that they
  // compare as the names do), from where the bucket's names begin to differ ("segment" in
  // segment1.ts, segment2.ts... says nothing), above its index: the names' text is touched only
  // to order the names those four bytes do not. A large folder sorts several times faster.
  const std::string_view first = names_[order_[begin]];
  std::size_t shared = first.size();
  for (std::size_t at = begin + 1; at < end && shared > 0; ++at) {
    const std::string_view name = names_[order_[at]];
    std::size_t same = 0;
    while (same < shared && foldCase(name[same]) == foldCase(first[same])) ++same;
    shared = same;
  }
  keyed.clear();
  for (std::size_t at = begin; at < end; ++at) {
    const std::string_view name = names_[order_[at]];
    std::uint64_t key = 0;
    for (std::size_t i = shared; i < shared + 4; ++i) {
      key = key << 8 | (i < name.size() ? foldCase(name[i]) : 0);
    }
    keyed.push_back(key << 32 | order_[at]);
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    order_[begin + i] = static_cast<std::uint32_t>(keyed[i]);
  }
  const auto byName = [this](std::uint32_t a, std::uint32_t b) {
    return bucketOrderLess(names_[a], names_[b]);
  };
  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t runEnd = run + 1;
    while (runEnd < keyed.size() && keyed[runEnd] >> 32 == keyed[run] >> 32) ++runEnd;
    if (runEnd - run > 1) {
      std::sort(order_.begin() + static_cast<std::ptrdiff_t>(begin + run),
                order_.begin() + static_cast<std::ptrdiff_t>(begin + runEnd), byName);
    }
    run = runEnd;
  }
}

std::size_t LengthBuckets::bucketCount(std::size_t n) const {
  if (n == 0 || n + 1 >= bucketStarts_.size()) return 0;
  return bucketStarts_[n + 1] - bucketStarts_[n];
}

std::string_view LengthBuckets::bucketName(std::size_t n, std::size_t i) const {
  if (i >= bucketCount(n)) throw std::out_of_range("no such name in the bucket");
  return names_[order_[bucketStarts_[n] + i]];
}

}  // namespace tsmerge
