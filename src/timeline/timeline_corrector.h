#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "merge/timestamp_rewriter.h"
#include "timeline/timeline_state.h"

namespace tsmerge {

// Starts a merge with correction on: rebasing and outputPcr become 0 and fieldBytes four zero
// bytes. pcrStep, ptsBase and lastTimestamp carry over from the previous merge.
void resetTimelineState(TimelineState& state);

// Corrects, in place and in one forward pass, one piece of a source that begins with the sync
// byte. startsFile marks the first piece, which must hold bytes 0..376 when the file has them:
// a file whose bytes 0, 188 and 376 are not all 0x47 passes unchanged, all its pieces. Otherwise
// the file is walked as 188-byte packets from its offset 0. A 188-byte slot that does not begin
// with 0x47 is neither read nor written: the walk looks for the next 0x47 that has another 188
// bytes further on (or the file's end) and goes on from there. While the examined PCRs
// (payload_unit_start_indicator 1, an adaptation field that holds a PCR) rise, nothing changes;
// a PCR below the last one only because the 33-bit clock wrapped counts as rising. From the
// first that does not rise, every examined PCR advances by the last interval, and the PES
// timestamps of its packet, and of later PES-only packets, follow it where a PES header begins
// with its start code and its header length holds the fields.
// Returns how many bytes at the piece's end were not walked yet (a packet cut by the piece's end,
// a sync byte not yet confirmed); 0 when endsFile. They come back, unchanged, at the start of the
// next piece. Joined that way, the pieces come out exactly as the whole file would. Nothing
// outside the buffer is read or written, nor anything of one packet on behalf of another.
std::size_t correctBuffer(TimelineState& state, std::span<std::uint8_t> buffer, bool startsFile,
                          bool endsFile);

// Rebases the PCR packet at state.packetOffset, whose PCR correctBuffer has read into
// state.sourcePcr: writes outputPcr + pcrStep into bytes 6..9 and sets the PTS (and DTS) of the
// PES header right behind the adaptation field from it, when that header begins with its start
// code. A packet too short to hold bytes 6..9 is left alone with the state.
void rebasePacket(TimelineState& state, std::span<std::uint8_t> buffer);

// The merge job's rewriter: corrects with a state that its owner keeps (the window one for the
// whole program run, the command line a fresh one). The state as it was when a source began is
// kept, to be put back when that source is taken out.
class TimelineCorrector final : public TimestampRewriter {
 public:
  explicit TimelineCorrector(TimelineState& state) : state_(state) {}

  void resetTimelineState() override {
    tsmerge::resetTimelineState(state_);
    haveSaved_ = false;
  }
  void beginFile(const std::string&) override {
    saved_ = state_;
    haveSaved_ = true;
  }
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override {
    return tsmerge::correctBuffer(state_, piece, startsFile, endsFile);
  }
  void forgetFile() override {
    if (haveSaved_) state_ = saved_;
    haveSaved_ = false;
  }

  const TimelineState& state() const { return state_; }

 private:
  TimelineState& state_;
  TimelineState saved_;
  bool haveSaved_ = false;
};

}  // namespace tsmerge
