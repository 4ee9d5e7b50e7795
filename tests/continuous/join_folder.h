#pragma once

#include <optional>
#include <string>

#include "merge/merge_host.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "merge/timestamp_rewriter.h"
#include "platform/platform.h"

namespace tsmerge::testing {

// Names the folder and the output.
class JoinHost final : public MergeHost {
 public:
  JoinHost(std::string folder, std::string output)
      : folder_(std::move(folder)), output_(std::move(output)) {}
  std::string folderText() override { return folder_; }
  std::optional<OutputChoice> chooseOutput(const OutputRequest&) override {
    return OutputChoice{output_, true};
  }

 private:
  std::string folder_;
  std::string output_;
};

// Joins folder into output through the merge job, with rewriter (or none: the plain join).
inline MergeResult joinFolder(const std::string& folder, const std::string& output,
                              TimestampRewriter* rewriter) {
  JoinHost host(folder, output);
  PlatformFileAccess files;
  MergeJob job(host, files, platformPathRules());
  job.createBuckets();
  return job.runMerge({rewriter, false});
}

}  // namespace tsmerge::testing
