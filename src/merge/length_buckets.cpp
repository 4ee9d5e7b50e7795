#include "merge/length_buckets.h"

#include <algorithm>


namespace tsmerge {
namespace {

unsigned char foldCase(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

bool bucketOrderLess(const std::string& a, const std::string& b) {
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
  buckets_.assign(kFixedBuckets + 1, {});
}

void LengthBuckets::clearBuckets() {
  // Buckets for long names from an earlier folder go; the 99 fixed ones stay.
  buckets_.resize(kFixedBuckets + 1);
  for (auto& bucket : buckets_) bucket.clear();
}

void LengthBuckets::fillBuckets(std::vector<std::string> names) {
  if (buckets_.empty()) createBuckets();
  for (auto& name : names) {
    foundName = std::move(name);
    nameLength = foundName.size();
    if (nameLength == 0) continue;
    if (nameLength >= buckets_.size()) buckets_.resize(nameLength + 1);
    buckets_[nameLength].push_back(foundName);
    lastNameLength = nameLength;
  }
  // One sort per bucket after the listing keeps large folders fast (no sorted insertion).
  for (auto& bucket : buckets_) std::sort(bucket.begin(), bucket.end(), bucketOrderLess);
}

std::size_t LengthBuckets::bucketCount(std::size_t n) const {
  return n == 0 || n >= buckets_.size() ? 0 : buckets_[n].size();
}

const std::string& LengthBuckets::bucketName(std::size_t n, std::size_t i) const {
  return buckets_.at(n).at(i);
}

}  // namespace tsmerge
