#pragma once

#include <cstdint>
#include <optional>

namespace tsmerge {

struct MergeSetup;

// What a merge does to the timestamps of the transport-stream sources.
enum class TimelineMode {
  Plain,        // nothing: the join is byte for byte
  FixTimeline,  // the timeline corrector (one clock; the window's check box)
  Continuous,   // the continuous timeline (every stream)
};

// How often the decode timestamps of a merge's reference stream step back (lie behind the one
// before them): as the output has them, and as the sources joined as they are would have them.
struct StepsBack {
  std::uint64_t written = 0;
  std::uint64_t plain = 0;
};

// What each timeline mode puts on a merge's road, assembled in one place (src/modes) for every
// host; a window reaches it through this interface and so includes no mode of its own.
class TimelineModes {
 public:
  virtual ~TimelineModes() = default;
  // The setup of the next merge in mode; it stays valid until the next call.
  virtual MergeSetup setUp(TimelineMode mode) = 0;
  // After a merge set up for FixTimeline with the correction measured: how it left the timeline.
  // Nothing after other merges.
  virtual std::optional<StepsBack> correctionSteps() const = 0;
};

}  // namespace tsmerge
