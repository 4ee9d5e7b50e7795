#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "merge/timestamp_rewriter.h"

namespace tsmerge::testing {

// Rewriters run one after another over each piece, as a host chains them: the program stage,
// then the continuous timeline.
class RewriterChain final : public TimestampRewriter {
 public:
  explicit RewriterChain(std::vector<TimestampRewriter*> stages) : stages_(std::move(stages)) {}

  void resetTimelineState() override {
    for (TimestampRewriter* s : stages_) s->resetTimelineState();
  }
  void beginFile(const std::string& name) override {
    for (TimestampRewriter* s : stages_) s->beginFile(name);
  }
  void correctBuffer(std::span<std::uint8_t> piece, bool startsFile) override {
    for (TimestampRewriter* s : stages_) s->correctBuffer(piece, startsFile);
  }
  void forgetFile() override {
    for (TimestampRewriter* s : stages_) s->forgetFile();
  }
  void finishMerge() override {
    for (TimestampRewriter* s : stages_) s->finishMerge();
  }

 private:
  std::vector<TimestampRewriter*> stages_;
};

}  // namespace tsmerge::testing
