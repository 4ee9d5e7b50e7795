#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tsmerge {

// The most a rewriter may hold back at the end of a piece (see TimestampRewriter::correctBuffer).
inline constexpr std::size_t kMaxHeldBackBytes = std::size_t{4} << 20;

// Rewrites the timestamps of transport-stream sources in place while they pass through a merge.
// The merge job calls it only for sources whose first byte is the sync byte 0x47; each such
// source arrives as consecutive pieces, the first holding at least the source's first three
// packets (or all of a shorter source), every piece but the last a multiple of 188 bytes long.
class TimestampRewriter {
 public:
  virtual ~TimestampRewriter() = default;
  // A merge with rewriting on is about to ask for its output path.
  virtual void resetTimelineState() = 0;
  // The next source to begin follows a discontinuity its source list announced (a playlist's
  // #EXT-X-DISCONTINUITY): its timestamps start a new time base, whatever their values. Called
  // before its beginFile; it holds for the next source that begins, should this one never do.
  virtual void announceDiscontinuity() {}
  // A new source begins; name is as listed in the folder.
  virtual void beginFile(const std::string& name) { (void)name; }
  // Rewrites one piece in place; startsFile is true for the first piece of a source, endsFile for
  // its last. Returns how many bytes at the piece's end are not final yet (at most
  // kMaxHeldBackBytes, and 0 when endsFile): they are not written, and come back unchanged at the
  // start of the next piece, followed by the bytes read after them. A rewriter that needs to see
  // a little further before it can rewrite what it has (a jump seen on one stream before the
  // others, a packet cut by the piece's end) holds those bytes back this way.
  virtual std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                                    bool endsFile) = 0;
  // The source begun last is taken out of the join (it could not be read to its end): everything
  // learned since its beginFile is forgotten, as if it had never been listed. Without a source
  // begun since the last reset or forget, nothing changes.
  virtual void forgetFile() = 0;
  // Every source has been appended (called only when the join ran to its end).
  virtual void finishMerge() {}
};

}  // namespace tsmerge
