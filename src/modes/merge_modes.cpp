/*
 * Maps each timeline mode to the rewriter and packet rule a merge uses, depending on who joins.
 * setUp stores the mode it settled on in last_, and correctionSteps and summary read it, so both
 * describe the last setUp. FixTimeline without a corrector is turned into Plain before it is
 * stored.
 */
#include "modes/merge_modes.h"

namespace tsmerge {

MergeModes::MergeModes(Use use, TimestampRewriter* correction)
    : use_(use), correction_(correction), observedCorrection_(correction) {}

// Report measures every mode, Window measures only FixTimeline, and the command line measures
// none.
bool MergeModes::measured(TimelineMode mode) const {
  switch (use_) {
    case Use::CommandLine:
      return false;
    case Use::Report:
      return true;
    case Use::Window:
      return mode == TimelineMode::FixTimeline;
  }
  return false;
}

MergeSetup MergeModes::setUp(TimelineMode mode) {
  if (mode == TimelineMode::FixTimeline && correction_ == nullptr) mode = TimelineMode::Plain;
  last_ = mode;
  MergeSetup setup;
  switch (mode) {
    case TimelineMode::Plain:
      setup.rewriter = measured(mode) ? &observedPlain_ : nullptr;
      break;
    case TimelineMode::FixTimeline:
      setup.rewriter = measured(mode) ? &observedCorrection_ : correction_;
      setup.wholePacketsOnly = use_ != Use::Window;
      break;
    case TimelineMode::Continuous:
      // Continuous takes the same rewriter and joins whole transport streams only, whatever use_
      // is.
      setup.rewriter = &continuousRoad_;
      setup.wholePacketsOnly = true;
      break;
  }
  return setup;
}

std::optional<StepsBack> MergeModes::correctionSteps() const {
  // Steps back are known only when the last setUp ran FixTimeline through the observer.
  if (last_ != TimelineMode::FixTimeline || !measured(last_)) return std::nullopt;
  return StepsBack{observedCorrection_.output().stepsBack, observedCorrection_.sources().stepsBack};
}

TimelineSummary MergeModes::summary() const {
  switch (last_) {
    case TimelineMode::Plain:
      return observedPlain_.summary();
    case TimelineMode::FixTimeline:
      return observedCorrection_.summary();
    case TimelineMode::Continuous:
      return continuous_.summary();
  }
  return {};
}

}  // namespace tsmerge
