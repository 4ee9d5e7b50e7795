#pragma once

// Hands a source to a timestamp rewriter the way the merge job does (MergeJob::joinSources): in
// pieces, the bytes the rewriter held back at the end of one piece handed back unchanged at the
// start of the next, followed by newly read bytes; a file's last piece written whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "merge/timestamp_rewriter.h"

namespace tsmerge::testing {

struct PassedSource {
  std::vector<std::uint8_t> written;  // the bytes given back as final, in order
  bool begun = false;                 // handed to the rewriter (beginFile called)
  std::size_t pieces = 0;             // correctBuffer calls
  std::size_t mostHeld = 0;           // the most held back after one piece
  // The rewriter broke its contract: it held back more than kMaxHeldBackBytes or than the piece,
  // or something at the file's end.
  bool badHold = false;
};

// Passes file through rewriter as the source `name`, reading freshBytes (> 0) new bytes for each
// piece, for at most mostPieces pieces (then the file is left unfinished, as when a read fails).
// As in the merge job, a source that does not begin with the sync byte 0x47 is copied without
// calling the rewriter.
inline PassedSource passSource(TimestampRewriter& rewriter, std::span<const std::uint8_t> file,
                               const std::string& name, std::size_t freshBytes,
                               std::size_t mostPieces = SIZE_MAX) {
  PassedSource out;
  if (file.empty() || file[0] != 0x47) {
    out.written.assign(file.begin(), file.end());
    return out;
  }
  rewriter.beginFile(name);
  out.begun = true;
  std::vector<std::uint8_t> buffer;  // held bytes, then the new ones
  std::size_t at = 0;
  for (bool first = true; out.pieces < mostPieces; first = false) {
    const std::size_t n = std::min(freshBytes, file.size() - at);
    buffer.insert(buffer.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    const bool last = at == file.size();
    std::size_t held = rewriter.correctBuffer(buffer, first, last);
    ++out.pieces;
    if (held > kMaxHeldBackBytes || held > buffer.size() || (last && held != 0)) {
      out.badHold = true;
    }
    held = last ? 0 : std::min({held, kMaxHeldBackBytes, buffer.size()});
    out.mostHeld = std::max(out.mostHeld, held);
    const auto ready = buffer.end() - static_cast<std::ptrdiff_t>(held);
    out.written.insert(out.written.end(), buffer.begin(), ready);
    buffer.erase(buffer.begin(), ready);
    if (last) break;
  }
  return out;
}

// A join of files through rewriter as the merge job makes it, each file handed over in pieces of
// pieceBytes new bytes, named 1.ts, 2.ts ...; badHold when the rewriter broke its contract in any.
struct JoinedThrough {
  std::vector<std::uint8_t> bytes;
  bool badHold = false;
};
inline JoinedThrough joinThrough(TimestampRewriter& rewriter,
                                 const std::vector<std::vector<std::uint8_t>>& files,
                                 std::size_t pieceBytes) {
  rewriter.resetTimelineState();
  JoinedThrough joined;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const PassedSource passed =
        passSource(rewriter, files[n], std::to_string(n + 1) + ".ts", pieceBytes);
    joined.badHold = joined.badHold || passed.badHold;
    joined.bytes.insert(joined.bytes.end(), passed.written.begin(), passed.written.end());
  }
  rewriter.finishMerge();
  return joined;
}

}  // namespace tsmerge::testing
