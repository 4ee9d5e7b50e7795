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
  const bool foldedLess = std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return foldCase(x) < foldCase(y); });
  if (foldedLess) return true;
  const bool foldedGreater = std::lexicographical_compare(
      b.begin(), b.end(), a.begin(), a.end(),
      [](char x, char y) { return foldCase(x) < foldCase(y); });
  if (foldedGreater) return false;
  // Equal when folded: the raw bytes decide, so the order never depends on the listing.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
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
  for (std::size_t n = 1; n + 1 < bucketStarts_.size(); ++n) {
    const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(bucketStarts_[n]);
    const auto end = order_.begin() + static_cast<std::ptrdiff_t>(bucketStarts_[n + 1]);
    std::sort(begin, end, [this](std::uint32_t a, std::uint32_t b) {
      return bucketOrderLess(names_[a], names_[b]);
    });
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
