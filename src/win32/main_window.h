#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "merge/timeline_mode.h"
#include "win32/system_dialogs.h"
#include "window/window_controller.h"
#include "window/window_view.h"

namespace tsmerge {

class FileAccess;

// Control ids; 1 and 2 are the dialog manager's IDOK and IDCANCEL, so the controls start above.
enum ControlId : int {
  kChooseButtonId = 101,   // 按钮1
  kMergeButtonId = 102,    // 按钮2
  kFolderEditId = 103,     // 编辑框1
  kCorrectionBoxId = 104,  // 选择框1
  kHintLabelId = 105,      // 标签1
  kContinuousBoxId = 106,  // 选择框2
};

// The program's one window in the system's own controls: the folder, the two timeline check boxes
// and the merge button. It is a view: what a merge does and says is decided by the
// WindowController it owns.
class MainWindow final : private WindowView {
 public:
  // modes assembles what each timeline box puts on the merge's road.
  MainWindow(HINSTANCE instance, WindowDialogs& dialogs, FileAccess& files, TimelineModes& modes);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window and its controls hidden and runs the created handler; false when the
  // system refused the window.
  bool create();
  // Shows the window, centred on the primary screen, the focus on 按钮1.
  void show();
  // Hands one message to the window's keyboard rules; true when it was used.
  bool translateKeyboard(MSG& message);
  HWND handle() const { return window_; }
  // What the last merge was asked to do to the timestamps, as it read the check boxes.
  TimelineMode lastTimelineMode() const { return controller_.lastTimelineMode(); }
  // For tests: how long a merge runs before its progress window shows.
  void setProgressDelay(std::chrono::milliseconds delay) { controller_.setProgressDelay(delay); }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Handlers.
  void chooseFolder();
  void folderTextChanged();
  void folderDropped(HDROP drop);
  // Ticking one timeline box clears the other.
  void timelineBoxClicked(HWND clicked);

  void writeFolderText(const std::string& text);
  void createFont();
  void layout();

  // WindowView: the controls.
  std::string folderText() override;
  TimelineBoxes timelineBoxes() override;
  void setMergeEnabled(bool enabled) override;
  void fatalError(const std::string& text) override;
  // WindowView: the system's dialogs, through dialogs_.
  std::optional<std::string> askSavePath(const std::string& offered,
                                         const std::string& filter) override;
  BoxAnswer showMessage(const ResultMessage& message) override;
  bool openFolder(const std::string& folder) override;
  // WindowView: the progress window of a long merge, centred over the window, which takes no
  // input while it shows. Its Cancel button, Escape and its close box stop the merge before its
  // next piece.
  void showProgress(const ProgressBarPosition& bar, const std::string& label) override;
  void hideProgress() override;
  bool createProgress();
  // Hands the waiting messages to their windows, the progress window's keys to it first.
  void pumpMessages();

  HINSTANCE instance_;
  WindowDialogs& dialogs_;
  WindowController controller_;
  HWND window_ = nullptr;
  HWND chooseButton_ = nullptr;   // 按钮1
  HWND mergeButton_ = nullptr;    // 按钮2
  HWND folderEdit_ = nullptr;     // 编辑框1
  HWND correctionBox_ = nullptr;  // 选择框1
  HWND hintLabel_ = nullptr;      // 标签1
  HWND continuousBox_ = nullptr;  // 选择框2
  HFONT font_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  bool writingFolderText_ = false;

  HWND progress_ = nullptr;
  HWND progressText_ = nullptr;
  HWND progressBar_ = nullptr;
  HWND progressCancel_ = nullptr;
};

}  // namespace tsmerge
