#pragma once

#include <array>
#include <cstdint>

#include "ts/audio_frames.h"

namespace tsmerge {

// The timestamps of one PID within one stretch of a file, in the source's clock: where the
// stream starts, its commonest step, and where its last access unit ends.
//
// A stream ends where its last access unit ends: for video the greatest DTS (PTS when there is
// none) plus one frame, the frame being the commonest step between its timestamps; for audio the
// last PES's PTS plus the frames that PES holds, counted from their headers (ADTS 1,024 samples,
// MPEG audio 384 or 1,152 or 576), or when the frames cannot be read, the last PES's bytes at the
// earlier PESs' duration per byte.
struct StreamTrack {
  std::uint16_t pid = 0;
  std::uint8_t streamId = 0;
  std::int64_t first = 0;    // first decode timestamp (DTS, else PTS)
  std::int64_t last = 0;     // last decode timestamp
  std::int64_t lastRel = 0;  // greatest decode timestamp, relative to first
  std::uint64_t count = 0;
  // The commonest positive step between consecutive decode timestamps.
  struct Step {
    std::int64_t ticks = 0;
    std::uint64_t count = 0;
  };
  std::array<Step, 8> steps{};
  // PES payload bytes: of every PES before the last one with a timestamp, and of that one.
  std::uint64_t bytesBeforeLast = 0;
  std::uint64_t lastPesBytes = 0;
  AudioFrames frames;

  // The same PID and stream, with nothing seen yet.
  StreamTrack emptied() const;
  // A PES packet with this decode timestamp begins.
  void startPes(std::int64_t decode);
  // Data bytes of the current PES packet.
  void addData(const std::uint8_t* bytes, std::size_t count);
  std::int64_t frameTicks() const;
  // Where its last access unit ends, relative to first.
  std::int64_t endRel() const;
  // Where it ends in the source's clock.
  std::int64_t end() const;
};

}  // namespace tsmerge
