// libFuzzer target over correctBuffer. The input is a state and one or two source files; each file
// is corrected whole and, with a second state, piece by piece as the merge hands it over (held
// bytes coming back at the next piece's start). Besides what the sanitizers catch (a read or write
// outside a buffer, undefined arithmetic), it aborts when the pieces come out different from the
// whole, or when a byte changes outside the PCR base of a packet that starts with 0x47 and whose
// adaptation field holds the PCR whole, and outside the PTS and DTS fields of a PES header with
// its start code.
//
// Input layout (missing bytes count as zero):
//   byte 0      bit 0: rebasing; bit 1: put the sync byte at every 188th byte; bit 2: two files;
//               bits 3..5: the piece size, one of kPieceSizes; bit 6: reset the state before the
//               files
//   bytes 1-16  outputPcr, pcrStep, ptsBase, lastTimestamp, little-endian
//   byte 17     the first file's length in packets (modulo 64), when there are two files
//   the rest    the file bytes

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "timeline/timeline_corrector.h"
#include "timeline/timestamp_codec.h"
#include "ts/constants.h"
#include "writable_fields.h"

namespace {

using tsmerge::TimelineState;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderBytes = 18;
// The first piece holds bytes 0..376, as the merge's does; the others end anywhere in a packet.
constexpr std::size_t kPieceSizes[] = {377, 378, 564, 565, 700, 1000, 1880, 4099};

std::int32_t readInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

bool sameCarried(const TimelineState& a, const TimelineState& b) {
  return a.rebasing == b.rebasing && a.outputPcr == b.outputPcr && a.pcrStep == b.pcrStep &&
         a.ptsBase == b.ptsBase && a.lastTimestamp == b.lastTimestamp &&
         a.fieldBytes == b.fieldBytes && a.walkingFile == b.walkingFile &&
         a.seekingSync == b.seekingSync;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void correctOneFile(const Bytes& source, std::size_t pieceBytes, TimelineState& wholeState,
                    TimelineState& pieceState) {
  if (source.empty() || source[0] != tsmerge::kTsSyncByte) return;  // the merge's own test

  Bytes whole = source;  // its own allocation, so that the sanitizer sees its end
  check(tsmerge::correctBuffer(wholeState, whole, true, true) == 0);

  // As the merge job hands a source over: each piece its own allocation, so that the sanitizer
  // sees its end, beginning with the bytes held back at the end of the piece before.
  Bytes joined;
  Bytes held;
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(pieceBytes - held.size(), source.size() - at);
    Bytes piece = held;
    piece.insert(piece.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                 source.begin() + static_cast<std::ptrdiff_t>(at + n));
    const bool last = at + n == source.size();
    const std::size_t holdBack = tsmerge::correctBuffer(pieceState, piece, at == 0, last);
    check(holdBack < piece.size() && (!last || holdBack == 0));
    const auto ready = piece.end() - static_cast<std::ptrdiff_t>(holdBack);
    joined.insert(joined.end(), piece.begin(), ready);
    held.assign(ready, piece.end());
    at += n;
    if (last) break;
  }

  check(joined == whole);
  check(sameCarried(wholeState, pieceState));
  check(tsmerge::testing::firstChangeOutsideFields(source, whole) == source.size());

  // The codec leaves a field alone that does not lie wholly inside the buffer.
  const Bytes before = whole;
  const std::int32_t lastTimestamp = wholeState.lastTimestamp;
  for (std::size_t back = 0; back < tsmerge::kTimestampBytes && back <= whole.size(); ++back) {
    const std::size_t at = whole.size() - back;
    check(!tsmerge::rewriteTimestamp(wholeState, whole, at, wholeState.ptsBase,
                                     tsmerge::TimestampMode::Relative));
    tsmerge::rewritePtsKeepingOffset(wholeState, whole, at, lastTimestamp, wholeState.ptsBase);
  }
  check(whole == before && wholeState.lastTimestamp == lastTimestamp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, data, std::min(size, kHeaderBytes));
  const std::span<const std::uint8_t> body =
      size > kHeaderBytes ? std::span(data + kHeaderBytes, size - kHeaderBytes)
                          : std::span<const std::uint8_t>();

  const std::uint8_t options = header[0];
  TimelineState state;
  state.rebasing = (options & 0x01) != 0;
  state.outputPcr = readInt32(header + 1);
  state.pcrStep = readInt32(header + 5);
  state.ptsBase = readInt32(header + 9);
  state.lastTimestamp = readInt32(header + 13);
  if (options & 0x40) tsmerge::resetTimelineState(state);
  TimelineState pieceState = state;
  const std::size_t pieceBytes = kPieceSizes[(options >> 3) & 0x07];

  Bytes all(body.begin(), body.end());
  if (options & 0x02) {
    for (std::size_t i = 0; i < all.size(); i += tsmerge::kTsPacketBytes) all[i] = tsmerge::kTsSyncByte;
  }
  std::size_t firstLength = all.size();
  if (options & 0x04) {
    // A whole number of packets, so that the second file too is aligned.
    firstLength = std::min(all.size(), std::size_t{header[17]} % 64 * tsmerge::kTsPacketBytes);
  }
  const auto split = all.begin() + static_cast<std::ptrdiff_t>(firstLength);
  correctOneFile(Bytes(all.begin(), split), pieceBytes, state, pieceState);
  correctOneFile(Bytes(split, all.end()), pieceBytes, state, pieceState);
  return 0;
}
