#include "timeline/timeline_corrector.h"

#include <algorithm>

#include "timeline/timestamp_codec.h"
#include "ts/clock.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace tsmerge {

namespace {

// adaptation_field_control 11: adaptation field followed by payload (2.4.3.2).
constexpr unsigned kAdaptationAndPayload = 0x3;
// PES flags bytes the corrector rewrites (2.4.3.7): PTS_DTS_flags 10 or 11 and no other flag.
constexpr std::int32_t kPtsOnly = 0x80;
constexpr std::int32_t kPtsAndDts = 0xC0;
constexpr std::uint8_t kPtsOnlyHeaderLength = 5;
// A PTS is set 4500 PCR units (0.1 s) after the PCR it follows.
constexpr std::int64_t kPtsLead = 4500;
// adaptation_field_length of a field that holds its flags byte and the 6 PCR bytes (2.4.3.4).
constexpr std::uint8_t kPcrAdaptationLength = 1 + PacketView::kPcrBytes;
// PES_header_data_length that holds a PTS and a DTS field (2.4.3.7).
constexpr std::uint8_t kPtsAndDtsHeaderLength = 10;
// How far past the last PCR a wrapped one may lie to be taken for the clock running on: a few of
// the learned intervals, as the intervals between examined PCRs vary (frame durations, PCRs on
// key frames only), and never less than 4500 PCR units, the 0.1 s that 2.7.2 allows between PCRs.
constexpr std::uint64_t kWrapStepFactor = 4;
constexpr std::uint64_t kLeastWrapStep = 4500;

// The codec addresses a field by its byte 1, behind the prefix byte.
std::size_t codecAt(std::size_t fieldAt) { return fieldAt + 1; }

// True when the packet holds bytes 1..4 of the timestamp field whose byte 0 is at fieldAt.
bool holdsField(const PacketView& packet, std::size_t fieldAt) {
  return packet.holds(codecAt(fieldAt) + kTimestampBytes - 1);
}

bool syncProbe(std::span<const std::uint8_t> buffer) {
  return buffer.size() > 2 * kTsPacketBytes && buffer[0] == kTsSyncByte &&
         buffer[kTsPacketBytes] == kTsSyncByte && buffer[2 * kTsPacketBytes] == kTsSyncByte;
}

// True when the PES header laid out as pes begins with its start code inside the packet.
bool startsPesHeader(const PacketView& packet, const PesHeaderLayout& pes) {
  const std::uint8_t* b = packet.data();
  return packet.holds(pes.start + 2) && b[pes.start] == 0x00 && b[pes.start + 1] == 0x00 &&
         b[pes.start + 2] == 0x01;
}

// True when the examined PCR goes on from outputPcr. Bytes 6..9 compare as unsigned: bases of
// 2^32 or more (80 00 00 00 and up) rise too. Where the 33-bit base wraps, bits 32..1 wrap at
// 2^32: a PCR below the last one counts as rising when its distance forward, modulo 2^32, is no
// more than the learned interval allows.
bool pcrRises(const TimelineState& state) {
  const auto last = static_cast<std::uint32_t>(state.outputPcr);
  const auto pcr = static_cast<std::uint32_t>(state.sourcePcr);
  if (last < pcr) return true;
  if (last == pcr) return false;
  const std::uint32_t forward = pcr - last;  // modulo 2^32
  const std::uint64_t step = static_cast<std::uint32_t>(state.pcrStep);
  return forward <= std::max(kWrapStepFactor * step, kLeastWrapStep);
}

// Sets flagsOffset for the PES header laid out as pes and reads the flags byte before it; false
// when that byte lies outside the packet.
bool readPesFlags(TimelineState& state, const PacketView& packet, const PesHeaderLayout& pes) {
  state.flagsOffset = pes.headerDataLengthAt();
  if (!packet.holds(pes.ptsDtsFlagsAt())) return false;
  state.ptsDtsFlags = packet.data()[pes.ptsDtsFlagsAt()];
  return true;
}

// True when the PES header read by readPesFlags has flags 0x80, header length 5 and its PTS
// field inside the packet.
bool rewritablePtsOnly(const TimelineState& state, const PacketView& packet,
                       const PesHeaderLayout& pes) {
  return state.ptsDtsFlags == kPtsOnly && packet.holds(pes.headerDataLengthAt()) &&
         packet.data()[pes.headerDataLengthAt()] == kPtsOnlyHeaderLength &&
         holdsField(packet, pes.ptsAt());
}

// While rebasing, a PES header right after the packet header with flags 0x80 and header length 5
// gets its PTS placed from the old value of the field decoded before it.
void rebasePesOnly(TimelineState& state, std::span<std::uint8_t> buffer, const PacketView& packet) {
  const PesHeaderLayout pes{PacketView::kHeaderBytes};
  if (!startsPesHeader(packet, pes)) return;
  if (readPesFlags(state, packet, pes) && rewritablePtsOnly(state, packet, pes)) {
    rewriteTimestamp(state, buffer, state.packetOffset + codecAt(pes.ptsAt()), state.ptsBase,
                     TimestampMode::Relative);
  }
}

void correctPacket(TimelineState& state, std::span<std::uint8_t> buffer) {
  const PacketView packet = PacketView::at(buffer, state.packetOffset);
  if (!packet.holds(1) || !packet.payloadUnitStartIndicator()) return;
  if (!packet.holds(3)) return;
  if (packet.adaptationFieldControl() != kAdaptationAndPayload) {
    if (state.rebasing) rebasePesOnly(state, buffer, packet);
    return;
  }
  // A PCR is read only where the adaptation field holds it whole; a shorter field with PCR_flag
  // set is damage, and its bytes 6..9 belong to something else.
  if (!packet.holds(PacketView::kAdaptationFlagsAt) || !packet.pcrFlag()) return;
  if (packet.adaptationFieldLength() < kPcrAdaptationLength) return;
  if (!packet.holds(PacketView::kPcrAt + 3)) return;
  state.sourcePcr = static_cast<std::int32_t>(packet.pcrBaseHigh32());
  if (state.rebasing) {
    rebasePacket(state, buffer);
  } else if (pcrRises(state)) {
    state.pcrStep = wrap32(std::int64_t{state.sourcePcr} - state.outputPcr);
    state.outputPcr = state.sourcePcr;
  } else {
    state.rebasing = true;
    rebasePacket(state, buffer);
  }
}

}  // namespace

void resetTimelineState(TimelineState& state) {
  state.fieldBytes = {};
  state.rebasing = false;
  state.outputPcr = 0;
}

std::size_t correctBuffer(TimelineState& state, std::span<std::uint8_t> buffer, bool startsFile,
                          bool endsFile) {
  if (startsFile) {
    state.walkingFile = syncProbe(buffer);
    state.seekingSync = false;
  }
  if (!state.walkingFile) return 0;
  const std::size_t size = buffer.size();
  std::size_t at = 0;
  while (at < size) {
    if (state.seekingSync) {
      // The next 0x47 is taken for a sync byte when the byte 188 further is one too, or when the
      // file ends before it. A piece that ends first hands the rest to the next piece.
      while (at < size && buffer[at] != kTsSyncByte) ++at;
      if (at == size) return 0;
      if (size - at <= kTsPacketBytes) {
        if (!endsFile) return size - at;
      } else if (buffer[at + kTsPacketBytes] != kTsSyncByte) {
        ++at;
        continue;
      }
      state.seekingSync = false;
    }
    if (buffer[at] != kTsSyncByte) {
      // Not a packet: stray bytes have moved the rest of the stream.
      state.seekingSync = true;
      ++at;
      continue;
    }
    if (!endsFile && size - at < kTsPacketBytes) return size - at;  // corrected whole next time
    state.packetOffset = at;
    correctPacket(state, buffer);
    at += kTsPacketBytes;
  }
  return 0;
}

void rebasePacket(TimelineState& state, std::span<std::uint8_t> buffer) {
  PacketView packet = PacketView::at(buffer, state.packetOffset);
  if (!packet.holds(PacketView::kPcrAt + 3)) return;

  state.outputPcr = wrap32(std::int64_t{state.outputPcr} + state.pcrStep);
  // Bytes 10 and 11 (base bit 0, reserved bits, extension) keep their source values.
  const auto pcr = static_cast<std::uint32_t>(state.outputPcr);
  state.fieldBytes = {static_cast<std::uint8_t>(pcr), static_cast<std::uint8_t>(pcr >> 8),
                      static_cast<std::uint8_t>(pcr >> 16), static_cast<std::uint8_t>(pcr >> 24)};
  packet.setPcrBaseHigh32(pcr);
  state.ptsBase = wrap32((std::int64_t{state.outputPcr} + kPtsLead) * 2);

  // The PES header right behind the adaptation field, when it begins with its start code; its
  // fields are used only where they lie inside this packet.
  const PesHeaderLayout pes{PacketView::kAdaptationFieldLengthAt + 1 +
                            std::size_t{packet.adaptationFieldLength()}};
  if (!startsPesHeader(packet, pes)) return;
  if (!readPesFlags(state, packet, pes)) return;
  const std::size_t ptsAt = state.packetOffset + codecAt(pes.ptsAt());
  const std::size_t dtsAt = state.packetOffset + codecAt(pes.dtsAt());
  if (rewritablePtsOnly(state, packet, pes)) {
    rewriteTimestamp(state, buffer, ptsAt, state.ptsBase, TimestampMode::Absolute);
  } else if (state.ptsDtsFlags == kPtsAndDts && holdsField(packet, pes.dtsAt()) &&
             packet.data()[pes.headerDataLengthAt()] >= kPtsAndDtsHeaderLength) {
    // The DTS first, then the PTS at its old distance from it. When the DTS does not fit in the
    // packet, or the header says it has no room for both fields, neither field is touched.
    const std::int32_t dtsOld =
        *rewriteTimestamp(state, buffer, dtsAt, state.ptsBase, TimestampMode::Absolute);
    rewritePtsKeepingOffset(state, buffer, ptsAt, dtsOld, state.ptsBase);
  }
}

}  // namespace tsmerge
