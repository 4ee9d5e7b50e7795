#pragma once

#include <string>
#include <vector>

#include "continuous/continuous_timeline.h"
#include "merge/group_contents.h"
#include "merge/merge_job.h"

namespace tsmerge {

// The lines --report prints: one per file boundary whose clock jumped (or that leaves a gap), one
// per jump inside a file (with its byte offset in the file and the reference PID), then the
// total duration.
std::string formatTimelineReport(const TimelineSummary& summary);

// The lines --report prints for the partial packets dropped from the ends of sources.
std::string formatDroppedTails(const std::vector<FlawedSource>& flawed);

// The lines --report prints for a playlist's discontinuity groups (with more than one): each
// group's files, duration, program and streams with the video's size, and which ones are likely
// insertions: groups whose streams differ from the longest group's.
std::string formatGroupReport(const PlaylistReport& playlist,
                              const std::vector<std::optional<SourceContents>>& contents);

}  // namespace tsmerge
