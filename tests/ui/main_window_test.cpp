// The window on the offscreen platform, with its dialogs answered from a script and real files in
// a temporary folder.

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "modes/merge_modes.h"
#include "platform/platform.h"
#include "scripted_dialogs.h"
#include "ts/constants.h"
#include "ui/main_window.h"
#include "ui/program.h"

using tsmerge::BoxAnswer;
using tsmerge::MainWindow;
using tsmerge::MessageButtons;
using tsmerge::testing::CountingRewriter;
using tsmerge::testing::ScriptedDialogs;

// Registering these three enums with the meta-type system lets the data-driven tests below use
// them as QTest columns, fetch them with QFETCH and print them when a QCOMPARE fails.
Q_DECLARE_METATYPE(MessageButtons)
Q_DECLARE_METATYPE(BoxAnswer)
Q_DECLARE_METATYPE(tsmerge::TimelineMode)

namespace {

// The window's texts as the user must see them, written out here on their own.
const QString kCaption = QStringLiteral("文件合并");
// Begins every message about a folder that cannot be used; the tests expect a blank line and then
// the detail after it, such as the quoted text or the path with its reason.
const QString kBadFolderPath = QStringLiteral("目录路径非法！请检查源文件目录是否正确。");
// Stands alone as the whole message when the folder resolves to the root, with no detail after it,
// unlike kBadFolderPath.
const QString kDriveRoot =
    QStringLiteral("您选择了磁盘根目录！程序不能处理如此多的文件，请重新选择。");
// The success message; any note about files the merge left out or joined as they are follows it
// after a single line break.
const QString kSucceeded = QStringLiteral("操作成功完成！是否打开输出目录。");
// Begins the message when nothing could be written from the sources; the detail follows after a
// blank line.
const QString kWriteFailed = QStringLiteral("写出文件失败！请检查源文件目录是否可读。");
// Follows the relative text, which is quoted, after kBadFolderPath and a blank line.
const QString kNotAFullPath =
    QStringLiteral("不是完整路径：请填写从根目录（或盘符）开始的目录路径，不接受相对路径。");
// The save dialog's one name filter; the tests expect it with " (*)" appended, so it matches every
// file.
const QString kFilter = QStringLiteral("所有文件 请输入[文件名]+[文件类型]");
// The line break is part of the box's text and is compared as such.
const QString kContinuousBox = QStringLiteral("为所有音视频流生成\n连续时间轴（推荐）");
// The only message after a cancelled merge; it is shown with a single OK button.
const QString kCancelled = QStringLiteral("合并已取消，没有写出任何文件。");

// Returns a marker instead of an empty array when the file cannot be opened, so a missing output
// never compares equal to an expected empty or joined content.
QByteArray readAll(const QString& path) {
  QFile file(path);
  // The marker is 9 bytes, so a size check such as bytes.size() > 188 * 3 also fails when a sample
  // is missing.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

// QVERIFY and QCOMPARE in a void helper only return from the helper; the failure is still recorded
// against the running test, but the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A source shaped as a transport stream: three packets of a sync byte and the tag as payload
// (no PCR, no PES), so both timeline modes take it in.
QByteArray segment(char tag) {
  // One sync byte plus kTsPacketBytes - 1 bytes of the tag makes one packet; repeated 3 times, the
  // result is exactly three packets long, so it is taken as a transport stream and its bytes can
  // be compared directly with the output.
  return (QByteArray(1, '\x47') + QByteArray(tsmerge::kTsPacketBytes - 1, tag)).repeated(3);
}

// One window with everything it works with.
struct Harness {
  // Members are built in declaration order and destroyed in reverse, so window, declared last, is
  // destroyed first, while the dialogs, file access and modes it was given still exist.
  ScriptedDialogs dialogs;
  tsmerge::PlatformFileAccess files;
  // Declared before modes because modes is built with its address.
  CountingRewriter rewriter;
  // MergeModes is built for window use and with the counting rewriter, so the tests can read how
  // often the corrector was reset and how many pieces it was given.
  tsmerge::MergeModes modes{tsmerge::MergeModes::Use::Window, &rewriter};
  std::unique_ptr<MainWindow> window;

  // The window is built directly rather than through createMainWindow, so the harness calls
  // createBuckets itself before any test uses the window.
  Harness() {
    window = std::make_unique<MainWindow>(dialogs, files, modes);
    window->createBuckets();
  }

  // Each control is found by its object name; a renamed control makes these return nullptr, which
  // the first test reports by class name.
  QPushButton* chooseButton() const { return window->findChild<QPushButton*>("按钮1"); }
  QPushButton* mergeButton() const { return window->findChild<QPushButton*>("按钮2"); }
  QPlainTextEdit* folderEdit() const { return window->findChild<QPlainTextEdit*>("编辑框1"); }
  QCheckBox* correctionBox() const { return window->findChild<QCheckBox*>("选择框1"); }
  QLabel* hintLabel() const { return window->findChild<QLabel*>("标签1"); }
  QCheckBox* continuousBox() const { return window->findChild<QCheckBox*>("选择框2"); }

  // On the offscreen platform activation is asynchronous; waiting for it is what lets focus and
  // key tests read QApplication::focusWidget. Returns false if the window never becomes active.
  bool showActive() {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
  }

  // The save dialog confirms this path and records what it offered.
  void confirmSaveAs(const QString& path) {
    // The path is captured by value, so the lambda stays valid after the caller's string is gone;
    // every save dialog opened afterwards confirms this same path.
    dialogs.onSaveDialog = [path](QFileDialog&) { return std::optional<QString>(path); };
  }
};

QString focusName() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus->objectName() : QStringLiteral("<none>");
}

}  // namespace

// Each private slot is one QTest case, run in declaration order; a slot ending in _data supplies
// the rows for the slot of the same name, which then runs once per row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startsWithTheControlsInTheirInitialStates();
  void createdHiddenWithItsBucketsMade();
  void checkBoxCorrectsWithTheProgramsTimelineState();
  void keepsTheStandardPlacesWhenTheTextsFit();
  void growsJustEnoughThatNoTextIsCutOff_data();
  void growsJustEnoughThatNoTextIsCutOff();
  void isFixedInSizeAndCentredOnTheScreen();
  void focusStartsOnTheChooseButton();
  void tabCyclesTheControls_data();
  void tabCyclesTheControls();
  void escapeClosesTheWindowFromEveryControl_data();
  void escapeClosesTheWindowFromEveryControl();
  void enterBreaksTheLineInTheEditBoxAndPressesNothingElse();
  void spacePressesTheFocusedControl();
  void everyChangeOfTheFolderTextEnablesMerging_data();
  void everyChangeOfTheFolderTextEnablesMerging();
  void chooseFolderCancelledChangesNothing();
  void chooseFolderWritesThePathAndFocusesMerging();
  void successfulMergeJoinsInNameOrderAndDisablesMerging_data();
  void successfulMergeJoinsInNameOrderAndDisablesMerging();
  void failedMergeReportsAndLeavesMergingEnabled();
  void cancelledSaveDialogEndsSilently();
  void folderTypedWithEnterAfterItStillMerges();
  void failingOutputIsNamedWithItsReason_data();
  void failingOutputIsNamedWithItsReason();
  void withoutAFileManagerTheFoldersPathIsShown();
  void pathMessagesComeAloneAndLeaveMergingEnabled_data();
  void pathMessagesComeAloneAndLeaveMergingEnabled();
  void saveDialogIsPreparedAndOffersTheLastPath();
  void checkBoxIsReadOnceBeforeTheSaveDialog_data();
  void checkBoxIsReadOnceBeforeTheSaveDialog();
  void longMergeShowsAModalProgressDialog();
  void shortMergeShowsNoProgress();
  void timelineBoxesExcludeEachOther();
  void continuousBoxMergesAsTheCommandLine();
  void correctionThatBreaksTheTimelineIsTold_data();
  void correctionThatBreaksTheTimelineIsTold();
  void dropPutsTheFolderIntoTheBox_data();
  void dropPutsTheFolderIntoTheBox();
  void dropOfNoLocalPathIsRefused();
  void progressIsDrawnAtMostTenTimesASecond();
  void cancelStopsTheMergeAndLeavesNothing_data();
  void cancelStopsTheMergeAndLeavesNothing();
  void selectionShowsOnlyWhileTheEditBoxHasTheFocus();
  void longPathWrapsAndScrollsWithTheCaret();

 private:
  // Lives for the whole test object and is shared by the slots that use it; tests that must start
  // from an empty folder make their own QTemporaryDir.
  QTemporaryDir temp_;
};

// Checks every control's class, text, enabled state and visibility straight after construction,
// before the window is shown.
void MainWindowTest::startsWithTheControlsInTheirInitialStates() {
  Harness h;
  QCOMPARE(h.window->windowTitle(), kCaption);
  QCOMPARE(h.window->objectName(), QStringLiteral("MainWindow"));

  // One row per control; only the merge button starts disabled, since no folder text has been
  // written yet.
  const struct {
    QWidget* control;
    const char* className;
    QString text;
    bool enabled;
  } kControls[] = {
      {h.chooseButton(), "QPushButton", QStringLiteral("添加目录"), true},
      {h.mergeButton(), "QPushButton", QStringLiteral("合并文件"), false},
      {h.folderEdit(), "QPlainTextEdit", QString(), true},
      {h.correctionBox(), "QCheckBox", QStringLiteral("纠正分段文件时间轴错误"), true},
      {h.hintLabel(), "QLabel",
       QStringLiteral("如果合并的ts文件时间轴错误请勾选上面的选择框进行尝试"), true},
      {h.continuousBox(), "QCheckBox", kContinuousBox, true},
  };
  // A null control fails here with its expected class name as the message, before any member is
  // read through it.
  for (const auto& c : kControls) {
    QVERIFY2(c.control != nullptr, c.className);
    // An exact class name is required, so a subclass of the expected control fails as well.
    QCOMPARE(c.control->metaObject()->className(), c.className);
    QCOMPARE(c.control->isEnabled(), c.enabled);
    // isHidden is used rather than isVisible because the window has not been shown; it tells
    // whether the control itself was hidden explicitly.
    QVERIFY(!c.control->isHidden());
    QString text;
    // Push buttons and check boxes are both QAbstractButton, so one cast covers four of the six
    // rows; at most one of the three casts matches any control.
    if (auto* button = qobject_cast<QAbstractButton*>(c.control)) text = button->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(c.control)) text = edit->toPlainText();
    if (auto* label = qobject_cast<QLabel*>(c.control)) text = label->text();
    QCOMPARE(text, c.text);
  }
  // The boxes start clear. How the controls behave (Tab, Enter, Space, wrapping) is tested by
  // using them, below, not by reading back the properties the window sets.
  QVERIFY(!h.correctionBox()->isChecked());
  QVERIFY(!h.continuousBox()->isChecked());

  // Only the five visible controls take part; no list or combo box is ever seen.
  QVERIFY(h.window->findChildren<QComboBox*>().isEmpty());
}

// Goes through the program-wide state, as the program does: init, create the window, release. The
// inner scope destroys the window before the state it was made from is released.
void MainWindowTest::createdHiddenWithItsBucketsMade() {
  tsmerge::initProgramState();
  QVERIFY(tsmerge::programState() != nullptr);
  {
    std::unique_ptr<MainWindow> window = tsmerge::createMainWindow(*tsmerge::programState());
    QVERIFY(window != nullptr);
    // createMainWindow leaves showing the window to its caller.
    QVERIFY(!window->isVisible());
    // The window returned must already have its buckets made, unlike one built directly as in
    // Harness, which calls createBuckets itself.
    QCOMPARE(window->job().buckets().lastBucket(), std::size_t{99});
    QVERIFY(window->job().pathParts().empty());
  }
  tsmerge::releaseProgramState();
  QVERIFY(tsmerge::programState() == nullptr);
}

// Checks that the correction box decides whether the timeline is rewritten, and that what the
// correction learns is kept in the program state between merges.
void MainWindowTest::checkBoxCorrectsWithTheProgramsTimelineState() {
  // Three of the bundled segments, whose clocks start again in every file.
  QTemporaryDir sources;
  QByteArray joined;
  for (const char* name : {"1.ts", "2.ts", "3.ts"}) {
    const QByteArray bytes = readAll(QStringLiteral(TSMERGE_SAMPLES_DIR "/") + name);
    // Guards that each sample exists and is longer than three 188-byte packets; a missing sample
    // reads as the short marker and fails here.
    QVERIFY(bytes.size() > 188 * 3);
    writeFile(sources.filePath(name), bytes);
    joined += bytes;
  }
  QTemporaryDir outputs;

  tsmerge::initProgramState();
  tsmerge::ProgramState& state = *tsmerge::programState();
  // The program state starts with every timeline value at zero, which the checks after each merge
  // are measured against.
  QCOMPARE(state.timeline.pcrStep, 0);
  QCOMPARE(state.timeline.ptsBase, 0);
  QCOMPARE(state.timeline.lastTimestamp, 0);
  QCOMPARE(state.timeline.outputPcr, 0);
  ScriptedDialogs dialogs;
  // One Cancel for each of the two success messages, so neither merge asks to open the output
  // folder and the log holds only saves and messages.
  dialogs.messageAnswers = {BoxAnswer::Cancel, BoxAnswer::Cancel};
  // Scripted before the window is made from this state, so each dialog the merges open is answered
  // from here and logged.
  state.dialogs = &dialogs;
  {
    std::unique_ptr<MainWindow> window = tsmerge::createMainWindow(state);
    auto* box = window->findChild<QCheckBox*>("选择框1");
    const QString plain = outputs.filePath("plain.ts");
    const QString corrected = outputs.filePath("corrected.ts");

    // Captured by reference: plain lives until the end of this scope, beyond each merge that uses
    // it.
    dialogs.onSaveDialog = [&](QFileDialog&) { return std::optional<QString>(plain); };
    // Written again before each merge because a successful merge disables the merge button, and
    // only a write of the folder text enables it again.
    window->writeFolderText(sources.path());
    window->runMerge();
    // With the box clear, the output is the three files' bytes joined unchanged.
    QCOMPARE(readAll(plain), joined);
    // A plain merge learns no interval, so the state's value stays at zero.
    QCOMPARE(state.timeline.pcrStep, 0);

    box->setChecked(true);
    dialogs.onSaveDialog = [&](QFileDialog&) { return std::optional<QString>(corrected); };
    window->writeFolderText(sources.path());
    window->runMerge();
    const QByteArray rewritten = readAll(corrected);
    // Same size but different bytes: the correction rewrites timestamps in place and neither adds
    // nor drops packets.
    QCOMPARE(rewritten.size(), joined.size());
    QVERIFY(rewritten != joined);
    // The interval learned in this merge stays in the program's state for the next one.
    QVERIFY(state.timeline.pcrStep != 0);
    // Two saves and two messages; the first three entries match exactly, while the last carries an
    // added line and is only checked by its start.
    QCOMPARE(dialogs.log.size(), 4);
    QCOMPARE(dialogs.log.mid(0, 3), (QStringList{"save", "message:" + kSucceeded, "save"}));
    // These clocks restart, and the correction leaves them stepping back: a line says so.
    QVERIFY(dialogs.log[3].startsWith("message:" + kSucceeded + "\n"));
  }
  tsmerge::releaseProgramState();
}

// With a 6-pixel font every text fits, so the window must keep its standard layout rather than
// grow.
void MainWindowTest::keepsTheStandardPlacesWhenTheTextsFit() {
  // The application font is global; it is saved here and set back at the end so later tests get
  // the font they expect.
  const QFont saved = QApplication::font();
  QFont tiny = saved;
  tiny.setPixelSize(6);
  QApplication::setFont(tiny);
  {
    Harness h;
    QCOMPARE(h.chooseButton()->geometry(), QRect(8, 8, 80, 32));
    QCOMPARE(h.mergeButton()->geometry(), QRect(104, 8, 80, 32));
    QCOMPARE(h.folderEdit()->geometry(), QRect(8, 48, 176, 40));
    QCOMPARE(h.correctionBox()->geometry(), QRect(16, 88, 152, 24));
    QCOMPARE(h.hintLabel()->geometry(), QRect(32, 112, 160, 24));
    // The continuous-timeline box takes a row of its own below.
    QCOMPARE(h.continuousBox()->geometry(), QRect(16, 136, 168, 32));
    // Width 8 + 176 + 8 = 192 from the edit box and its margins; height is the continuous box's
    // row, 136 + 32 = 168.
    QCOMPARE(h.window->size(), QSize(192, 168));
  }
  QApplication::setFont(saved);
}

// Row 0 keeps the desktop's own font; the other rows force pixel sizes large enough to make the
// window grow.
void MainWindowTest::growsJustEnoughThatNoTextIsCutOff_data() {
  QTest::addColumn<int>("pixelSize");  // 0: the desktop's own font
  QTest::newRow("desktop font") << 0;
  QTest::newRow("12 px") << 12;
  QTest::newRow("16 px") << 16;
  QTest::newRow("24 px") << 24;
}

void MainWindowTest::growsJustEnoughThatNoTextIsCutOff() {
  QFETCH(int, pixelSize);
  const QFont saved = QApplication::font();
  if (pixelSize > 0) {
    QFont font = saved;
    font.setPixelSize(pixelSize);
    QApplication::setFont(font);
  }
  {
    Harness h;
    const QRect client = h.window->rect();
    // The window never shrinks below the standard width of 192 or the height of 136 that the
    // standard places use above the continuous box's row.
    QVERIFY(client.width() >= 192 && client.height() >= 136);

    for (QPushButton* button : {h.chooseButton(), h.mergeButton()}) {
      // A control at least as large as its size hint shows its whole text.
      QVERIFY(button->width() >= button->sizeHint().width());
      QVERIFY(button->height() >= button->sizeHint().height());
    }
    for (QCheckBox* box : {h.correctionBox(), h.continuousBox()}) {
      QVERIFY(box->width() >= box->sizeHint().width());
      QVERIFY(box->height() >= box->sizeHint().height());
    }
    QLabel* label = h.hintLabel();
    // The label wraps, so the height its text needs depends on its width; heightForWidth gives it,
    // and the message prints both heights if it is too small.
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(QStringLiteral("label %1 high, text needs %2")
                            .arg(label->height())
                            .arg(label->heightForWidth(label->width()))));
    // Two lines of the folder text show without scrolling.
    QPlainTextEdit* edit = h.folderEdit();
    // contentsRect excludes the frame, so this compares the room for text with the height of two
    // lines.
    QVERIFY(edit->contentsRect().height() >= 2 * edit->fontMetrics().lineSpacing());

    const QList<QWidget*> controls = {h.chooseButton(), h.mergeButton(), h.folderEdit(),
                                      h.correctionBox(), h.hintLabel(), h.continuousBox()};
    // Every control must lie inside the client area, and each pair is compared once (j starts
    // after i): with six controls, 15 pairs.
    for (qsizetype i = 0; i < controls.size(); ++i) {
      QVERIFY2(client.contains(controls[i]->geometry()), qPrintable(controls[i]->objectName()));
      for (qsizetype j = i + 1; j < controls.size(); ++j) {
        QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                 qPrintable(controls[i]->objectName() + " / " + controls[j]->objectName()));
      }
    }
    // Just enough: the continuous-timeline box's row starts where the label ends (or at 136,
    // where the label ends higher), and the window ends with it.
    QCOMPARE(h.continuousBox()->y(), std::max(136, label->geometry().bottom() + 1));
    // QRect::bottom is y + height - 1, so the window's height is bottom + 1: with the tiny font,
    // 136 + 32 - 1 + 1 = 168.
    QCOMPARE(client.height(), h.continuousBox()->geometry().bottom() + 1);
  }
  QApplication::setFont(saved);
}

void MainWindowTest::isFixedInSizeAndCentredOnTheScreen() {
  Harness h;
  // Equal minimum and maximum sizes fix the window's size, so it cannot be resized at all.
  QCOMPARE(h.window->minimumSize(), h.window->maximumSize());
  QCOMPARE(h.window->size(), h.window->minimumSize());
  const Qt::WindowFlags flags = h.window->windowFlags();
  QVERIFY(flags.testFlag(Qt::Window));
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  // Without the maximize hint the title bar offers no way to enlarge the fixed-size window.
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));

  // Centred: the window's middle is the screen's, give or take the pixel an odd size leaves.
  const QPoint offCentre = h.window->geometry().center() -
                           QGuiApplication::primaryScreen()->geometry().center();
  QVERIFY2(std::abs(offCentre.x()) <= 1 && std::abs(offCentre.y()) <= 1,
           qPrintable(QStringLiteral("%1, %2 off centre").arg(offCentre.x()).arg(offCentre.y())));
}

// Focus must begin on the choose button and come back to whichever control had it after the window
// is left and reactivated.
void MainWindowTest::focusStartsOnTheChooseButton() {
  Harness h;
  QVERIFY(h.showActive());
  QCOMPARE(focusName(), QStringLiteral("按钮1"));

  // Away to another window and back: the control that had the focus gets it again.
  h.correctionBox()->setFocus();
  // A second top-level window takes the activation, so the focus leaves the main window.
  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  // Confirms the focus really moved away, so the final check shows a restoration rather than focus
  // that never moved.
  QVERIFY(QApplication::focusWidget() != h.correctionBox());
  QVERIFY(h.showActive());
  QCOMPARE(focusName(), QStringLiteral("选择框1"));
}

// Each list is one longer than the cycle, so the wrap back to the start is checked too: with the
// merge button disabled it is skipped, four controls are visited, and the fifth press lands on
// 编辑框1 again.
void MainWindowTest::tabCyclesTheControls_data() {
  QTest::addColumn<bool>("mergeEnabled");
  QTest::addColumn<bool>("backward");
  QTest::addColumn<QStringList>("expected");  // the focus after each key, starting on 按钮1
  QTest::newRow("Tab, merge disabled")
      << false << false << QStringList{"编辑框1", "选择框1", "选择框2", "按钮1", "编辑框1"};
  QTest::newRow("Tab, merge enabled")
      << true << false << QStringList{"按钮2", "编辑框1", "选择框1", "选择框2", "按钮1", "按钮2"};
  QTest::newRow("Shift+Tab, merge disabled")
      << false << true << QStringList{"选择框2", "选择框1", "编辑框1", "按钮1", "选择框2"};
  QTest::newRow("Shift+Tab, merge enabled")
      << true << true << QStringList{"选择框2", "选择框1", "编辑框1", "按钮2", "按钮1", "选择框2"};
}

void MainWindowTest::tabCyclesTheControls() {
  QFETCH(bool, mergeEnabled);
  QFETCH(bool, backward);
  QFETCH(QStringList, expected);
  Harness h;
  // Any write of the folder text, even an empty one, enables the merge button.
  if (mergeEnabled) h.window->writeFolderText(QString());
  QCOMPARE(h.mergeButton()->isEnabled(), mergeEnabled);
  QVERIFY(h.showActive());
  h.chooseButton()->setFocus();
  QCOMPARE(focusName(), QStringLiteral("按钮1"));
  QStringList seen;
  for (qsizetype i = 0; i < expected.size(); ++i) {
    // Shift+Tab arrives in Qt as Key_Backtab with the Shift modifier, so both are sent to match
    // what a keyboard produces.
    QTest::keyClick(QApplication::focusWidget(), backward ? Qt::Key_Backtab : Qt::Key_Tab,
                    backward ? Qt::ShiftModifier : Qt::NoModifier);
    seen.append(focusName());
  }
  QCOMPARE(seen, expected);
  // Tab moved through the edit box without typing into it.
  QCOMPARE(h.folderEdit()->toPlainText(), QString());
}

void MainWindowTest::escapeClosesTheWindowFromEveryControl_data() {
  QTest::addColumn<QString>("control");
  QTest::newRow("按钮1") << QStringLiteral("按钮1");
  QTest::newRow("按钮2") << QStringLiteral("按钮2");
  QTest::newRow("编辑框1") << QStringLiteral("编辑框1");
  QTest::newRow("选择框1") << QStringLiteral("选择框1");
  QTest::newRow("选择框2") << QStringLiteral("选择框2");
}

// Escape from each control closes the window without a dialog and without touching the folder
// text.
void MainWindowTest::escapeClosesTheWindowFromEveryControl() {
  QFETCH(QString, control);
  Harness h;
  // Text is written first so the last check can tell that Escape neither cleared nor replaced it.
  h.window->writeFolderText(QStringLiteral("/some/folder"));
  QVERIFY(h.showActive());
  auto* widget = h.window->findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  widget->setFocus();
  QCOMPARE(focusName(), control);
  QTest::keyClick(widget, Qt::Key_Escape);
  // Closing hides the window; the Harness still owns it, so the checks after this can read the
  // edit box.
  QVERIFY(!h.window->isVisible());
  QVERIFY(h.dialogs.log.isEmpty());
  QCOMPARE(h.folderEdit()->toPlainText(), QStringLiteral("/some/folder"));
}

// In the edit box both Return and the keypad's Enter insert a line break, which counts as a change
// of the text and enables merging.
void MainWindowTest::enterBreaksTheLineInTheEditBoxAndPressesNothingElse() {
  Harness h;
  QVERIFY(h.showActive());
  h.folderEdit()->setFocus();
  QTest::keyClicks(h.folderEdit(), QStringLiteral("/a"));
  QTest::keyClick(h.folderEdit(), Qt::Key_Return);
  QTest::keyClicks(h.folderEdit(), QStringLiteral("b"));
  QTest::keyClick(h.folderEdit(), Qt::Key_Enter, Qt::KeypadModifier);
  // "/a", a break, "b", a break: the keypad's Enter gives the same line break as Return.
  QCOMPARE(h.folderEdit()->toPlainText(), QStringLiteral("/a\nb\n"));
  QVERIFY(h.mergeButton()->isEnabled());

  // On the buttons and the check box, Enter does nothing at all.
  for (QWidget* widget : {static_cast<QWidget*>(h.chooseButton()),
                          static_cast<QWidget*>(h.mergeButton()),
                          static_cast<QWidget*>(h.correctionBox())}) {
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
  }
  // An empty log shows that no key pressed the choose or merge button, and the unchecked box shows
  // the check box ignored them too.
  QVERIFY(h.dialogs.log.isEmpty());
  QVERIFY(!h.correctionBox()->isChecked());
  QVERIFY(h.window->isVisible());
}

// Space toggles a focused check box and presses a focused button; each press is checked through
// its effect.
void MainWindowTest::spacePressesTheFocusedControl() {
  Harness h;
  QVERIFY(h.showActive());
  h.correctionBox()->setFocus();
  QTest::keyClick(h.correctionBox(), Qt::Key_Space);
  QVERIFY(h.correctionBox()->isChecked());
  QTest::keyClick(h.correctionBox(), Qt::Key_Space);
  QVERIFY(!h.correctionBox()->isChecked());

  h.chooseButton()->setFocus();
  QTest::keyClick(h.chooseButton(), Qt::Key_Space);
  // Space on the choose button opens the folder dialog, which the log records as "folder".
  QCOMPARE(h.dialogs.log, QStringList{"folder"});

  // A relative path makes the merge stop at the path check, so pressing merge yields one message
  // and no save dialog.
  h.window->writeFolderText(QStringLiteral("relative"));
  h.mergeButton()->setFocus();
  QTest::keyClick(h.mergeButton(), Qt::Key_Space);
  // The message is kBadFolderPath, a blank line, the text in Chinese quotation marks, then
  // kNotAFullPath with no space between.
  QCOMPARE(h.dialogs.log,
           (QStringList{"folder", "message:" + kBadFolderPath + "\n\n“relative”" + kNotAFullPath}));
}

// Each row makes one kind of change to the text; the enum only names the row values 0 to 6, which
// the switch below uses in this same order.
void MainWindowTest::everyChangeOfTheFolderTextEnablesMerging_data() {
  QTest::addColumn<int>("change");
  enum { Type, Backspace, Paste, Cut, Undo, WriteSame, WriteEmpty };
  QTest::newRow("typing a character") << int(Type);
  QTest::newRow("deleting a character") << int(Backspace);
  QTest::newRow("paste") << int(Paste);
  QTest::newRow("cut") << int(Cut);
  QTest::newRow("undo") << int(Undo);
  QTest::newRow("program writes the same text") << int(WriteSame);
  QTest::newRow("program writes an empty text") << int(WriteEmpty);
}

void MainWindowTest::everyChangeOfTheFolderTextEnablesMerging() {
  QFETCH(int, change);
  Harness h;
  QVERIFY(h.showActive());
  QPlainTextEdit* edit = h.folderEdit();
  edit->setFocus();
  // Typing the path gives the later rows text to delete, cut, undo or replace.
  QTest::keyClicks(edit, QStringLiteral("/tmp"));
  QVERIFY(h.mergeButton()->isEnabled());
  // As after a successful merge: only a change of the text enables the button again.
  h.mergeButton()->setEnabled(false);

  switch (change) {
    case 0: QTest::keyClicks(edit, QStringLiteral("x")); break;
    case 1: QTest::keyClick(edit, Qt::Key_Backspace); break;
    case 2:
      QGuiApplication::clipboard()->setText(QStringLiteral("/pasted"));
      edit->paste();
      break;
    case 3:
      edit->selectAll();
      edit->cut();
      break;
    // Undo reverts the last typing, which is a change of the text like any other.
    case 4: edit->undo(); break;
    // Writing the text that is already there still counts as a change.
    case 5: h.window->writeFolderText(QStringLiteral("/tmp")); break;
    case 6: h.window->writeFolderText(QString()); break;
  }
  QVERIFY(h.mergeButton()->isEnabled());
  QVERIFY(h.dialogs.log.isEmpty());
}

void MainWindowTest::chooseFolderCancelledChangesNothing() {
  Harness h;
  QVERIFY(h.showActive());
  // An empty answer stands for a cancelled folder dialog.
  h.dialogs.folderAnswer = QString();
  QTest::mouseClick(h.chooseButton(), Qt::LeftButton);
  QCOMPARE(h.dialogs.log, QStringList{"folder"});
  QCOMPARE(h.folderEdit()->toPlainText(), QString());
  // Nothing was written, so the button keeps the disabled state it started in.
  QVERIFY(!h.mergeButton()->isEnabled());
  QCOMPARE(focusName(), QStringLiteral("按钮1"));
}

void MainWindowTest::chooseFolderWritesThePathAndFocusesMerging() {
  // The drive root is accepted here: choosing a folder never refuses one, only a merge does; the
  // third folder is never created, so the chosen text need not exist either.
  const QString kFolders[] = {temp_.path(), QStringLiteral("/"), temp_.path() + "/带 空格 的目录"};
  for (const QString& folder : kFolders) {
    Harness h;
    QVERIFY(h.showActive());
    // Old text and a disabled button show that choosing replaces the text and enables merging
    // again.
    h.window->writeFolderText(QStringLiteral("/old"));
    h.mergeButton()->setEnabled(false);
    h.dialogs.folderAnswer = folder;
    h.chooseButton()->setFocus();
    h.window->chooseFolder();
    QCOMPARE(h.dialogs.prompts, QStringList{"请您选择要打开的目录"});
    // The folder dialog must be owned by the window, so it opens over it.
    QCOMPARE(h.dialogs.folderOwners.at(0), h.window.get());
    QCOMPARE(h.folderEdit()->toPlainText(), folder);
    QVERIFY(h.mergeButton()->isEnabled());
    // Focus moves to the merge button, so Space can start the merge at once.
    QCOMPARE(focusName(), QStringLiteral("按钮2"));

    // Choosing it again writes the same text, which still enables the button.
    h.mergeButton()->setEnabled(false);
    h.window->chooseFolder();
    QCOMPARE(h.folderEdit()->toPlainText(), folder);
    QVERIFY(h.mergeButton()->isEnabled());
  }
}

void MainWindowTest::successfulMergeJoinsInNameOrderAndDisablesMerging_data() {
  QTest::addColumn<BoxAnswer>("answer");
  QTest::addColumn<bool>("opensFolder");
  // Only OK on the success message asks to open the output folder.
  QTest::newRow("OK opens the output folder") << BoxAnswer::Ok << true;
  QTest::newRow("Cancel does not") << BoxAnswer::Cancel << false;
}

// Sources are written out of order so the output shows the order the window joins them in.
void MainWindowTest::successfulMergeJoinsInNameOrderAndDisablesMerging() {
  QFETCH(BoxAnswer, answer);
  QFETCH(bool, opensFolder);
  QTemporaryDir sources;
  QTemporaryDir outputs;
  // The expected output puts them as 1, 2, B, 10; plain byte order of the names would give 1, 10,
  // 2, B.
  writeFile(sources.filePath("10.ts"), "ten|");
  writeFile(sources.filePath("2.ts"), "two|");
  writeFile(sources.filePath("1.ts"), "one|");
  writeFile(sources.filePath("B.ts"), "bee|");
  const QString output = outputs.filePath("joined.ts");

  Harness h;
  QVERIFY(h.showActive());
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(output);
  h.dialogs.messageAnswers = {answer};
  // Runs while the success message is shown, so it sees the button's state at that moment, not
  // only after the merge returns.
  h.dialogs.onMessage = [&h](const ScriptedDialogs::Message&) {
    // The button is disabled before the success message shows.
    QVERIFY(!h.mergeButton()->isEnabled());
  };
  QTest::mouseClick(h.mergeButton(), Qt::LeftButton);

  QCOMPARE(readAll(output), QByteArray("one|two|bee|ten|"));
  // None of them is a transport stream: they are joined as they are, and named.
  QStringList expected{
      "save",
      "message:" + kSucceeded + "\n注意：4 个文件不是 TS 文件，已按原样合并：1.ts、2.ts、B.ts、10.ts"};
  // The folder is given with a trailing slash, as the log records it.
  if (opensFolder) expected.append("open:" + outputs.path() + "/");
  QCOMPARE(h.dialogs.log, expected);
  // The success message is the one message with OK and Cancel, since it also asks whether to open
  // the folder.
  QCOMPARE(h.dialogs.messages.at(0).buttons, MessageButtons::OkCancel);
  QCOMPARE(h.dialogs.messages.at(0).owner, h.window.get());
  QVERIFY(!h.mergeButton()->isEnabled());

  // Clicking the disabled button does nothing; writing the same folder again enables it.
  QTest::mouseClick(h.mergeButton(), Qt::LeftButton);
  QCOMPARE(h.dialogs.log, expected);
  h.window->writeFolderText(sources.path());
  QVERIFY(h.mergeButton()->isEnabled());
}

// Both sub-cases confirm the same output path; the check at the end shows that neither failure
// creates it.
void MainWindowTest::failedMergeReportsAndLeavesMergingEnabled() {
  QTemporaryDir outputs;
  const QString output = outputs.filePath("joined.ts");
  {
    // Only a sub-folder: nothing to join, said before the save dialog would open.
    QTemporaryDir sources;
    // A folder holding only a sub-folder has no file to join, so the message comes before the save
    // dialog.
    QVERIFY(QDir(sources.path()).mkdir("sub"));
    Harness h;
    h.window->writeFolderText(sources.path());
    h.confirmSaveAs(output);
    h.window->runMerge();
    // A single entry proves the save dialog never opened.
    QCOMPARE(h.dialogs.log.size(), 1);
    QVERIFY(h.dialogs.log.at(0).startsWith("message:" + kBadFolderPath));
    // The message names the folder that was looked in.
    QVERIFY(h.dialogs.log.at(0).contains(sources.path()));
    QCOMPARE(h.dialogs.messages.at(0).buttons, MessageButtons::Ok);
    QVERIFY(h.mergeButton()->isEnabled());
  }
  {
    // Only empty files: the join finds no byte to write.
    QTemporaryDir sources;
    // Zero bytes: the file exists and is counted, but nothing can be written from it.
    writeFile(sources.filePath("1.ts"), "");
    Harness h;
    h.window->writeFolderText(sources.path());
    h.confirmSaveAs(output);
    h.window->runMerge();
    // The save dialog opened first, then the message reporting that all the files are empty.
    QCOMPARE(h.dialogs.log, (QStringList{"save", "message:" + kWriteFailed +
                                                     "\n\n所有文件都是空的，没有可写出的内容。"}));
    QVERIFY(h.mergeButton()->isEnabled());
  }
  QVERIFY(!QFile::exists(output));
}

void MainWindowTest::cancelledSaveDialogEndsSilently() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), "one");
  Harness h;
  h.window->writeFolderText(sources.path());
  // The Harness sets no save answer here, so this dialog ends without a path.
  h.window->runMerge();  // the script cancels the dialog
  QCOMPARE(h.dialogs.log, QStringList{"save"});
  QVERIFY(h.mergeButton()->isEnabled());
  // Only the source file remains: a cancelled save writes nothing, not even into the source
  // folder.
  QCOMPARE(QDir(sources.path()).entryList(QDir::Files), QStringList{"1.ts"});
}

// A line break typed after the path does not stop the merge from finding the folder.
void MainWindowTest::folderTypedWithEnterAfterItStillMerges() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), segment('a'));
  QTemporaryDir outputs;
  Harness h;
  QVERIFY(h.showActive());
  h.folderEdit()->setFocus();
  QTest::keyClicks(h.folderEdit(), sources.path());
  // Leaves the box's text as the path followed by a line break.
  QTest::keyClick(h.folderEdit(), Qt::Key_Return);
  h.confirmSaveAs(outputs.filePath("out.ts"));
  h.dialogs.messageAnswers = {BoxAnswer::Cancel};
  QTest::mouseClick(h.mergeButton(), Qt::LeftButton);
  QCOMPARE(h.dialogs.log, (QStringList{"save", "message:" + kSucceeded}));
  QCOMPARE(readAll(outputs.filePath("out.ts")), segment('a'));
  // The box keeps what was typed.
  QCOMPARE(h.folderEdit()->toPlainText(), sources.path() + "\n");
}

void MainWindowTest::failingOutputIsNamedWithItsReason_data() {
  QTest::addColumn<QString>("output");  // under the outputs folder
  QTest::addColumn<QString>("reason");
  // The folder part of the output path does not exist, so the output cannot be created.
  QTest::newRow("a folder that does not exist") << "missing/out.ts" << "文件或目录不存在";
  // "taken" is made a folder below, so the output's path names a directory rather than a file.
  QTest::newRow("a folder of that name") << "taken" << "这是一个目录";
}

void MainWindowTest::failingOutputIsNamedWithItsReason() {
  QFETCH(QString, output);
  QFETCH(QString, reason);
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), segment('a'));
  QTemporaryDir outputs;
  // Made for every row, so the row that names it finds a folder at the output's path.
  QVERIFY(QDir(outputs.path()).mkdir("taken"));
  Harness h;
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath(output));
  h.window->runMerge();
  // The output and its reason, not the source folder, are what the user is told to look at.
  QCOMPARE(h.dialogs.log,
           (QStringList{"save", "message:" +
                                        QStringLiteral("写出文件失败！请检查输出文件的位置是否可写。") +
                                        "\n\n" + outputs.filePath(output) + "：" + reason}));
  QCOMPARE(h.dialogs.messages.at(0).buttons, MessageButtons::Ok);
  QVERIFY(h.mergeButton()->isEnabled());
}

// When the output folder cannot be opened, its path is given in a message instead.
void MainWindowTest::withoutAFileManagerTheFoldersPathIsShown() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), segment('a'));
  QTemporaryDir outputs;
  Harness h;
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath("out.ts"));
  // Makes the scripted open request fail, so the window must fall back to telling the path.
  h.dialogs.openerWorks = false;
  // OK asks to open the folder, which is the request that fails.
  h.dialogs.messageAnswers = {BoxAnswer::Ok};
  h.window->runMerge();
  QCOMPARE(h.dialogs.log,
           (QStringList{"save", "message:" + kSucceeded, "open:" + outputs.path() + "/",
                        "message:无法打开输出目录，请自行打开：\n\n" + outputs.path() + "/"}));
  // The fallback message is the second one and only offers OK.
  QCOMPARE(h.dialogs.messages.at(1).buttons, MessageButtons::Ok);
}

void MainWindowTest::pathMessagesComeAloneAndLeaveMergingEnabled_data() {
  QTest::addColumn<QString>("folderText");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty") << QString() << kBadFolderPath + "\n\n没有填写目录。";
  QTest::newRow("a line break alone")
      << QStringLiteral("\n") << kBadFolderPath + "\n\n没有填写目录。";
  QTest::newRow("relative")
      << QStringLiteral("videos/segments")
      << kBadFolderPath + "\n\n“videos/segments”" + kNotAFullPath;
  // The root written directly.
  QTest::newRow("root") << QStringLiteral("/") << kDriveRoot;
  // The path is resolved before the check, so /tmp/.. is taken as the root.
  QTest::newRow("root spelt /tmp/..") << QStringLiteral("/tmp/..") << kDriveRoot;
  // A leading line break is ignored before the path is checked.
  QTest::newRow("root after a line break") << QStringLiteral("\n/") << kDriveRoot;
  // A folder that cannot be read is told, with the reason in the window's words, before the save
  // dialog.
  QTest::newRow("no such folder")
      << QStringLiteral("/no-such-folder")
      << kBadFolderPath + QStringLiteral("\n\n/no-such-folder：文件或目录不存在");
  // The trailing line break is dropped from the path named in the message.
  QTest::newRow("no such folder, Enter pressed after it")
      << QStringLiteral("/no-such-folder\n")
      << kBadFolderPath + QStringLiteral("\n\n/no-such-folder：文件或目录不存在");
  QTest::newRow("a file, not a folder")
      << QStringLiteral("/etc/passwd")
      << kBadFolderPath + QStringLiteral("\n\n/etc/passwd：不是目录");
}

// Each bad folder text must give exactly one message, with OK only, owned by the window, with no
// save dialog and merging left enabled.
void MainWindowTest::pathMessagesComeAloneAndLeaveMergingEnabled() {
  QFETCH(QString, folderText);
  QFETCH(QString, message);
  Harness h;
  // A save answer is ready, so a save dialog opened by mistake would create the file, which the
  // last check would see.
  h.confirmSaveAs(temp_.filePath("never.ts"));
  h.window->writeFolderText(folderText);
  h.window->runMerge();
  // The log holds the message alone; "save" never appears because the path check comes first.
  QCOMPARE(h.dialogs.log, QStringList{"message:" + message});
  QCOMPARE(h.dialogs.messages.at(0).buttons, MessageButtons::Ok);
  QCOMPARE(h.dialogs.messages.at(0).owner, h.window.get());
  QVERIFY(h.mergeButton()->isEnabled());
  QVERIFY(!QFile::exists(temp_.filePath("never.ts")));
}

// Records what each save dialog was set up with, then checks that the second dialog offers the
// output chosen in the first.
void MainWindowTest::saveDialogIsPreparedAndOffersTheLastPath() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), "one");
  QTemporaryDir outputs;
  const QString first = outputs.filePath("first.ts");

  Harness h;
  struct Seen {
    QFileDialog::AcceptMode mode;
    QFileDialog::FileMode fileMode;
    QStringList filters;
    bool hideDetails;
    bool confirmsOverwrite;
    QString suffix;
    QString name;
    QString offeredName;
    QString offeredFolder;
    QObject* parent;
  };
  std::vector<Seen> seen;
  QString answer = first;
  h.dialogs.onSaveDialog = [&](QFileDialog& dialog) {
    auto* nameEdit = dialog.findChild<QLineEdit*>("fileNameEdit");
    seen.push_back({dialog.acceptMode(), dialog.fileMode(), dialog.nameFilters(),
                    dialog.testOption(QFileDialog::HideNameFilterDetails),
                    !dialog.testOption(QFileDialog::DontConfirmOverwrite), dialog.defaultSuffix(),
                    dialog.objectName(), nameEdit ? nameEdit->text() : QStringLiteral("<none>"),
                    dialog.directory().absolutePath(), dialog.parent()});
    // An empty answer returns nullopt, which cancels the dialog.
    return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
  };

  h.window->writeFolderText(sources.path());
  h.window->runMerge();
  // The second dialog is cancelled, so it can only show what the window remembered from the first
  // merge.
  answer = QString();  // the second dialog is cancelled
  // Written again because the first merge succeeded and disabled merging.
  h.window->writeFolderText(sources.path());
  h.window->runMerge();

  QCOMPARE(seen.size(), std::size_t{2});
  for (const Seen& s : seen) {
    QCOMPARE(s.mode, QFileDialog::AcceptSave);
    QCOMPARE(s.fileMode, QFileDialog::AnyFile);
    QCOMPARE(s.filters, QStringList{kFilter + " (*)"});
    QVERIFY(s.hideDetails);
    // Recorded as the opposite of DontConfirmOverwrite, so true means the dialog asks before
    // replacing a file.
    QVERIFY(s.confirmsOverwrite);
    QCOMPARE(s.suffix, QString());
    QCOMPARE(s.name, QStringLiteral("通用对话框1"));
    QCOMPARE(s.parent, h.window.get());
  }
  // First <folder name>.ts in the source folder's parent, then the output chosen last.
  const QDir sourceFolder(sources.path());
  // For a sources folder /tmp/abc, the first dialog offers abc.ts in /tmp.
  QCOMPARE(seen[0].offeredName, sourceFolder.dirName() + ".ts");
  QCOMPARE(seen[0].offeredFolder, QFileInfo(sourceFolder.absolutePath()).absolutePath());
  // The second dialog offers the name and folder of the output confirmed last, not the source
  // folder's name again.
  QCOMPARE(seen[1].offeredName, QStringLiteral("first.ts"));
  QCOMPARE(seen[1].offeredFolder, QDir(outputs.path()).absolutePath());
}

void MainWindowTest::checkBoxIsReadOnceBeforeTheSaveDialog_data() {
  // The box ticked before the merge and the one ticked while its save dialog is open ("": both
  // clear); what the Part's corrector was asked for, and what the merge did.
  QTest::addColumn<QString>("tickedBefore");
  QTest::addColumn<QString>("tickedInDialog");
  QTest::addColumn<int>("resets");
  QTest::addColumn<int>("pieces");
  QTest::addColumn<tsmerge::TimelineMode>("mode");
  using tsmerge::TimelineMode;
  QTest::newRow("选择框1 ticked, cleared while the dialog is open")
      << "选择框1" << "" << 1 << 2 << TimelineMode::FixTimeline;
  QTest::newRow("clear, 选择框1 ticked while the dialog is open")
      << "" << "选择框1" << 0 << 0 << TimelineMode::Plain;
  QTest::newRow("选择框1 ticked throughout")
      << "选择框1" << "选择框1" << 1 << 2 << TimelineMode::FixTimeline;
  QTest::newRow("clear throughout") << "" << "" << 0 << 0 << TimelineMode::Plain;
  QTest::newRow("选择框2 ticked, 选择框1 ticked while the dialog is open")
      << "选择框2" << "选择框1" << 0 << 0 << TimelineMode::Continuous;
  QTest::newRow("选择框1 ticked, 选择框2 ticked while the dialog is open")
      << "选择框1" << "选择框2" << 1 << 2 << TimelineMode::FixTimeline;
  QTest::newRow("clear, 选择框2 ticked while the dialog is open")
      << "" << "选择框2" << 0 << 0 << TimelineMode::Plain;
}

// Checks when the boxes are read relative to the save dialog, through the counting rewriter and
// the mode the window reports.
void MainWindowTest::checkBoxIsReadOnceBeforeTheSaveDialog() {
  QFETCH(QString, tickedBefore);
  QFETCH(QString, tickedInDialog);
  QFETCH(int, resets);
  QFETCH(int, pieces);
  QFETCH(tsmerge::TimelineMode, mode);
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), segment('a'));
  writeFile(sources.filePath("2.ts"), segment('b'));
  // Joined or left out depending on the mode, but never given to the corrector, so pieces count
  // only the two streams.
  writeFile(sources.filePath("3.txt"), "not a stream");  // never handed to the corrector
  QTemporaryDir outputs;

  Harness h;
  // Clears both boxes and then ticks at most one, so each state in the data table is set exactly,
  // whatever the boxes held.
  const auto tick = [&h](const QString& box) {
    h.correctionBox()->setChecked(false);
    h.continuousBox()->setChecked(false);
    if (!box.isEmpty()) h.window->findChild<QCheckBox*>(box)->setChecked(true);
  };
  tick(tickedBefore);
  h.window->writeFolderText(sources.path());
  const QString output = outputs.filePath("out.ts");
  // -1 marks "the dialog never ran", so a merge that skipped the save dialog fails the first
  // comparison.
  int resetsBeforeDialog = -1;
  h.dialogs.onSaveDialog = [&](QFileDialog&) {
    // The reset count at the moment the dialog opens shows whether the corrector was prepared
    // before it.
    resetsBeforeDialog = h.rewriter.resets;
    tick(tickedInDialog);
    return std::optional<QString>(output);
  };
  h.window->runMerge();
  // Equal before the dialog and after the merge: a correction is reset only before the dialog,
  // never after.
  QCOMPARE(resetsBeforeDialog, resets);
  QCOMPARE(h.rewriter.resets, resets);
  // Only the correction mode gives pieces to the corrector: the data expects two, for the two
  // stream files.
  QCOMPARE(h.rewriter.pieces, pieces);
  QCOMPARE(h.window->lastTimelineMode(), mode);
  // Only the continuous timeline leaves out the file that is not a transport stream; the others
  // join it as it is. Either way it is named.
  const QString message = h.dialogs.log.at(1);
  QVERIFY2(message.startsWith("message:" + kSucceeded), qPrintable(message));
  QCOMPARE(message.contains(QStringLiteral("3.txt（不是 TS 文件）")),
           mode == tsmerge::TimelineMode::Continuous);
  QCOMPARE(message.contains(QStringLiteral("不是 TS 文件，已按原样合并：3.txt")),
           mode != tsmerge::TimelineMode::Continuous);
}

// Three files with the delay set to zero are enough for the progress dialog to show; the merge
// must still finish and hide it before the message.
void MainWindowTest::longMergeShowsAModalProgressDialog() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), "one");
  writeFile(sources.filePath("2.ts"), "two");
  writeFile(sources.filePath("3.ts"), "three");
  QTemporaryDir outputs;

  Harness h;
  QVERIFY(h.showActive());
  // A zero delay shows the progress dialog at once rather than after a wait.
  h.window->setProgressDelay(std::chrono::milliseconds(0));
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath("out.ts"));
  bool hiddenAtMessage = false;
  // Runs while the success message is shown, so it records whether the progress dialog was hidden
  // by then.
  h.dialogs.onMessage = [&](const ScriptedDialogs::Message&) {
    auto* progress = h.window->findChild<QProgressDialog*>("mergeProgress");
    hiddenAtMessage = progress != nullptr && !progress->isVisible();
  };
  // Watch the dialog while the merge runs: it shows after the first file.
  QStringList shown;
  QTimer watcher;
  // The merge runs inside this call; the progress dialog's own event processing runs the timer.
  connect(&watcher, &QTimer::timeout, [&] {
    auto* progress = h.window->findChild<QProgressDialog*>("mergeProgress");
    if (progress && progress->isVisible()) {
      // Only the label's first line is kept, and the flags print as 1 or 0, giving entries such as
      // "... modal=1 active=1".
      shown.append(QStringLiteral("%1 modal=%2 active=%3")
                       .arg(progress->labelText().section('\n', 0, 0))
                       .arg(progress->isModal())
                       .arg(QApplication::activeModalWidget() == progress));
    }
  });
  // An interval of 0 fires each time the event loop runs, which during the merge is whenever the
  // progress dialog processes events.
  watcher.start(0);
  h.window->runMerge();
  watcher.stop();

  QCOMPARE(readAll(outputs.filePath("out.ts")), QByteArray("onetwothree"));
  QVERIFY(!shown.isEmpty());
  // From its first showing the dialog must be modal and the active modal widget, so the window
  // cannot be used while the merge runs.
  QVERIFY2(shown.first().endsWith("modal=1 active=1"), qPrintable(shown.first()));
  QVERIFY(hiddenAtMessage);
  // The dialog is hidden after the merge but kept, so its last state can still be read.
  auto* progress = h.window->findChild<QProgressDialog*>("mergeProgress");
  QVERIFY(progress != nullptr);
  QVERIFY(!progress->isVisible());
  QCOMPARE(progress->maximum(), 3 * 1000);  // 1,000 steps a file
  // The label ends on the last file, 3 of 3.
  QVERIFY(progress->labelText().startsWith(QStringLiteral("正在合并文件：3 / 3")));
  QCOMPARE(h.dialogs.log,
           (QStringList{"save",
                        "message:" + kSucceeded +
                            "\n注意：3 个文件不是 TS 文件，已按原样合并：1.ts、2.ts、3.ts",
                        "open:" + outputs.path() + "/"}));
  // Its caption names what it shows, not the window's name again.
  QCOMPARE(progress->windowTitle(), QStringLiteral("正在合并文件"));
}

// Without setProgressDelay the window keeps its own delay, and a one-file merge ends before the
// dialog is ever created: findChild returns nullptr, not a hidden dialog.
void MainWindowTest::shortMergeShowsNoProgress() {
  QTemporaryDir sources;
  writeFile(sources.filePath("1.ts"), "one");
  QTemporaryDir outputs;
  Harness h;
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath("out.ts"));
  h.window->runMerge();
  QCOMPARE(h.window->findChild<QProgressDialog*>("mergeProgress"), nullptr);
  // Only the last entry is checked: without scripted answers, the window's log still ends with the
  // open request.
  QCOMPARE(h.dialogs.log.last(), "open:" + outputs.path() + "/");
}

// The selection is drawn only while the edit box has the focus, but it is kept while the focus is
// elsewhere.
void MainWindowTest::selectionShowsOnlyWhileTheEditBoxHasTheFocus() {
  Harness h;
  QVERIFY(h.showActive());
  h.window->writeFolderText(QStringLiteral("/a/folder/with/a/long/name"));
  QPlainTextEdit* edit = h.folderEdit();
  edit->setFocus();
  edit->selectAll();
  // The Active group's highlight colour is the one a selection in a focused widget is painted
  // with.
  const QColor highlight = edit->palette().color(QPalette::Active, QPalette::Highlight);
  auto showsHighlight = [&] {
    // Grabs what the viewport paints and looks for any pixel in the highlight colour, so the test
    // sees the drawn result, not a property.
    const QImage image = edit->viewport()->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == highlight) return true;
    return false;
  };
  QVERIFY(showsHighlight());
  h.chooseButton()->setFocus();
  QVERIFY(!showsHighlight());
  // The selection itself survives the loss of focus; only its drawing stops.
  QVERIFY(edit->textCursor().hasSelection());
  edit->setFocus();
  QVERIFY(showsHighlight());
}

// A path far wider than the box wraps onto several lines of one paragraph, and the view follows
// the caret without showing scroll bars.
void MainWindowTest::longPathWrapsAndScrollsWithTheCaret() {
  Harness h;
  QVERIFY(h.showActive());
  QPlainTextEdit* edit = h.folderEdit();
  edit->setFocus();
  // 50 characters plus 60 x's, so the text cannot fit on two lines of the 176-pixel box.
  const QString path = QStringLiteral("/media/recordings/2024-05-01/channel-one/segments/") +
                       QString(60, QLatin1Char('x'));
  QTest::keyClicks(edit, path);
  QCOMPARE(edit->toPlainText(), path);  // one paragraph: wrapping adds no line break
  // The current block's layout gives the wrapped line count; more than two lines means the box
  // must scroll to show the caret.
  QVERIFY(edit->textCursor().block().layout()->lineCount() > 2);
  // A value above zero shows the view followed the caret down; the two checks below show it did so
  // with both scroll bars hidden.
  QVERIFY(edit->verticalScrollBar()->value() > 0);
  QVERIFY(!edit->verticalScrollBar()->isVisible());
  QVERIFY(!edit->horizontalScrollBar()->isVisible());
  // The caret's rectangle lies inside the visible viewport.
  QVERIFY(edit->viewport()->rect().contains(edit->cursorRect()));

  // Back at the start, the first line shows again.
  QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
  // Ctrl+Home moves the caret to the start, and the view scrolls back to the top.
  QCOMPARE(edit->verticalScrollBar()->value(), 0);
}

// Ticking one timeline box clears the other; clearing one leaves both clear.
void MainWindowTest::timelineBoxesExcludeEachOther() {
  Harness h;
  QVERIFY(h.showActive());
  QCheckBox* correction = h.correctionBox();
  QCheckBox* continuous = h.continuousBox();
  // Each box's state prints as 1 or 0, correction first: "10" means only the correction box is
  // ticked.
  const auto ticked = [&] {
    return QStringLiteral("%1%2").arg(correction->isChecked()).arg(continuous->isChecked());
  };
  // Each step as the user does it: a click, or Space on the focused box.
  QTest::mouseClick(continuous, Qt::LeftButton);
  QCOMPARE(ticked(), QStringLiteral("01"));
  QTest::mouseClick(correction, Qt::LeftButton);
  QCOMPARE(ticked(), QStringLiteral("10"));
  continuous->setFocus();
  QTest::keyClick(continuous, Qt::Key_Space);
  QCOMPARE(ticked(), QStringLiteral("01"));
  // Clearing the ticked one leaves both clear.
  QTest::keyClick(continuous, Qt::Key_Space);
  QCOMPARE(ticked(), QStringLiteral("00"));
  // Two clicks tick the correction box and clear it again, which must leave both clear.
  QTest::mouseClick(correction, Qt::LeftButton);
  QTest::mouseClick(correction, Qt::LeftButton);
  QCOMPARE(ticked(), QStringLiteral("00"));
}

// The window's continuous mode must write the same bytes as the command line with its
// --continuous-timeline option on the same folder.
void MainWindowTest::continuousBoxMergesAsTheCommandLine() {
  QTemporaryDir sources;
  QByteArray plain;
  // The 12 samples joined unchanged give the size the rewritten output is compared with.
  for (int i = 1; i <= 12; ++i) {
    const QString name = QStringLiteral("%1.ts").arg(i);
    const QByteArray bytes = readAll(QStringLiteral(TSMERGE_SAMPLES_DIR "/") + name);
    writeFile(sources.filePath(name), bytes);
    plain += bytes;
  }
  // An error page saved among the segments, as downloads leave them: left out, as by the command
  // line.
  writeFile(sources.filePath("13.ts"), "<html>404</html>");
  QTemporaryDir outputs;

  Harness h;
  h.continuousBox()->setChecked(true);
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath("window.ts"));
  h.dialogs.messageAnswers = {BoxAnswer::Cancel};
  h.window->runMerge();
  // A save and one message; the message must name the file that was left out.
  QCOMPARE(h.dialogs.log.size(), 2);
  QCOMPARE(h.dialogs.log[0], QStringLiteral("save"));
  QVERIFY2(h.dialogs.log[1].contains(QStringLiteral("13.ts")), qPrintable(h.dialogs.log[1]));
  QCOMPARE(h.window->lastTimelineMode(), tsmerge::TimelineMode::Continuous);
  // The Part's corrector is not asked for anything.
  QCOMPARE(h.rewriter.resets, 0);
  QCOMPARE(h.rewriter.pieces, 0);

  QProcess cli;
  // The same option and folder as the window's merge, with its output written beside the window's.
  cli.start(QStringLiteral(TSMERGE_CLI),
            {"--continuous-timeline", "-o", outputs.filePath("cli.ts"), sources.path()});
  // Waits up to 60 seconds; a timeout fails here before the exit code is read.
  QVERIFY(cli.waitForFinished(60000));
  QCOMPARE(cli.exitCode(), 3);  // joined, one file left out
  const QByteArray fromWindow = readAll(outputs.filePath("window.ts"));
  // The left-out page adds nothing, and the rewrite keeps the samples' size, so the output is as
  // long as the 12 files joined plainly.
  QCOMPARE(fromWindow.size(), plain.size());
  QVERIFY(fromWindow != plain);
  // Byte for byte the same as the command line's output.
  QVERIFY(fromWindow == readAll(outputs.filePath("cli.ts")));
}

void MainWindowTest::correctionThatBreaksTheTimelineIsTold_data() {
  // Restarting clocks come from the 12 samples as they are; otherwise the samples are made
  // continuous first and cut again.
  QTest::addColumn<bool>("restarting");  // each segment's clock starts again
  QTest::addColumn<QString>("added");    // the line after the success text; empty: none
  // On the bundled segments, video DTS steps back once per boundary when they are joined as
  // they are (11 times); after the correction of 选择框1 it steps back 159 times, as ffprobe
  // counts too.
  QTest::newRow("restarting segments")
      << true
      << QStringLiteral("\n注意：纠正后的文件时间轴倒退了 159 次（直接合并为 11 次）。"
                        "建议改为勾选“为所有音视频流生成连续时间轴”后重新合并。");
  // Segments cut from one continuous clock: the correction leaves no step back to report, so no
  // line is added.
  QTest::newRow("segments of one running clock") << false << QString();
}

// Checks that a correction leaving the timeline stepping back is reported after the success text,
// and that none is reported when it does not.
void MainWindowTest::correctionThatBreaksTheTimelineIsTold() {
  QFETCH(bool, restarting);
  QFETCH(QString, added);
  QTemporaryDir sources;
  if (restarting) {
    for (int i = 1; i <= 12; ++i) {
      const QString name = QStringLiteral("%1.ts").arg(i);
      writeFile(sources.filePath(name), readAll(QStringLiteral(TSMERGE_SAMPLES_DIR "/") + name));
    }
  } else {
    // The samples made continuous, cut again into four at packet boundaries.
    QTemporaryDir made;
    QProcess cli;
    cli.start(QStringLiteral(TSMERGE_CLI), {"--continuous-timeline", "-o", made.filePath("all.ts"),
                                            QStringLiteral(TSMERGE_SAMPLES_DIR)});
    QVERIFY(cli.waitForFinished(60000));
    const QByteArray all = readAll(made.filePath("all.ts"));
    // Whole 188-byte packets per quarter: for 1,000,000 bytes, 5,319 packets, 1,329 per quarter,
    // so 249,852 bytes each.
    const qsizetype quarter = all.size() / 188 / 4 * 188;
    for (int i = 0; i < 4; ++i) {
      writeFile(sources.filePath(QStringLiteral("%1.ts").arg(i + 1)),
                all.mid(i * quarter, i == 3 ? -1 : quarter));
    }
  }
  QTemporaryDir outputs;

  tsmerge::initProgramState();
  ScriptedDialogs dialogs;
  // Set on the program state before the window is created from it, so the merge's dialogs come
  // from this script.
  tsmerge::programState()->dialogs = &dialogs;
  {
    std::unique_ptr<MainWindow> window = tsmerge::createMainWindow(*tsmerge::programState());
    // The correction box ticked, as the user would tick 选择框1 before merging.
    window->findChild<QCheckBox*>("选择框1")->setChecked(true);
    window->writeFolderText(sources.path());
    dialogs.onSaveDialog = [&](QFileDialog&) {
      return std::optional<QString>(outputs.filePath("out.ts"));
    };
    dialogs.messageAnswers = {BoxAnswer::Cancel};
    window->runMerge();
    // An empty row value leaves the success text alone, so the message must then be exactly
    // kSucceeded.
    QCOMPARE(dialogs.log, (QStringList{"save", "message:" + kSucceeded + added}));
    QCOMPARE(dialogs.messages.at(0).buttons, MessageButtons::OkCancel);
  }
  tsmerge::releaseProgramState();
}

void MainWindowTest::dropPutsTheFolderIntoTheBox_data() {
  // Paths are relative to a fresh temporary folder; an empty value stands for that folder itself.
  QTest::addColumn<QString>("dropped");  // relative to the temporary folder; empty: the folder
  QTest::addColumn<QString>("expected");
  QTest::addColumn<bool>("onTheBox");  // dropped on the folder box, else on the window
  QTest::newRow("folder on the window") << QString() << QString() << false;
  QTest::newRow("folder on the box") << QString() << QString() << true;
  QTest::newRow("folder with spaces and Chinese") << "带 空格 的目录" << "带 空格 的目录" << true;
  // A dropped file puts its folder in the box; the space, Chinese, # and % in the names must
  // survive the URL's percent-encoding.
  QTest::newRow("file: its folder") << "带 空格 的目录/1 #%.ts" << "带 空格 的目录" << true;
  QTest::newRow("file on the window") << "带 空格 的目录/1 #%.ts" << "带 空格 的目录" << false;
}

void MainWindowTest::dropPutsTheFolderIntoTheBox() {
  QFETCH(QString, dropped);
  QFETCH(QString, expected);
  QFETCH(bool, onTheBox);
  QTemporaryDir temp;
  QVERIFY(QDir(temp.path()).mkpath("带 空格 的目录"));
  writeFile(temp.filePath("带 空格 的目录/1 #%.ts"), "x");
  // The path that is dragged, and the folder the box must end up holding.
  const QString path = dropped.isEmpty() ? temp.path() : temp.filePath(dropped);
  const QString folder = expected.isEmpty() ? temp.path() : temp.filePath(expected);

  Harness h;
  QVERIFY(h.showActive());
  // Old text and a disabled button show that a drop replaces the text and enables merging again.
  h.window->writeFolderText(QStringLiteral("/old/text"));
  h.mergeButton()->setEnabled(false);
  // As a file manager drags it: a percent-encoded URL, also offered as text.
  auto* mime = new QMimeData;
  const QUrl url = QUrl::fromLocalFile(path);
  mime->setUrls({url});
  mime->setText(url.toString(QUrl::FullyEncoded));
  QVERIFY(mime->text().startsWith("file:///"));
  // A QPlainTextEdit receives drag events on its viewport, so drops on the box are sent there.
  QWidget* target = onTheBox ? h.folderEdit()->viewport() : h.window.get();
  const QPoint at = target->rect().center();

  // Enter, move and drop are sent in the order a real drag delivers them; each must be accepted,
  // or the drop would not happen.
  QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QVERIFY(move.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QVERIFY(drop.isAccepted());
  delete mime;

  // The decoded local folder replaces the old text.
  QCOMPARE(h.folderEdit()->toPlainText(), folder);
  QVERIFY(h.mergeButton()->isEnabled());
  QVERIFY(h.dialogs.log.isEmpty());
}

// A URL with no local path is refused at the drag's entry, so no drop follows and nothing changes.
void MainWindowTest::dropOfNoLocalPathIsRefused() {
  Harness h;
  QVERIFY(h.showActive());
  auto* mime = new QMimeData;
  mime->setUrls({QUrl(QStringLiteral("https://example.com/segments/"))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(h.window.get(), &enter);
  // Refused at entry, so the system would not go on to offer a drop.
  QVERIFY(!enter.isAccepted());
  delete mime;
  QCOMPARE(h.folderEdit()->toPlainText(), QString());
  QVERIFY(!h.mergeButton()->isEnabled());
}

// With 400 files, updating the progress for every file would run the event loop far more often
// than ten times a second.
void MainWindowTest::progressIsDrawnAtMostTenTimesASecond() {
  QTemporaryDir sources;
  // Each file holds one byte, so the output must be exactly 400 x's in name order.
  for (int i = 1; i <= 400; ++i) writeFile(sources.filePath(QStringLiteral("%1.ts").arg(i)), "x");
  QTemporaryDir outputs;
  Harness h;
  QVERIFY(h.showActive());
  h.window->setProgressDelay(std::chrono::milliseconds(0));
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(outputs.filePath("out.ts"));
  // A timer of interval 0 fires once each time the merge lets the event loop run.
  int turns = 0;
  QTimer counter;
  connect(&counter, &QTimer::timeout, [&] { ++turns; });
  counter.start(0);
  QElapsedTimer clock;
  clock.start();
  h.window->runMerge();
  const qint64 ms = clock.elapsed();
  counter.stop();
  QCOMPARE(readAll(outputs.filePath("out.ts")), QByteArray(400, 'x'));
  // The first showing, then one update per 100 ms, and the last; each update may turn the loop
  // twice (the dialog turns it itself when its value is set).
  QVERIFY2(turns <= 2 * (3 + ms / 100), qPrintable(QStringLiteral("%1 turns in %2 ms")
                                                       .arg(turns).arg(ms)));
}

void MainWindowTest::cancelStopsTheMergeAndLeavesNothing_data() {
  QTest::addColumn<QString>("how");
  // An old file at the output's name must still be there unchanged after a cancel.
  QTest::addColumn<bool>("oldOutput");  // a file at the output's name, replaced once confirmed
  QTest::newRow("Cancel button") << QStringLiteral("button") << false;
  QTest::newRow("Escape") << QStringLiteral("escape") << false;
  QTest::newRow("close box") << QStringLiteral("close") << false;
  QTest::newRow("Cancel button, old output") << QStringLiteral("button") << true;
}

// Cancels the merge through the progress dialog in each of three ways while it runs, and checks
// that no file is left behind.
void MainWindowTest::cancelStopsTheMergeAndLeavesNothing() {
  QFETCH(QString, how);
  QFETCH(bool, oldOutput);
  QTemporaryDir sources;
  for (int i = 1; i <= 50; ++i) {
    // 50 files of 5,000 bytes each, filled with a letter chosen by number: file 1 with 'b', file
    // 26 with 'a'.
    writeFile(sources.filePath(QStringLiteral("%1.ts").arg(i)), QByteArray(5000, 'a' + i % 26));
  }
  QTemporaryDir outputs;
  const QString output = outputs.filePath("joined.ts");
  // Only in the last row is there an old output, which a cancelled merge must keep as it was.
  if (oldOutput) writeFile(output, "old output");

  Harness h;
  QVERIFY(h.showActive());
  h.window->setProgressDelay(std::chrono::milliseconds(0));
  h.window->writeFolderText(sources.path());
  h.confirmSaveAs(output);
  int filesWhenCancelled = -1;
  QTimer canceller;
  // Does nothing until the progress dialog is visible, then cancels once.
  connect(&canceller, &QTimer::timeout, [&] {
    auto* progress = h.window->findChild<QProgressDialog*>("mergeProgress");
    if (progress == nullptr || !progress->isVisible()) return;
    // Stopped first, so the cancel happens once even if the event loop runs again while it is
    // being handled.
    canceller.stop();
    // The bar counts 1,000 steps a file.
    QCOMPARE(progress->maximum(), 50 * 1000);
    // 1,000 steps a file, so a value of 3,500 means three files were finished.
    filesWhenCancelled = progress->value() / 1000;
    if (how == "button") {
      auto* button = progress->findChild<QPushButton*>();
      QVERIFY(button != nullptr);
      // The cancel button is located as the progress dialog's only push button, and its text is
      // checked first.
      QCOMPARE(button->text(), QStringLiteral("取消"));
      QTest::mouseClick(button, Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(progress, Qt::Key_Escape);
    } else {
      // close returns true only when the close event was accepted, so a refused close fails here.
      QVERIFY(progress->close());
    }
  });
  canceller.start(0);
  h.window->runMerge();

  // The cancel came before the last file, so the merge really stopped partway.
  QVERIFY(filesWhenCancelled >= 0 && filesWhenCancelled < 50);
  QCOMPARE(h.dialogs.log, (QStringList{"save", "message:" + kCancelled}));
  QCOMPARE(h.dialogs.messages.at(0).buttons, MessageButtons::Ok);
  // Nothing was left in the output's folder, under any name; an old output is as it was.
  QCOMPARE(QDir(outputs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                          QDir::NoDotAndDotDot),
           oldOutput ? QStringList{"joined.ts"} : QStringList());
  // A cancel must not replace the old output or cut it short.
  if (oldOutput) QCOMPARE(readAll(output), QByteArray("old output"));
  // The merge can be run again at once.
  QVERIFY(h.mergeButton()->isEnabled());
  auto* progress = h.window->findChild<QProgressDialog*>("mergeProgress");
  // The progress dialog is still there, but hidden after the cancel.
  QVERIFY(!progress->isVisible());
}

// QTEST_MAIN creates the application object and runs every test slot, each once per data row.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
