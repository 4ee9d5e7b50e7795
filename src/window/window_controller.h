#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "merge/merge_host.h"
#include "merge/merge_job.h"
#include "merge/timeline_mode.h"
#include "window/window_view.h"

namespace tsmerge {

class FileAccess;
class PathRules;

// A merge that runs longer than this shows a progress dialog.
inline constexpr std::chrono::milliseconds kProgressDelay{500};
// The progress dialog is brought up to date at most this often: each update costs the join time.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// The folder text as a merge takes it: line breaks dropped wherever they are, and the spaces and
// tabs around the rest trimmed. No folder name ends in a line break that a user meant.
std::string folderFromText(const std::string& text);

// What the window decides and says, for both toolkits: it owns the merge job and is its host,
// reads the timeline boxes once per merge, offers the output's path, throttles the progress
// dialog and words every result; the view only shows what it is told.
class WindowController final : private MergeHost {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // modes assembles what each timeline mode puts on the merge's road; rules are the platform's
  // path rules.
  WindowController(WindowView& view, FileAccess& files, const PathRules& rules,
                   TimelineModes& modes, Clock clock = std::chrono::steady_clock::now);

  // The window's created handler: makes the length buckets.
  void createBuckets() { job_.createBuckets(); }
  // Click on 按钮2: one merge, from reading the boxes to its last message.
  void runMerge();
  // The progress dialog's Cancel, Escape or close box, or the window closed during a join: the
  // merge stops before its next piece, and nothing is written.
  void requestStop() { stopRequested_ = true; }
  // True from the save dialog's answer until the join has ended.
  bool joining() const { return joining_; }

  // What the last merge was asked to do to the timestamps, as the boxes were ticked.
  TimelineMode lastTimelineMode() const { return mode_; }
  const MergeJob& job() const { return job_; }
  // The platform's AES-128-CBC, for a playlist's encrypted segments (without it they fail).
  void setDecryptorMaker(MakeCbcDecryptor make) { makeDecryptor_ = make; }
  // For tests: how long a join runs before its progress dialog shows.
  void setProgressDelay(std::chrono::milliseconds delay) { progressDelay_ = delay; }

 private:
  // MergeHost
  std::string folderText() override;
  std::optional<OutputChoice> chooseOutput(const OutputRequest& request) override;
  ProgressAnswer mergeProgress(const MergeProgress& progress) override;

  // The path the save dialog offers when no output was chosen yet: <folder name>.ts in the
  // source folder's parent.
  std::string firstOutputOffer() const;
  void endJoin();
  void tell(const MergeResult& result);

  WindowView& view_;
  const PathRules& rules_;
  TimelineModes& modes_;
  Clock clock_;
  MergeJob job_;
  TimelineMode mode_ = TimelineMode::Plain;
  std::string folder_;  // the folder text as the merge took it
  MakeCbcDecryptor makeDecryptor_ = nullptr;

  std::chrono::milliseconds progressDelay_ = kProgressDelay;
  std::chrono::steady_clock::time_point joinStarted_{};
  std::chrono::steady_clock::time_point progressDrawn_{};
  bool joining_ = false;
  bool progressShown_ = false;
  bool stopRequested_ = false;
};

}  // namespace tsmerge
