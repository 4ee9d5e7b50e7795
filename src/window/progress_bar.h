#pragma once

#include <algorithm>
#include <cstdint>

#include "merge/merge_host.h"

namespace tsmerge {

// Where a progress bar stands: files done, and the part read of the file being joined, so that
// the bar moves during one large file too. Both numbers fit an int whatever the file count.
struct ProgressBarPosition {
  int value = 0;
  int maximum = 0;
};

inline ProgressBarPosition progressBarPosition(const MergeProgress& progress) {
  constexpr std::uint64_t kLimit = 0x7FFFFFFF;
  // Steps per file: 1,000 while the bar has room for them, fewer for very many files.
  const std::uint64_t files = std::max<std::uint64_t>(progress.fileCount, 1);
  const std::uint64_t steps = std::clamp<std::uint64_t>(kLimit / files, 1, 1000);
  const std::uint64_t done = std::min<std::uint64_t>(progress.filesDone, files);
  std::uint64_t partOfFile = 0;
  if (progress.fileSize != 0 && done < files) {
    const std::uint64_t read = std::min(progress.fileBytesRead, progress.fileSize);
    // read * steps could overflow for files over 2^54 bytes; divide first for those.
    partOfFile = read < (UINT64_MAX / steps) ? read * steps / progress.fileSize
                                             : read / (progress.fileSize / steps + 1);
  }
  const std::uint64_t maximum = std::min(files * steps, kLimit);
  return {static_cast<int>(std::min(done * steps + partOfFile, maximum)),
          static_cast<int>(maximum)};
}

}  // namespace tsmerge
