// libFuzzer target over the continuous timeline. The input is cut into 1 to 4 source files, and
// each file into pieces as the merge job hands them over (every piece but a file's last a whole
// number of packets, the bytes held back handed back at the next piece's start). Besides what the
// sanitizers catch, it aborts when a bit changes that is not a continuity counter, a PCR, a PTS or
// a DTS; when observing changes anything or holds anything back; when the rewriter holds back
// more than kMaxHeldBackBytes, or anything at a file's end; when the output or the summary
// depends on where the pieces were cut; when a copy of the rewriter taken between two files goes
// on differently from the rewriter itself (its state is a plain value that a host may save and
// restore); and when a file begun, passed in part and forgotten before the last file leaves any
// trace in what follows. A file may hold jumps anywhere (two recordings back to back, a clock
// that jumps, a discontinuity_indicator): the rewriter then reads on past them.
//
// Input layout (missing bytes count as zero):
//   byte 0      bits 0..1: files − 1; bits 2..4: pieces of 1 + n packets (n = 7: whole files);
//               bit 5: put the sync byte at every 188th byte; bit 6: observe instead of rewrite;
//               bit 7: before the last file, pass the first file's first 1 + (byte 1 % 4) pieces
//               as a file that is then forgotten
//   bytes 1-3   the first three files' lengths in packets (modulo 64); the last file takes the rest
//   the rest    the file bytes

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "continuous/continuous_timeline.h"
#include "support/pass_source.h"
#include "fuzz_files.h"
#include "ts/constants.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace {

using tsmerge::ContinuousTimeline;
using tsmerge::kTsPacketBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderBytes = 4;

// The bits the rewriter may change in one packet as it came in: the continuity_counter, the PCR
// (base and extension, not its reserved bits) and the 33 value bits of each PTS and DTS field.
Bytes writableMask(std::span<std::uint8_t> packet) {
  Bytes mask(packet.size(), 0);
  if (packet.size() < kTsPacketBytes) return mask;
  const tsmerge::PacketView view(packet);
  if (!view.parses()) return mask;
  mask[3] = 0x0F;
  if (view.hasPcr()) {
    for (std::size_t i = 6; i <= 9; ++i) mask[i] = 0xFF;
    mask[10] = 0x81;
    mask[11] = 0xFF;
  }
  if (view.payloadUnitStartIndicator() && view.hasPayload()) {
    const tsmerge::PesTimestamps pes = tsmerge::findPesTimestamps(view);
    for (const std::size_t at : {pes.ptsOffset, pes.dtsOffset}) {
      if (at == 0) continue;
      mask[at] = 0x0E;
      mask[at + 1] = 0xFF;
      mask[at + 2] = 0xFE;
      mask[at + 3] = 0xFF;
      mask[at + 4] = 0xFE;
    }
  }
  return mask;
}

// Hands one file to the rewriter in pieces of piecePackets packets, as the merge job does; at most
// mostPieces of them. The file's bytes become what was written. Returns whether the file was
// handed over (the merge job hands over only files that begin with the sync byte).
bool passFile(ContinuousTimeline& rewriter, ContinuousTimeline::Mode mode, Bytes& file,
              std::size_t piecePackets, const std::string& name,
              std::size_t mostPieces = SIZE_MAX) {
  const tsmerge::testing::PassedSource passed = tsmerge::testing::passSource(
      rewriter, file, name, piecePackets * kTsPacketBytes, mostPieces);
  if (passed.badHold) std::abort();
  if (mode != ContinuousTimeline::Mode::Rewrite && passed.mostHeld != 0) std::abort();
  if (mostPieces == SIZE_MAX && passed.written.size() != file.size()) std::abort();
  std::copy(passed.written.begin(), passed.written.end(), file.begin());
  return passed.begun;
}

bool sameSummary(const tsmerge::TimelineSummary& a, const tsmerge::TimelineSummary& b) {
  if (a.boundaries.size() != b.boundaries.size()) return false;
  for (std::size_t i = 0; i < a.boundaries.size(); ++i) {
    const tsmerge::TimelineBoundary& x = a.boundaries[i];
    const tsmerge::TimelineBoundary& y = b.boundaries[i];
    if (x.place != y.place || x.fileIndex != y.fileIndex || x.file != y.file ||
        x.byteOffset != y.byteOffset || x.discontinuityIndicator != y.discontinuityIndicator ||
        x.pid != y.pid || x.jump != y.jump || x.shift != y.shift || x.frame != y.frame ||
        x.gap != y.gap || x.gapPid != y.gapPid) {
      return false;
    }
  }
  return a.filesWithClock == b.filesWithClock && a.start == b.start && a.end == b.end &&
         a.filesDuration == b.filesDuration && a.stepsBack == b.stepsBack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  std::copy_n(data, std::min(size, kHeaderBytes), header);
  const std::span<const std::uint8_t> body =
      size > kHeaderBytes ? std::span<const std::uint8_t>(data + kHeaderBytes, size - kHeaderBytes)
                          : std::span<const std::uint8_t>();
  const std::size_t fileCount = (header[0] & 0x3) + 1;
  const unsigned pieceCode = (header[0] >> 2) & 0x7;
  const std::size_t piecePackets = pieceCode == 7 ? 44620 : 1 + pieceCode;
  const bool syncEveryPacket = (header[0] & 0x20) != 0;
  const auto mode = (header[0] & 0x40) != 0 ? ContinuousTimeline::Mode::Observe
                                            : ContinuousTimeline::Mode::Rewrite;
  const bool detour = (header[0] & 0x80) != 0;
  const std::size_t detourPieces = 1 + header[1] % 4;

  std::vector<Bytes> files = tsmerge::fuzzing::cutIntoFiles(body, header, fileCount, syncEveryPacket);

  ContinuousTimeline rewriter(mode);
  rewriter.resetTimelineState();
  std::vector<Bytes> outputs = files;
  // A copy taken after the first file must go on exactly as the rewriter does.
  ContinuousTimeline copy(mode);
  std::vector<Bytes> copyOutputs = files;
  // One that meets a file it forgets must go on exactly as the rewriter does.
  ContinuousTimeline detoured(mode);
  detoured.resetTimelineState();
  std::vector<Bytes> detouredOutputs = files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string name = std::to_string(k + 1) + ".ts";
    passFile(rewriter, mode, outputs[k], piecePackets, name);
    if (k == 0) {
      copy = rewriter;
    } else {
      passFile(copy, mode, copyOutputs[k], piecePackets, name);
    }
    if (detour && k + 1 == files.size()) {
      Bytes takenOut = files[0];
      if (passFile(detoured, mode, takenOut, piecePackets, "taken-out.ts", detourPieces)) {
        detoured.forgetFile();
      }
    }
    passFile(detoured, mode, detouredOutputs[k], piecePackets, name);
  }
  rewriter.finishMerge();
  if (files.size() > 1) copy.finishMerge();
  // Whole files give the same bytes and the same summary as pieces.
  ContinuousTimeline whole(mode);
  whole.resetTimelineState();
  std::vector<Bytes> wholeOutputs = files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    passFile(whole, mode, wholeOutputs[k], 44620, std::to_string(k + 1) + ".ts");
  }
  whole.finishMerge();
  if (wholeOutputs != outputs || !sameSummary(whole.summary(), rewriter.summary())) std::abort();
  detoured.finishMerge();
  if (detouredOutputs != outputs || !sameSummary(detoured.summary(), rewriter.summary()) ||
      detoured.offset() != rewriter.offset()) {
    std::abort();
  }

  for (std::size_t k = 0; k < files.size(); ++k) {
    Bytes& in = files[k];
    const Bytes& out = outputs[k];
    if (out.size() != in.size()) std::abort();
    if (mode == ContinuousTimeline::Mode::Observe && out != in) std::abort();
    if (k > 0 && copyOutputs[k] != out) std::abort();
    for (std::size_t p = 0; p < in.size(); p += kTsPacketBytes) {
      const std::size_t n = std::min(kTsPacketBytes, in.size() - p);
      const Bytes mask = writableMask(std::span<std::uint8_t>(in).subspan(p, n));
      for (std::size_t i = 0; i < n; ++i) {
        if (((in[p + i] ^ out[p + i]) & ~mask[i]) != 0) std::abort();
      }
    }
  }
  if (files.size() > 1 && copy.summary().boundaries.size() != rewriter.summary().boundaries.size()) {
    std::abort();
  }
  return 0;
}
