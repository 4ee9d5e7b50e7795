#pragma once

#include <optional>
#include <string>

#include "window/progress_bar.h"
#include "window/result_message.h"

namespace tsmerge {

// Which of the two timeline boxes are ticked.
struct TimelineBoxes {
  bool correction = false;  // 选择框1
  bool continuous = false;  // 选择框2
};

// A window as its controller sees it: the controls, dialogs and message boxes of one toolkit, and
// nothing it decides itself. Texts and paths are UTF-8 (on POSIX, a file name's own bytes).
class WindowView {
 public:
  virtual ~WindowView() = default;
  // The folder box's text as it stands.
  virtual std::string folderText() = 0;
  virtual TimelineBoxes timelineBoxes() = 0;
  // The save dialog, modal, opened in the folder of offered with offered's name in its name box
  // and one filter entry described by filter: the confirmed path (the dialog has asked before a
  // file is replaced), or nothing when the user cancelled.
  virtual std::optional<std::string> askSavePath(const std::string& offered,
                                                 const std::string& filter) = 0;
  // A modal message box owned by the window.
  virtual BoxAnswer showMessage(const ResultMessage& message) = 0;
  // Enables or disables the merge button 按钮2 (a disabled one gives up the focus first).
  virtual void setMergeEnabled(bool enabled) = 0;
  // Opens the folder in the desktop's file manager without waiting for it; false when nothing
  // could be started to open it.
  virtual bool openFolder(const std::string& folder) = 0;
  // Shows the progress dialog, modal over the window, or brings it up to date; then lets the
  // waiting events run, so that the dialog repaints and its Cancel can be pressed.
  virtual void showProgress(const ProgressBarPosition& bar, const std::string& label) = 0;
  virtual void hideProgress() = 0;
  // An error box, then the end of the process with exit code -1.
  virtual void fatalError(const std::string& text) = 0;
};

}  // namespace tsmerge
