#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "continuous/continuous_timeline.h"
#include "merge/merge_job.h"
#include "merge/timeline_mode.h"
#include "programs/program_unifier.h"
#include "report/source_recorder.h"

namespace tsmerge {

// What one join's report is made of: the run, the merge's result, its sources as recorded, and
// its timeline as measured.
struct JoinFacts {
  std::string_view version;
  TimelineMode mode = TimelineMode::Plain;
  std::string_view folder;  // as the merge took it
  std::string_view output;  // "-": the standard output
  int exitStatus = 0;
  const MergeResult& result;
  std::span<const SourceRecord> inputs;
  const TimelineSummary& timeline;
  std::span<const ProgramChange> programChanges;
};

// The report of one join as a JSON document, a program's counterpart of the lines --report
// prints; README.md names each key. Times are in seconds (the 90 kHz ticks divided by 90,000),
// offsets and sizes in bytes.
nlohmann::ordered_json joinReport(const JoinFacts& facts);

// The document as text: indented, one key a line, and a line break at its end. Names that are
// not UTF-8 have each stray byte replaced by U+FFFD.
std::string joinReportText(const nlohmann::ordered_json& report);

}  // namespace tsmerge
