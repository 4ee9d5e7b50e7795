#include "ui/main_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QUrl>

#include "platform/platform.h"
#include "ui/fatal_error.h"
#include "ui/window_dialogs.h"
#include "window/window_texts.h"

namespace tsmerge {
namespace {

QRect toQRect(const window::Rect& rect) {
  return QRect(rect.left, rect.top, rect.width, rect.height);
}

QString fromUtf8(const char* text) { return QString::fromUtf8(text); }

// Shows how far a long merge has come. Its Cancel button, Escape and its close box all emit
// canceled(): the window then stops the merge before its next piece.
class MergeProgressDialog final : public QProgressDialog {
 public:
  explicit MergeProgressDialog(QWidget* owner) : QProgressDialog(owner) {
    setObjectName(QStringLiteral("mergeProgress"));
    setWindowTitle(fromUtf8(window_texts::kProgressCaption));
    setWindowModality(Qt::WindowModal);
    setCancelButtonText(fromUtf8(window_texts::kProgressCancel));
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
  }

  // Escape: the toolkit's dialog would only hide itself.
  void reject() override { emit canceled(); }
};

// The local folder a drop names: a dropped folder itself, or the folder of a dropped file; empty
// when the drop holds no local path.
QString droppedFolder(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo dropped(url.toLocalFile());
    if (dropped.filePath().isEmpty()) continue;
    return QDir::cleanPath(dropped.isDir() ? dropped.filePath() : dropped.absolutePath());
  }
  return {};
}

}  // namespace

MainWindow::MainWindow(WindowDialogs& dialogs, FileAccess& files, TimelineModes& modes,
                       QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      controller_(*this, files, platformPathRules(), modes),
      chooseButton_(new QPushButton(fromUtf8(window_texts::kChooseFolderButton), this)),
      mergeButton_(new QPushButton(fromUtf8(window_texts::kMergeButton), this)),
      folderEdit_(new QPlainTextEdit(this)),
      correctionBox_(new QCheckBox(fromUtf8(window_texts::kCorrectionBox), this)),
      hintLabel_(new QLabel(fromUtf8(window_texts::kCorrectionHint), this)),
      continuousBox_(new QCheckBox(fromUtf8(window_texts::kContinuousBox), this)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(fromUtf8(window_texts::kCaption));
  controller_.setDecryptorMaker(makeAes128CbcDecryptor);

  chooseButton_->setObjectName(QStringLiteral("按钮1"));
  mergeButton_->setObjectName(QStringLiteral("按钮2"));
  folderEdit_->setObjectName(QStringLiteral("编辑框1"));
  correctionBox_->setObjectName(QStringLiteral("选择框1"));
  hintLabel_->setObjectName(QStringLiteral("标签1"));
  continuousBox_->setObjectName(QStringLiteral("选择框2"));

  // Enter presses no button: it belongs to the folder box.
  for (QPushButton* button : {chooseButton_, mergeButton_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
  }
  mergeButton_->setEnabled(false);

  folderEdit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  folderEdit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  folderEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  folderEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  folderEdit_->setTabChangesFocus(true);
  folderEdit_->document()->setDocumentMargin(window::kFolderEditMargin);
  {
    // The selection shows only while the box has the focus.
    QPalette palette = folderEdit_->palette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight,
                     palette.brush(QPalette::Inactive, QPalette::Base));
    palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                     palette.brush(QPalette::Inactive, QPalette::Text));
    folderEdit_->setPalette(palette);
  }

  correctionBox_->setChecked(false);
  continuousBox_->setChecked(false);
  // The two timeline boxes exclude each other; both may be clear.
  connect(correctionBox_, &QCheckBox::toggled, this, [this](bool ticked) {
    if (ticked) continuousBox_->setChecked(false);
  });
  connect(continuousBox_, &QCheckBox::toggled, this, [this](bool ticked) {
    if (ticked) correctionBox_->setChecked(false);
  });

  hintLabel_->setWordWrap(true);
  hintLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hintLabel_->setFocusPolicy(Qt::NoFocus);
  hintLabel_->setTextFormat(Qt::PlainText);

  setTabOrder(chooseButton_, mergeButton_);
  setTabOrder(mergeButton_, folderEdit_);
  setTabOrder(folderEdit_, correctionBox_);
  setTabOrder(correctionBox_, continuousBox_);
  chooseButton_->setFocus(Qt::OtherFocusReason);

  connect(chooseButton_, &QPushButton::clicked, this, &MainWindow::chooseFolder);
  connect(mergeButton_, &QPushButton::clicked, this, &MainWindow::runMerge);
  connect(folderEdit_, &QPlainTextEdit::textChanged, this, &MainWindow::folderTextChanged);

  // Escape closes the window whichever control has the focus; the folder box leaves it alone.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // Drops on the folder box are the window's too: a path, not the text of a URL.
  setAcceptDrops(true);
  folderEdit_->viewport()->installEventFilter(this);

  const window::WindowLayout layout = layoutControls();
  chooseButton_->setGeometry(toQRect(layout.chooseButton));
  mergeButton_->setGeometry(toQRect(layout.mergeButton));
  folderEdit_->setGeometry(toQRect(layout.folderEdit));
  correctionBox_->setGeometry(toQRect(layout.correctionBox));
  hintLabel_->setGeometry(toQRect(layout.hintLabel));
  continuousBox_->setGeometry(toQRect(layout.continuousBox));
  setFixedSize(layout.client.width, layout.client.height);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

MainWindow::~MainWindow() = default;

window::WindowLayout MainWindow::layoutControls() const {
  const auto sizeOf = [](const QSize& size) { return window::Size{size.width(), size.height()}; };
  window::ControlHints hints;
  hints.chooseButton = sizeOf(chooseButton_->sizeHint());
  hints.mergeButton = sizeOf(mergeButton_->sizeHint());
  hints.folderEditLineSpacing = folderEdit_->fontMetrics().lineSpacing();
  hints.folderEditFrame = folderEdit_->frameWidth();
  hints.correctionBox = sizeOf(correctionBox_->sizeHint());
  hints.hintLabelHeightForWidth = [this](int width) { return hintLabel_->heightForWidth(width); };
  hints.continuousBox = sizeOf(continuousBox_->sizeHint());
  return window::layoutControls(hints);
}

void MainWindow::chooseFolder() {
  const QString folder = dialogs_.chooseFolder(this, fromUtf8(window_texts::kFolderPrompt));
  if (folder.isEmpty()) return;
  writeFolderText(folder);
  mergeButton_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::folderTextChanged() { mergeButton_->setEnabled(true); }

void MainWindow::writeFolderText(const QString& text) {
  {
    // The box's own signal would fire once per internal edit, and not at all for the same text.
    const QSignalBlocker blocker(folderEdit_);
    folderEdit_->setPlainText(text);
  }
  folderTextChanged();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!droppedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QString folder = droppedFolder(event->mimeData());
  if (folder.isEmpty()) return;
  event->acceptProposedAction();
  writeFolderText(folder);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The folder box would insert a dropped URL as text; a drop of anything else stays its own.
  if (watched == folderEdit_->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (auto* drag = static_cast<QDragMoveEvent*>(event);
            !droppedFolder(drag->mimeData()).isEmpty()) {
          drag->acceptProposedAction();
          return true;
        }
        break;
      case QEvent::Drop:
        if (auto* drop = static_cast<QDropEvent*>(event);
            !droppedFolder(drop->mimeData()).isEmpty()) {
          dropEvent(drop);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::string MainWindow::folderText() {
  return QFile::encodeName(folderEdit_->toPlainText()).toStdString();
}

TimelineBoxes MainWindow::timelineBoxes() {
  return {correctionBox_->isChecked(), continuousBox_->isChecked()};
}

std::optional<std::string> MainWindow::askSavePath(const std::string& offered,
                                                   const std::string& filter) {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("通用对话框1"));
  setUpSaveDialog(dialog, QString::fromStdString(filter),
                  QFile::decodeName(QByteArray::fromStdString(offered)));
  const std::optional<QString> chosen = dialogs_.runSaveDialog(dialog);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  return QFile::encodeName(*chosen).toStdString();
}

BoxAnswer MainWindow::showMessage(const ResultMessage& message) {
  return dialogs_.messageBox(this, QString::fromStdString(message.text), message.buttons);
}

void MainWindow::setMergeEnabled(bool enabled) { mergeButton_->setEnabled(enabled); }

bool MainWindow::openFolder(const std::string& folder) {
  return dialogs_.openFolder(QFile::decodeName(QByteArray::fromStdString(folder)));
}

void MainWindow::fatalError(const std::string& text) {
  tsmerge::fatalError(QString::fromStdString(text));
}

void MainWindow::showProgress(const ProgressBarPosition& bar, const std::string& label) {
  if (progress_ == nullptr) {
    progress_ = new MergeProgressDialog(this);
    connect(progress_, &QProgressDialog::canceled, this, [this] { controller_.requestStop(); });
  }
  const QString text = QString::fromStdString(label);
  if (!progress_->isVisible()) {
    progress_->setLabelText(text);
    progress_->adjustSize();
    centreProgress();
    progress_->show();
    progressShown_.start();
  } else if (progressShown_.elapsed() < 1000) {
    // Some window managers place a new dialog where they like, at the first showing or later.
    centreProgress();
  }
  progress_->setMaximum(bar.maximum);
  progress_->setValue(bar.value);
  progress_->setLabelText(text);
  // The dialog is modal, so this repaints the windows and takes the dialog's buttons and keys
  // without handing the main window any input.
  QCoreApplication::processEvents();
}

void MainWindow::centreProgress() {
  // The dialog's frame as large as it will be: its size plus a frame like the window's own.
  const QRect window = frameGeometry();
  const QSize frame = progress_->frameGeometry().size() == progress_->size()
                          ? progress_->size() + (window.size() - size())
                          : progress_->frameGeometry().size();
  QRect placed(QPoint(0, 0), frame);
  placed.moveCenter(window.center());
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    placed.moveLeft(std::clamp(placed.left(), area.left(),
                               std::max(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::clamp(placed.top(), area.top(),
                              std::max(area.top(), area.bottom() + 1 - placed.height())));
  }
  if (progress_->pos() != placed.topLeft()) progress_->move(placed.topLeft());
}

void MainWindow::hideProgress() {
  if (progress_ == nullptr) return;
  // reset() also stops the dialog's own timer, which would show it again after the merge.
  progress_->reset();
  progress_->hide();
}

}  // namespace tsmerge
