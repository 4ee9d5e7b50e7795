#include "continuous/stream_track.h"

#include "ts/clock.h"
#include "ts/pes.h"

namespace tsmerge {

StreamTrack StreamTrack::emptied() const {
  StreamTrack t;
  t.pid = pid;
  t.streamId = streamId;
  return t;
}

void StreamTrack::startPes(std::int64_t decode) {
  if (count == 0) {
    first = decode;
  } else {
    const std::int64_t step = tickDelta(decode, last);
    if (step > 0) {
      for (Step& s : steps) {
        if (s.count != 0 && s.ticks != step) continue;
        s.ticks = step;
        ++s.count;
        break;
      }
    }
    const std::int64_t rel = tickDelta(decode, first);
    if (rel > lastRel) lastRel = rel;
  }
  last = decode;
  ++count;
  bytesBeforeLast += lastPesBytes;
  lastPesBytes = 0;
  frames.startPes();
}

void StreamTrack::addData(const std::uint8_t* bytes, std::size_t n) {
  // Video ends by its frame step; only audio's bytes are counted.
  if (count == 0 || streamIdIsVideo(streamId)) return;
  lastPesBytes += n;
  frames.feed(bytes, n);
}

std::int64_t StreamTrack::frameTicks() const {
  const Step* best = nullptr;
  for (const Step& s : steps) {
    if (s.count != 0 && (best == nullptr || s.count > best->count)) best = &s;
  }
  return best == nullptr ? 0 : best->ticks;
}

std::int64_t StreamTrack::endRel() const {
  const std::int64_t lastUnit = tickDelta(last, first);
  if (!streamIdIsVideo(streamId)) {
    // The frames of the last PES, from their headers.
    if (frames.rate() != 0 && frames.pesSamples() != 0) {
      return lastUnit + static_cast<std::int64_t>(frames.pesSamples() * kClockHz / frames.rate());
    }
    // Else the last PES's bytes at the duration per byte of the PESs before it.
    if (bytesBeforeLast != 0 && lastUnit > 0) {
      return lastUnit + static_cast<std::int64_t>(lastPesBytes *
                                                  static_cast<std::uint64_t>(lastUnit) /
                                                  bytesBeforeLast);
    }
  }
  return lastRel + frameTicks();
}

std::int64_t StreamTrack::end() const { return addTicks(first, endRel()); }

}  // namespace tsmerge
