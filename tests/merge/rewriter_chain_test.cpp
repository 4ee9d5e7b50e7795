#include "merge/rewriter_chain.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "support/pass_source.h"

namespace tsmerge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds one to every byte it passes and holds back a varying part of each piece but a file's last:
// a byte rewritten twice, or never, shows in the output.
class HoldingStage final : public TimestampRewriter {
 public:
  explicit HoldingStage(unsigned seed) : random_(seed) {}
  void resetTimelineState() override {}
  void beginFile(const std::string&) override { starts.push_back(0); }
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override {
    if (startsFile) ++starts.back();
    const std::size_t held =
        endsFile ? 0 : std::uniform_int_distribution<std::size_t>(0, piece.size())(random_);
    for (std::size_t i = 0; i < piece.size() - held; ++i) ++piece[i];
    seen += piece.size() - held;
    return held;
  }
  void forgetFile() override {}
  std::vector<int> starts;  // per file: how often it was told a file starts
  std::size_t seen = 0;     // bytes rewritten
 private:
  std::mt19937 random_;
};

TEST(RewriterChain, EveryStageRewritesEveryByteOnceWhateverTheStagesHoldBack) {
  Bytes file(50'000);
  std::iota(file.begin(), file.end(), 0);
  file[0] = 0x47;
  for (const std::size_t fresh : {std::size_t{1}, std::size_t{188}, std::size_t{4000}}) {
    SCOPED_TRACE(fresh);
    HoldingStage first(1), second(2), third(3);
    RewriterChain chain({&first, &second, &third});
    chain.resetTimelineState();
    Bytes out;
    for (const char* name : {"1.ts", "2.ts"}) {
      const testing::PassedSource passed = testing::passSource(chain, file, name, fresh);
      EXPECT_FALSE(passed.badHold);
      out.insert(out.end(), passed.written.begin(), passed.written.end());
    }
    chain.finishMerge();
    ASSERT_EQ(out.size(), 2 * file.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], static_cast<std::uint8_t>(file[i % file.size()] + 3)) << "byte " << i;
    }
    for (const HoldingStage* stage : {&first, &second, &third}) {
      EXPECT_EQ(stage->seen, 2 * file.size());
      EXPECT_EQ(stage->starts, (std::vector<int>{1, 1}));
    }
  }
}

}  // namespace
}  // namespace tsmerge
