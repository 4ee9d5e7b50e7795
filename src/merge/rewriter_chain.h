#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "merge/timestamp_rewriter.h"

namespace tsmerge {

// Rewriters run one after another over each piece, as one rewriter: the program stage, then the
// continuous timeline, say. A stage that holds bytes back has not rewritten them, and the stages
// after it never saw them: when they come again at the next piece's start, each stage is handed
// them only if it has not passed them yet, so every stage sees every byte of a file once, in
// order.
class RewriterChain final : public TimestampRewriter {
 public:
  explicit RewriterChain(std::vector<TimestampRewriter*> stages)
      : stages_(std::move(stages)), held_(stages_.size(), 0), begun_(stages_.size(), false) {}

  void resetTimelineState() override {
    for (TimestampRewriter* stage : stages_) stage->resetTimelineState();
  }
  void announceDiscontinuity() override {
    for (TimestampRewriter* stage : stages_) stage->announceDiscontinuity();
  }
  void beginFile(const std::string& name) override {
    for (TimestampRewriter* stage : stages_) stage->beginFile(name);
    std::fill(held_.begin(), held_.end(), 0);
    std::fill(begun_.begin(), begun_.end(), false);
  }
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override {
    // The piece begins with what the stages held back of the last one. Stage i had passed all of
    // it but what it and the stages before it held: it goes on behind what the stages after it
    // held. It sees the piece up to what the stages before it hold back now.
    if (startsFile) std::fill(held_.begin(), held_.end(), 0);
    std::size_t heldAfter = 0;
    for (const std::size_t h : held_) heldAfter += h;
    std::size_t heldBefore = 0;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
      heldAfter -= held_[i];
      const std::size_t from = heldAfter;
      const std::size_t to = piece.size() - std::min(piece.size(), heldBefore);
      held_[i] = 0;
      if (from < to) {
        const std::size_t held =
            stages_[i]->correctBuffer(piece.subspan(from, to - from), !begun_[i], endsFile);
        begun_[i] = true;
        held_[i] = endsFile ? 0 : std::min(held, to - from);
      }
      heldBefore += held_[i];
    }
    return heldBefore;
  }
  void forgetFile() override {
    for (TimestampRewriter* stage : stages_) stage->forgetFile();
    std::fill(held_.begin(), held_.end(), 0);
    std::fill(begun_.begin(), begun_.end(), false);
  }
  void finishMerge() override {
    for (TimestampRewriter* stage : stages_) stage->finishMerge();
  }

 private:
  std::vector<TimestampRewriter*> stages_;
  std::vector<std::size_t> held_;  // what each stage held back of the last piece
  std::vector<bool> begun_;        // each stage has been handed the file's first bytes
};

}  // namespace tsmerge
