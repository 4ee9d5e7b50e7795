#pragma once

#include <optional>

#include "continuous/continuous_timeline.h"
#include "merge/merge_job.h"
#include "merge/timeline_mode.h"
#include "merge/timestamp_rewriter.h"

namespace tsmerge {

// The one place that decides what each timeline mode puts on a merge's road: which rewriter the
// transport-stream sources pass through, and whether only whole transport streams are joined.
// A new stage of a mode goes here, for the command line and both windows at once.
class MergeModes final : public TimelineModes {
 public:
  // Who joins, which decides the details of a mode.
  enum class Use {
    // The command line: --fix-timeline and --continuous-timeline join transport streams only.
    CommandLine,
    // The command line with --report: as CommandLine, and every mode measures the timeline as it
    // passes (a plain join too), for the report.
    Report,
    // A window: the correction of 选择框1 is measured before and after, for the line that says
    // when it left the timeline broken, and joins every file as the plain merge does (files that
    // are not transport streams as they are); 选择框2's continuous timeline joins transport
    // streams only, as --continuous-timeline does.
    Window,
  };

  // correction is the one-clock corrector of FixTimeline, whose state may outlive one merge; it
  // may be null, and FixTimeline then joins as Plain does.
  MergeModes(Use use, TimestampRewriter* correction);

  MergeSetup setUp(TimelineMode mode) override;
  std::optional<StepsBack> correctionSteps() const override;

  // What the last merge's timeline came to, for --report: the boundaries and the duration.
  TimelineSummary summary() const;

 private:
  bool measured(TimelineMode mode) const;

  Use use_;
  TimestampRewriter* correction_;
  TimelineMode last_ = TimelineMode::Plain;
  TimelineObserver observedPlain_{nullptr};
  TimelineObserver observedCorrection_;
  ContinuousTimeline continuous_;
};

}  // namespace tsmerge
