// Times putting 100,000 names into merge order, against a plain std::sort of the same names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "merge/length_buckets.h"

namespace {

// Runs work five times and returns the shortest round in seconds, so that one slow round does not
// set the figure; the first round always beats the 1e9 start.
template <class Work>
double bestSeconds(Work work) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 100000;
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("segment" + std::to_string(i) + ".ts");
  // A fixed seed gives every run the same shuffled order, so both timings work on the same input.
  std::shuffle(names.begin(), names.end(), std::mt19937(1));

  std::size_t ordered = 0;
  const double buckets = bestSeconds([&] {
    tsmerge::LengthBuckets lengthBuckets;
    lengthBuckets.createBuckets();
    tsmerge::NameList listing;
    for (const std::string& name : names) listing.add(name);
    lengthBuckets.fillBuckets(std::move(listing));
    ordered = 0;
    // Sums the names in buckets 1 to lastBucket; the exit code below fails when this is not count.
    for (std::size_t n = 1; n <= lengthBuckets.lastBucket(); ++n) ordered += lengthBuckets.bucketCount(n);
  });
  const double plainSort = bestSeconds([&] {
    // Each round sorts a fresh copy of the shuffled names, and the copy's cost is part of the
    // time.
    std::vector<std::string> copy = names;
    std::sort(copy.begin(), copy.end());
  });
  std::printf("names: %d (ordered %zu)\n", count, ordered);
  std::printf("length buckets: %.4f s\n", buckets);
  std::printf("std::sort:      %.4f s\n", plainSort);
  // Above 1 means the buckets took longer than std::sort.
  std::printf("ratio:          %.2f\n", buckets / plainSort);
  return ordered == static_cast<std::size_t>(count) ? 0 : 1;
}
