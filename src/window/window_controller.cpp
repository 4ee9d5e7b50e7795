/*
 * Runs one merge for the window and reports on it. runMerge picks the timeline mode and builds the
 * setup, then hands control to the merge job. The job calls back into folderText, chooseOutput and
 * mergeProgress as its host. When the job returns, endJoin hides the progress dialog and tell
 * shows the result. chooseOutput must set joining_ and joinStarted_ before mergeProgress can show
 * the dialog, and stopRequested_ is the only link from a Cancel press to the running job.
 */
#include "window/window_controller.h"

#include <new>

#include "merge/path_rules.h"
#include "window/progress_bar.h"
#include "window/window_texts.h"
#include "window/wording.h"

namespace tsmerge {

// Example: " D:\clips\r\n\t" loses its line breaks, then its trailing tab and leading space, and
// gives "D:\clips".
std::string folderFromText(const std::string& text) {
  std::string folder;
  for (const char c : text) {
    if (c != '\n' && c != '\r') folder += c;
  }
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!folder.empty() && isSpace(folder.back())) folder.pop_back();
  std::size_t first = 0;
  while (first < folder.size() && isSpace(folder[first])) ++first;
  return folder.substr(first);
}

WindowController::WindowController(WindowView& view, FileAccess& files, const PathRules& rules,
                                   TimelineModes& modes, Clock clock)
    : view_(view),
      rules_(rules),
      modes_(modes),
      clock_(std::move(clock)),
      job_(*this, files, rules) {}

void WindowController::runMerge() {
  // The boxes are read once, before anything else; 选择框2 wins should both be ticked.
  const TimelineBoxes boxes = view_.timelineBoxes();
  mode_ = boxes.continuous   ? TimelineMode::Continuous
          : boxes.correction ? TimelineMode::FixTimeline
                             : TimelineMode::Plain;
  // Cleared so that a stop requested during an earlier merge cannot end this one.
  stopRequested_ = false;
  MergeResult result;
  try {
    MergeSetup setup = modes_.setUp(mode_);
    setup.makeDecryptor = makeDecryptor_;
    result = job_.runMerge(setup);
  } catch (const std::bad_alloc&) {
    // The view's fatalError ends the process, so no half-finished result is ever told.
    view_.fatalError(window_texts::kOutOfMemory);
    return;
  }
  // Hides the progress dialog before any message box opens over the window.
  endJoin();
  tell(result);
}

std::string WindowController::folderText() {
  folder_ = folderFromText(view_.folderText());
  return folder_;
}

std::string WindowController::firstOutputOffer() const {
  // The folder without its final separators, then split into its parent and its name.
  std::string folder = folder_;
  while (!folder.empty() && rules_.outputFolder(folder).size() == folder.size()) folder.pop_back();
  const std::string parent = rules_.outputFolder(folder);
  return parent + folder.substr(parent.size()) + ".ts";
}

std::optional<OutputChoice> WindowController::chooseOutput(const OutputRequest& request) {
  const std::string offered = request.lastPath.empty() ? firstOutputOffer() : request.lastPath;
  std::optional<std::string> chosen = view_.askSavePath(offered, window_texts::kSaveDialogFilter);
  // A cancelled dialog leaves joining_ false, so no progress dialog can appear.
  if (!chosen || chosen->empty()) return std::nullopt;
  joining_ = true;
  // The clock starts at the dialog's answer, so the time spent in the dialog never counts toward
  // the delay.
  joinStarted_ = clock_();
  // The dialog has asked before a file is replaced.
  return OutputChoice{std::move(*chosen), true};
}

ProgressAnswer WindowController::mergeProgress(const MergeProgress& progress) {
  if (stopRequested_) return ProgressAnswer::Stop;
  const auto now = clock_();
  // With the 500 ms delay, a call at 300 ms draws nothing and a call at 600 ms shows the dialog.
  // After that, updates come at most every 100 ms, except the last file's update, which is always
  // drawn.
  if (!progressShown_) {
    if (!joining_ || now - joinStarted_ < progressDelay_) return ProgressAnswer::Continue;
    progressShown_ = true;
  } else if (progress.filesDone < progress.fileCount && now - progressDrawn_ < kProgressInterval) {
    return ProgressAnswer::Continue;
  }
  progressDrawn_ = now;
  const std::string label =
      withArguments(window_texts::kProgressLabel,
                    {std::to_string(progress.filesDone), std::to_string(progress.fileCount),
                     humanBytes(progress.bytesWritten)});
  view_.showProgress(progressBarPosition(progress), label);
  // Checked again because showProgress runs waiting events, and its Cancel may have set the flag
  // meanwhile.
  return stopRequested_ ? ProgressAnswer::Stop : ProgressAnswer::Continue;
}

void WindowController::endJoin() {
  joining_ = false;
  if (!progressShown_) return;
  progressShown_ = false;
  view_.hideProgress();
}

void WindowController::tell(const MergeResult& result) {
  const std::optional<ResultMessage> message = resultMessage(result, modes_.correctionSteps());
  // No message means a Cancelled outcome, so nothing is shown.
  if (!message) return;
  if (!result.succeeded()) {
    view_.showMessage(*message);
    return;
  }
  // Disabled before the box shows: a second merge of the same folder needs a change of its text.
  view_.setMergeEnabled(false);
  if (view_.showMessage(*message) != BoxAnswer::Ok) return;
  const std::string folder = rules_.outputFolder(result.outputPath);
  if (!view_.openFolder(folder)) {
    view_.showMessage({std::string(window_texts::kOpenFolderFailed) + "\n\n" + folder});
  }
}

}  // namespace tsmerge
