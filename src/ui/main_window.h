#pragma once

#include <chrono>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "merge/timeline_mode.h"
#include "ui/window_dialogs.h"
#include "window/window_controller.h"
#include "window/window_layout.h"
#include "window/window_view.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;

namespace tsmerge {

class FileAccess;

// The program's one window in Qt: the folder, the two timeline check boxes and the merge button.
// It is a view: what a merge does and says is decided by the WindowController it owns.
class MainWindow final : public QWidget, private WindowView {
  Q_OBJECT

 public:
  // modes assembles what each timeline box puts on the merge's road.
  MainWindow(WindowDialogs& dialogs, FileAccess& files, TimelineModes& modes,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The created handler: makes the length buckets; runs once, before the window is shown.
  void createBuckets() { controller_.createBuckets(); }
  // Click on 按钮1: the folder chosen in the folder chooser goes into the edit box.
  void chooseFolder();
  // Every change of the folder text: enables 按钮2.
  void folderTextChanged();
  // Click on 按钮2: one merge, from the folder check to its last message.
  void runMerge() { controller_.runMerge(); }
  // What the last merge was asked to do to the timestamps, as it read the check boxes.
  TimelineMode lastTimelineMode() const { return controller_.lastTimelineMode(); }

  // Replaces the whole folder text and raises folderTextChanged once, also for the same text.
  void writeFolderText(const QString& text);

  // For tests: how long a merge runs before its progress dialog shows.
  void setProgressDelay(std::chrono::milliseconds delay) { controller_.setProgressDelay(delay); }

  const MergeJob& job() const { return controller_.job(); }

  // The places of the controls for the current font: the standard ones, with each control and the
  // window grown just enough that no text is cut off.
  window::WindowLayout layoutControls() const;

 private:
  // A folder or file dropped on the window or the folder box: its folder goes into the box.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // WindowView
  std::string folderText() override;
  TimelineBoxes timelineBoxes() override;
  std::optional<std::string> askSavePath(const std::string& offered,
                                         const std::string& filter) override;
  BoxAnswer showMessage(const ResultMessage& message) override;
  void setMergeEnabled(bool enabled) override;
  bool openFolder(const std::string& folder) override;
  void showProgress(const ProgressBarPosition& bar, const std::string& label) override;
  void hideProgress() override;
  void fatalError(const std::string& text) override;

  // Places the progress dialog centred over the window, on the window's screen.
  void centreProgress();

  WindowDialogs& dialogs_;
  WindowController controller_;

  QPushButton* chooseButton_;   // 按钮1
  QPushButton* mergeButton_;    // 按钮2
  QPlainTextEdit* folderEdit_;  // 编辑框1
  QCheckBox* correctionBox_;    // 选择框1
  QLabel* hintLabel_;           // 标签1
  QCheckBox* continuousBox_;    // 选择框2

  QPointer<QProgressDialog> progress_;
  QElapsedTimer progressShown_;  // since the progress dialog last came up
};

}  // namespace tsmerge
