#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "continuous/continuous_timeline.h"
#include "merge/timeline_mode.h"
#include "merge/timestamp_rewriter.h"
#include "window/result_message.h"

namespace tsmerge {

// What a window's two timeline check boxes make of one merge. The merge job holds this object as
// its rewriter; it passes the work on to the rewriter the boxes chose when the merge read them:
// the correction of 选择框1 (measured before and after, for the broken-timeline line) or the
// window's own continuous timeline of 选择框2.
class TimelineChoice final : public TimestampRewriter {
 public:
  // correction is what 选择框1 applies; it may be null, and that box then has no effect.
  explicit TimelineChoice(TimestampRewriter* correction)
      : correction_(correction), observedCorrection_(correction) {}

  // Reads the boxes once, when the merge starts; 选择框2 wins should both be ticked.
  TimelineMode choose(bool correctionTicked, bool continuousTicked) {
    if (continuousTicked) {
      mode_ = TimelineMode::Continuous;
      chosen_ = &continuous_;
    } else if (correctionTicked && correction_ != nullptr) {
      mode_ = TimelineMode::FixTimeline;
      chosen_ = &observedCorrection_;
    } else {
      mode_ = TimelineMode::Plain;
      chosen_ = nullptr;
    }
    return mode_;
  }
  // What the last merge did to the timestamps.
  TimelineMode mode() const { return mode_; }

  // The steps back of the reference stream's decode timestamps after a merge with 选择框1's
  // correction, as written and as the sources joined plainly would have them; nothing after
  // other merges.
  std::optional<CorrectionSteps> correctionSteps() const {
    if (mode_ != TimelineMode::FixTimeline) return std::nullopt;
    return CorrectionSteps{observedCorrection_.output().stepsBack,
                           observedCorrection_.sources().stepsBack};
  }

  void resetTimelineState() override {
    if (chosen_ != nullptr) chosen_->resetTimelineState();
  }
  void beginFile(const std::string& name) override {
    if (chosen_ != nullptr) chosen_->beginFile(name);
  }
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override {
    return chosen_ != nullptr ? chosen_->correctBuffer(piece, startsFile, endsFile) : 0;
  }
  void forgetFile() override {
    if (chosen_ != nullptr) chosen_->forgetFile();
  }
  void finishMerge() override {
    if (chosen_ != nullptr) chosen_->finishMerge();
  }

 private:
  TimestampRewriter* correction_;
  TimelineObserver observedCorrection_;  // correction_, measured before and after
  ContinuousTimeline continuous_;
  TimestampRewriter* chosen_ = nullptr;
  TimelineMode mode_ = TimelineMode::Plain;
};

}  // namespace tsmerge
