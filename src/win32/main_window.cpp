#include "win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "win32/fatal_error.h"
#include "window/window_layout.h"
#include "window/window_texts.h"

namespace tsmerge {
namespace {

using windows::narrow;
using windows::widen;

constexpr wchar_t kWindowClass[] = L"tsmerge.MainWindow";
constexpr wchar_t kProgressClass[] = L"tsmerge.MergeProgress";

int scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
// A measured size in pixels at dpi, in the layout's 96-DPI pixels, rounded up.
int unscaled(int value, UINT dpi) {
  return (value * USER_DEFAULT_SCREEN_DPI + static_cast<int>(dpi) - 1) / static_cast<int>(dpi);
}

std::wstring textOf(HWND control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  const int length = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

SIZE textExtent(HWND control, HFONT font, const std::wstring& text) {
  SIZE size{};
  HDC dc = ::GetDC(control);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, WindowDialogs& dialogs, FileAccess& files,
                       TimelineModes& modes)
    : instance_(instance),
      dialogs_(dialogs),
      controller_(*this, files, platformPathRules(), modes) {
  controller_.setDecryptorMaker(makeAes128CbcDecryptor);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

bool MainWindow::create() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &MainWindow::windowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  WNDCLASSEXW progressClass = windowClass;
  progressClass.lpfnWndProc = &MainWindow::progressProc;
  progressClass.hIcon = nullptr;
  progressClass.hIconSm = nullptr;
  progressClass.lpszClassName = kProgressClass;
  if (::RegisterClassExW(&progressClass) == 0 &&
      ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }

  // A fixed single frame with a caption, the system menu and a minimise box; made hidden.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  window_ = ::CreateWindowExW(0, kWindowClass, widen(window_texts::kCaption).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, 200, 169, nullptr, nullptr, instance_,
                              this);
  if (window_ == nullptr) return false;
  dpi_ = ::GetDpiForWindow(window_);
  if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;

  const auto makeControl = [&](const wchar_t* kind, const char* text, DWORD controlStyle,
                               DWORD extended, int id) {
    return ::CreateWindowExW(extended, kind, widen(text).c_str(),
                             WS_CHILD | WS_VISIBLE | controlStyle, 0, 0, 0, 0, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  };
  // Neither button is a default button, so Enter presses neither; captions may wrap.
  chooseButton_ = makeControl(L"BUTTON", window_texts::kChooseFolderButton,
                              BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0, kChooseButtonId);
  mergeButton_ = makeControl(L"BUTTON", window_texts::kMergeButton,
                             BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP | WS_DISABLED, 0,
                             kMergeButtonId);
  // Multi-line: wraps at the right edge, follows the caret vertically, no scroll bars, Enter
  // breaks the line, the selection hidden without the focus.
  folderEdit_ = makeControl(L"EDIT", "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_LEFT |
                            WS_TABSTOP, WS_EX_CLIENTEDGE, kFolderEditId);
  correctionBox_ = makeControl(L"BUTTON", window_texts::kCorrectionBox,
                               BS_AUTOCHECKBOX | BS_MULTILINE | BS_VCENTER | WS_TABSTOP, 0,
                               kCorrectionBoxId);
  hintLabel_ = makeControl(L"STATIC", window_texts::kCorrectionHint, SS_LEFT | SS_NOPREFIX, 0,
                           kHintLabelId);
  // Made last, so that the Tab order (the order of making) puts it right after 选择框1.
  continuousBox_ = makeControl(L"BUTTON", window_texts::kContinuousBox,
                               BS_AUTOCHECKBOX | BS_MULTILINE | BS_VCENTER | WS_TABSTOP, 0,
                               kContinuousBoxId);
  for (HWND control :
       {chooseButton_, mergeButton_, folderEdit_, correctionBox_, hintLabel_, continuousBox_}) {
    if (control == nullptr) return false;
  }
  ::SendMessageW(folderEdit_, EM_SETLIMITTEXT, 0, 0);  // no limit beyond the system's
  createFont();
  layout();
  ::DragAcceptFiles(window_, TRUE);

  // The created handler runs before the window is ever seen.
  controller_.createBuckets();
  return true;
}

void MainWindow::show() {
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centred on the primary screen, taskbar included.
  ::SetWindowPos(window_, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (::GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
  ::SetFocus(chooseButton_);
}

bool MainWindow::translateKeyboard(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) {
    return false;
  }
  if (message.message == WM_KEYDOWN) {
    // Escape closes the window whichever control has the focus, the folder box included.
    if (message.wParam == VK_ESCAPE) {
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      return true;
    }
    // The folder box does not take Tab as text: Tab leaves it, as it leaves every control.
    if (message.wParam == VK_TAB && message.hwnd == folderEdit_) {
      const bool backward = ::GetKeyState(VK_SHIFT) < 0;
      ::SetFocus(::GetNextDlgTabItem(window_, folderEdit_, backward));
      return true;
    }
  }
  if ((message.message == WM_CHAR || message.message == WM_KEYUP) && message.hwnd == folderEdit_ &&
      (message.wParam == VK_TAB || message.wParam == VK_ESCAPE)) {
    return true;
  }
  // Tab order, Space on buttons and the check box.
  return ::IsDialogMessageW(window_, &message) != 0;
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MainWindow* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(message, wParam, lParam);
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kChooseButtonId:
          if (HIWORD(wParam) == BN_CLICKED) chooseFolder();
          return 0;
        case kMergeButtonId:
          if (HIWORD(wParam) == BN_CLICKED) controller_.runMerge();
          return 0;
        case kFolderEditId:
          if (HIWORD(wParam) == EN_CHANGE && !writingFolderText_) folderTextChanged();
          return 0;
        case kCorrectionBoxId:
        case kContinuousBoxId:
          if (HIWORD(wParam) == BN_CLICKED) timelineBoxClicked(reinterpret_cast<HWND>(lParam));
          return 0;
        case IDCANCEL:  // Escape, as the dialog manager reports it
          ::PostMessageW(window_, WM_CLOSE, 0, 0);
          return 0;
        default:
          return 0;  // IDOK: Enter does nothing outside the folder box
      }
    case WM_CTLCOLORSTATIC: {
      // The label and the check box are drawn over the window's face colour.
      const HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DROPFILES:
      folderDropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_CLOSE:
      // Closing during a merge (the taskbar's Close) stops the merge; the window stays.
      if (controller_.joining()) {
        controller_.requestStop();
        return 0;
      }
      ::DestroyWindow(window_);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      createFont();
      layout();
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      // The last window is gone: the event loop ends.
      window_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

void MainWindow::createFont() {
  // The system's message font (the default GUI font of current Windows) at the window's DPI.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT font = nullptr;
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
    font = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  for (HWND control : {window_, chooseButton_, mergeButton_, folderEdit_, correctionBox_,
                       hintLabel_, continuousBox_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;
}

void MainWindow::layout() {
  // What each text needs in the current font, in the layout's 96-DPI pixels.
  const auto buttonHint = [&](HWND button) {
    SIZE ideal{};
    ::SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
    return window::Size{unscaled(ideal.cx, dpi_), unscaled(ideal.cy, dpi_)};
  };
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);

  window::ControlHints hints;
  hints.chooseButton = buttonHint(chooseButton_);
  hints.mergeButton = buttonHint(mergeButton_);
  hints.folderEditLineSpacing = unscaled(metrics.tmHeight, dpi_);
  hints.folderEditFrame = unscaled(::GetSystemMetricsForDpi(SM_CXEDGE, dpi_), dpi_);
  const SIZE boxText = textExtent(correctionBox_, font_, widen(window_texts::kCorrectionBox));
  const int checkMark = ::GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi_);
  hints.correctionBox = {unscaled(checkMark + 6 + boxText.cx, dpi_),
                         unscaled(std::max<int>(checkMark, boxText.cy), dpi_)};
  const std::wstring hint = widen(window_texts::kCorrectionHint);
  // The continuous box's text is two lines: as wide as the wider, as tall as both.
  RECT continuousText{};
  {
    const std::wstring text = widen(window_texts::kContinuousBox);
    HDC boxDc = ::GetDC(continuousBox_);
    const HGDIOBJ previous = ::SelectObject(boxDc, font_);
    ::DrawTextW(boxDc, text.c_str(), static_cast<int>(text.size()), &continuousText,
                DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(boxDc, previous);
    ::ReleaseDC(continuousBox_, boxDc);
  }
  hints.continuousBox = {unscaled(checkMark + 6 + continuousText.right, dpi_),
                         unscaled(std::max<int>(checkMark, continuousText.bottom), dpi_)};
  hints.hintLabelHeightForWidth = [&](int width) {
    RECT area{0, 0, scaled(width, dpi_), 0};
    HDC labelDc = ::GetDC(hintLabel_);
    const HGDIOBJ previous = ::SelectObject(labelDc, font_);
    ::DrawTextW(labelDc, hint.c_str(), static_cast<int>(hint.size()), &area,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ::SelectObject(labelDc, previous);
    ::ReleaseDC(hintLabel_, labelDc);
    return unscaled(area.bottom, dpi_);
  };
  const window::WindowLayout placed = window::layoutControls(hints);

  const auto place = [&](HWND control, const window::Rect& rect) {
    ::MoveWindow(control, scaled(rect.left, dpi_), scaled(rect.top, dpi_),
                 scaled(rect.width, dpi_), scaled(rect.height, dpi_), TRUE);
  };
  place(chooseButton_, placed.chooseButton);
  place(mergeButton_, placed.mergeButton);
  place(folderEdit_, placed.folderEdit);
  place(correctionBox_, placed.correctionBox);
  place(hintLabel_, placed.hintLabel);
  place(continuousBox_, placed.continuousBox);

  RECT frame{0, 0, scaled(placed.client.width, dpi_), scaled(placed.client.height, dpi_)};
  ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)),
                             FALSE, 0, dpi_);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::chooseFolder() {
  const std::string folder = dialogs_.chooseFolder(window_, window_texts::kFolderPrompt);
  if (folder.empty()) return;
  writeFolderText(folder);
  ::SetFocus(mergeButton_);
}

void MainWindow::folderTextChanged() { ::EnableWindow(mergeButton_, TRUE); }

void MainWindow::writeFolderText(const std::string& text) {
  // A multi-line box does not report a text set by the program; the handler runs once here,
  // also when the text stays the same.
  writingFolderText_ = true;
  ::SetWindowTextW(folderEdit_, widen(text).c_str());
  writingFolderText_ = false;
  folderTextChanged();
}

void MainWindow::folderDropped(HDROP drop) {
  // A folder dropped on the window becomes the folder text, as if typed; for a file, its folder.
  const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
  std::wstring path(length + 1, L'\0');
  ::DragQueryFileW(drop, 0, path.data(), length + 1);
  ::DragFinish(drop);
  path.resize(length);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (length == 0 || attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::size_t last = path.find_last_of(L'\\');
    if (last == std::wstring::npos) return;
    // The folder of D:\x.ts is the drive's root D:\ ; of D:\clips\x.ts, D:\clips.
    path.resize(last == 2 && path[1] == L':' ? last + 1 : last);
  }
  writeFolderText(narrow(path));
  ::SetFocus(mergeButton_);
}

void MainWindow::timelineBoxClicked(HWND clicked) {
  if (::SendMessageW(clicked, BM_GETCHECK, 0, 0) != BST_CHECKED) return;
  HWND other = clicked == correctionBox_ ? continuousBox_ : correctionBox_;
  ::SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
}

std::string MainWindow::folderText() { return narrow(textOf(folderEdit_)); }

TimelineBoxes MainWindow::timelineBoxes() {
  const auto ticked = [](HWND box) {
    return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  return {ticked(correctionBox_), ticked(continuousBox_)};
}

std::optional<std::string> MainWindow::askSavePath(const std::string& offered,
                                                   const std::string& filter) {
  return dialogs_.chooseSaveFile(window_, filter, offered);
}

BoxAnswer MainWindow::showMessage(const ResultMessage& message) {
  return dialogs_.messageBox(window_, message.text, message.buttons) ? BoxAnswer::Ok
                                                                      : BoxAnswer::Cancel;
}

void MainWindow::setMergeEnabled(bool enabled) {
  // The keyboard skips a disabled button: the focus moves on before it goes.
  if (!enabled && ::GetFocus() == mergeButton_) ::SetFocus(folderEdit_);
  ::EnableWindow(mergeButton_, enabled ? TRUE : FALSE);
}

bool MainWindow::openFolder(const std::string& folder) { return dialogs_.openFolder(folder); }

void MainWindow::fatalError(const std::string& text) { tsmerge::fatalError(window_, text.c_str()); }

void MainWindow::showProgress(const ProgressBarPosition& bar, const std::string& label) {
  if (progress_ == nullptr && !createProgress()) return;
  ::SendMessageW(progressBar_, PBM_SETRANGE32, 0, bar.maximum);
  ::SendMessageW(progressBar_, PBM_SETPOS, bar.value, 0);
  ::SetWindowTextW(progressText_, widen(label).c_str());
  pumpMessages();
}

void MainWindow::pumpMessages() {
  // Repaints the windows and takes the progress window's button and keys; the main window is
  // disabled meanwhile, so it takes no input.
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (progress_ != nullptr && (message.hwnd == progress_ || ::IsChild(progress_, message.hwnd)) &&
        ::IsDialogMessageW(progress_, &message)) {
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK MainWindow::progressProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
        reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      // The Cancel button, and Escape as the dialog manager reports it.
      if (LOWORD(wParam) == IDCANCEL && self != nullptr) self->controller_.requestStop();
      return 0;
    case WM_CLOSE:
      // The close box and Alt+F4 stop the merge; the window goes when the merge has stopped.
      if (self != nullptr) self->controller_.requestStop();
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

bool MainWindow::createProgress() {
  // The client area in 96-DPI pixels: two lines of text, the bar, the Cancel button at the right.
  constexpr int kWidth = 280, kMargin = 10, kTextHeight = 36, kBarHeight = 16;
  constexpr int kButtonWidth = 80, kButtonHeight = 26;
  constexpr int kBarTop = kMargin + kTextHeight + 6;
  constexpr int kButtonTop = kBarTop + kBarHeight + 10;
  constexpr int kHeight = kButtonTop + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD extended = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, scaled(kWidth, dpi_), scaled(kHeight, dpi_)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, extended, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centred over the main window, kept on its monitor's work area.
  RECT owner{};
  ::GetWindowRect(window_, &owner);
  int left = (owner.left + owner.right - width) / 2;
  int top = (owner.top + owner.bottom - height) / 2;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& area = monitor.rcWork;
    left = std::max<int>(area.left, std::min<int>(left, area.right - width));
    top = std::max<int>(area.top, std::min<int>(top, area.bottom - height));
  }
  progress_ = ::CreateWindowExW(extended, kProgressClass,
                                widen(window_texts::kProgressCaption).c_str(), style, left, top,
                                width, height, window_, nullptr, instance_, this);
  if (progress_ == nullptr) return false;
  // The close box stays, but the system menu offers nothing else.
  if (HMENU menu = ::GetSystemMenu(progress_, FALSE)) {
    for (UINT command : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
      ::DeleteMenu(menu, command, MF_BYCOMMAND);
    }
  }
  const auto child = [&](const wchar_t* kind, const wchar_t* text, DWORD controlStyle, int x,
                         int y, int w, int h, int id) {
    HWND control = ::CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | controlStyle,
                                     scaled(x, dpi_), scaled(y, dpi_), scaled(w, dpi_),
                                     scaled(h, dpi_), progress_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_,
                                     nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return control;
  };
  progressText_ = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kMargin, kMargin,
                        kWidth - 2 * kMargin, kTextHeight, 0);
  progressBar_ = child(PROGRESS_CLASSW, L"", 0, kMargin, kBarTop, kWidth - 2 * kMargin, kBarHeight,
                       0);
  progressCancel_ = child(L"BUTTON", widen(window_texts::kProgressCancel).c_str(),
                          BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - kMargin - kButtonWidth,
                          kButtonTop, kButtonWidth, kButtonHeight, IDCANCEL);
  // Modal over the main window: it takes no input while the progress shows.
  ::EnableWindow(window_, FALSE);
  ::ShowWindow(progress_, SW_SHOW);
  ::SetFocus(progressCancel_);
  return true;
}

void MainWindow::hideProgress() {
  if (progress_ == nullptr) return;
  // The owner takes input again before its child window goes, so it keeps the activation.
  ::EnableWindow(window_, TRUE);
  ::DestroyWindow(progress_);
  progress_ = progressText_ = progressBar_ = progressCancel_ = nullptr;
}

}  // namespace tsmerge
