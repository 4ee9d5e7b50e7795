#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "merge/timestamp_rewriter.h"
#include "timeline/timeline_corrector.h"

namespace tsmerge {

// Corrects a source in place as the merge job hands it over (MergeJob::joinSources): pieces of at
// most pieceBytes, the first from the source's start, each later one beginning with the bytes the
// corrector held back at the end of the one before. pieceBytes must exceed 188, as the merge's
// pieces do. False when the corrector held back more than the piece, more than the merge allows,
// or anything of the last piece.
inline bool correctInPieces(TimelineState& state, std::span<std::uint8_t> file,
                            std::size_t pieceBytes) {
  std::size_t read = 0;  // bytes of the file read so far
  std::size_t held = 0;
  bool first = true;
  do {
    const std::size_t start = read - held;
    read += std::min(pieceBytes - held, file.size() - read);
    const bool last = read == file.size();
    held = correctBuffer(state, file.subspan(start, read - start), first, last);
    if (held > read - start || held > kMaxHeldBackBytes || held >= pieceBytes || (last && held != 0)) {
      return false;
    }
    first = false;
  } while (read < file.size());
  return true;
}

}  // namespace tsmerge
