#pragma once

#include <string>
#include <vector>

#include "continuous/continuous_timeline.h"
#include "merge/merge_job.h"

namespace tsmerge {

// The lines --report prints: one per file boundary whose clock jumped (or that leaves a gap), one
// per jump inside a file (with its byte offset in the file and the reference PID), then the
// total duration.
std::string formatTimelineReport(const TimelineSummary& summary);

// The lines --report prints for the partial packets dropped from the ends of sources.
std::string formatDroppedTails(const std::vector<FlawedSource>& flawed);

}  // namespace tsmerge
