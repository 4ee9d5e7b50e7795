// The Win32 window in its own process, on a virtual display under Wine: its controls driven by
// messages as the system would send them, its dialogs answered by a script.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "live_folder.h"
#include "modes/merge_modes.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "timeline/timeline_corrector.h"
#include "win32/main_window.h"
#include "win32/system_dialogs.h"
#include "window/window_texts.h"

namespace tsmerge {
namespace {

using testing::LiveFolder;
using testing::readFile;
using testing::wineDrivePath;
using testing::writeFile;
using windows::narrow;
using windows::widen;

const std::string kSamples = wineDrivePath(TSMERGE_SAMPLES_DIR);

// Answers the window's dialogs as told and records what was asked, in order.
class ScriptedDialogs final : public WindowDialogs {
 public:
  std::string folderAnswer;
  std::optional<std::string> saveAnswer;
  std::deque<bool> messageAnswers;  // OK (true) or Cancel; Cancel when none is left

  bool openerWorks = true;

  std::vector<std::string> log;
  std::vector<std::string> messages;
  std::vector<std::string> offered;  // what each save dialog offered

  std::string chooseFolder(HWND, const std::string& prompt) override {
    log.push_back("folder:" + prompt);
    return folderAnswer;
  }
  std::optional<std::string> chooseSaveFile(HWND, const std::string&,
                                            const std::string& path) override {
    log.push_back("save");
    offered.push_back(path);
    return saveAnswer;
  }
  bool messageBox(HWND, const std::string& text, MessageButtons buttons) override {
    log.push_back(buttons == MessageButtons::Ok ? "message(OK)" : "message(OK,Cancel)");
    messages.push_back(text);
    if (messageAnswers.empty()) return false;
    const bool ok = messageAnswers.front();
    messageAnswers.pop_front();
    return ok;
  }
  bool openFolder(const std::string& folder) override {
    log.push_back("open:" + folder);
    return openerWorks;
  }
};

// The system's file access, with a pause at each source's open and a hook told the number of
// each open (from 1) before it: a merge that lasts long enough to be watched and cancelled.
class SlowFileAccess final : public FileAccess {
 public:
  std::chrono::milliseconds pause{15};
  std::function<void(std::size_t)> onOpen;
  std::size_t opens = 0;

  FileResult<std::unique_ptr<SourceFolder>> openFolder(const std::string& pattern) override {
    FileResult<std::unique_ptr<SourceFolder>> opened = system_.openFolder(pattern);
    if (!opened.ok()) return opened;
    return std::unique_ptr<SourceFolder>(
        std::make_unique<SlowFolder>(std::move(opened.value), *this));
  }
  FileResult<std::unique_ptr<OutputFile>> createOutput(const std::string& path,
                                                       bool replaceExisting) override {
    return system_.createOutput(path, replaceExisting);
  }

 private:
  class SlowFolder final : public SourceFolder {
   public:
    SlowFolder(std::unique_ptr<SourceFolder> inner, SlowFileAccess& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    FileResult<std::vector<std::string>> list() override { return inner_->list(); }
    bool isRoot() const override { return inner_->isRoot(); }
    FileResult<std::unique_ptr<SourceFile>> openSource(const std::string& name,
                                                       const std::string& path) override {
      if (owner_.onOpen) owner_.onOpen(++owner_.opens);
      std::this_thread::sleep_for(owner_.pause);
      return inner_->openSource(name, path);
    }

   private:
    std::unique_ptr<SourceFolder> inner_;
    SlowFileAccess& owner_;
  };

  PlatformFileAccess system_;
};

// One window as the program makes it, with scripted dialogs and the Part's corrector.
struct Harness {
  explicit Harness(FileAccess* fileAccess = nullptr)
      : files(fileAccess != nullptr ? *fileAccess : systemFiles),
        window(::GetModuleHandleW(nullptr), dialogs, files, modes) {
    created = window.create();
    if (created) window.show();
  }
  HWND control(int id) const { return ::GetDlgItem(window.handle(), id); }
  bool ticked(int id) const {
    return ::SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void click(int id) { ::SendMessageW(control(id), BM_CLICK, 0, 0); }
  std::string folderText() const {
    HWND edit = control(kFolderEditId);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(edit, text.data(),
                                                           static_cast<int>(text.size()))));
    return narrow(text);
  }
  // Types one character into the folder box, as a key would.
  void typeIntoFolderBox(wchar_t character) {
    ::SendMessageW(control(kFolderEditId), WM_CHAR, character, 0);
  }
  // Puts the folder into the box through the folder browser, as a user would choose it.
  void chooseFolder(const std::string& folder) {
    dialogs.folderAnswer = folder;
    click(kChooseButtonId);
  }
  // A merge started with 按钮2, into output.
  void merge(const std::string& output) {
    dialogs.saveAnswer = output;
    ::EnableWindow(control(kMergeButtonId), TRUE);
    click(kMergeButtonId);
  }

  ScriptedDialogs dialogs;
  PlatformFileAccess systemFiles;
  FileAccess& files;
  TimelineState timeline;
  TimelineCorrector corrector{timeline};
  MergeModes modes{MergeModes::Use::Window, &corrector};
  MainWindow window;
  bool created = false;
};

// What the command line writes for the folder in the timeline mode.
std::string commandLineJoin(const std::string& folder, TimelineMode mode, const std::string& out) {
  CliOptions options;
  options.folder = folder;
  options.output = out;
  options.timeline = mode;
  PlatformFileAccess files;
  std::ostringstream said;
  EXPECT_EQ(runCli(options, files, said, said, CliEnvironment{}), kExitJoined) << said.str();
  return readFile(out);
}

std::string samplesJoined() {
  std::string all;
  for (int i = 1; i <= 12; ++i) all += readFile(kSamples + "\\" + std::to_string(i) + ".ts");
  return all;
}

TEST(Win32Window, TabOrderRunsThroughBothTimelineBoxes) {
  Harness h;
  ASSERT_TRUE(h.created);
  h.typeIntoFolderBox(L'x');
  ASSERT_TRUE(::IsWindowEnabled(h.control(kMergeButtonId)));
  const int expected[] = {kChooseButtonId, kMergeButtonId, kFolderEditId, kCorrectionBoxId,
                          kContinuousBoxId, kChooseButtonId};
  HWND at = h.control(kChooseButtonId);
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    at = ::GetNextDlgTabItem(h.window.handle(), at, FALSE);
    EXPECT_EQ(::GetDlgCtrlID(at), expected[i]) << "Tab number " << i;
  }
  // Backwards from 按钮1: 选择框2 first.
  EXPECT_EQ(::GetDlgCtrlID(::GetNextDlgTabItem(h.window.handle(), h.control(kChooseButtonId),
                                               TRUE)),
            kContinuousBoxId);
}

TEST(Win32Window, ContinuousBoxSitsInARowOfItsOwnBelowTheLabel) {
  Harness h;
  ASSERT_TRUE(h.created);
  const auto rectOf = [&](int id) {
    RECT rect{};
    ::GetWindowRect(h.control(id), &rect);
    ::MapWindowPoints(nullptr, h.window.handle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  };
  RECT client{};
  ::GetClientRect(h.window.handle(), &client);
  const RECT label = rectOf(kHintLabelId);
  const RECT box = rectOf(kContinuousBoxId);
  const RECT correction = rectOf(kCorrectionBoxId);
  EXPECT_GE(box.top, label.bottom);
  EXPECT_LE(box.bottom, client.bottom);
  EXPECT_EQ(box.left, correction.left);
  EXPECT_TRUE(::IsWindowVisible(h.control(kContinuousBoxId)));
  EXPECT_FALSE(h.ticked(kContinuousBoxId));
}

TEST(Win32Window, TimelineBoxesExcludeEachOther) {
  Harness h;
  ASSERT_TRUE(h.created);
  // Clicks in turn, and which boxes are ticked after each: 选择框1, 选择框2.
  const struct {
    int click;
    bool correction;
    bool continuous;
  } kSteps[] = {
      {kCorrectionBoxId, true, false},  {kContinuousBoxId, false, true},
      {kCorrectionBoxId, true, false},  {kCorrectionBoxId, false, false},
      {kContinuousBoxId, false, true},  {kContinuousBoxId, false, false},
  };
  int step = 0;
  for (const auto& row : kSteps) {
    SCOPED_TRACE("click " + std::to_string(++step));
    h.click(row.click);
    EXPECT_EQ(h.ticked(kCorrectionBoxId), row.correction);
    EXPECT_EQ(h.ticked(kContinuousBoxId), row.continuous);
  }
}

TEST(Win32Window, EachBoxMergesAsTheCommandLine) {
  const struct {
    const char* what;
    int box;  // 0: none ticked
    TimelineMode mode;
  } kCases[] = {
      {"plain", 0, TimelineMode::Plain},
      {"选择框1", kCorrectionBoxId, TimelineMode::FixTimeline},
      {"选择框2", kContinuousBoxId, TimelineMode::Continuous},
  };
  LiveFolder outputs("box-merges");
  const std::string plain = samplesJoined();
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Harness h;
    ASSERT_TRUE(h.created);
    if (row.box != 0) h.click(row.box);
    h.chooseFolder(kSamples);
    const std::string output = outputs / (std::string("window-") + std::to_string(row.box));
    h.merge(output);
    EXPECT_EQ(h.window.lastTimelineMode(), row.mode);
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_EQ(h.dialogs.messages[0].rfind(window_texts::kSucceeded, 0), 0u) << h.dialogs.messages[0];
    const std::string fromWindow = readFile(output);
    const std::string fromCli =
        commandLineJoin(kSamples, row.mode, outputs / (std::string("cli-") + row.what));
    EXPECT_EQ(fromWindow.size(), plain.size());
    EXPECT_TRUE(fromWindow == fromCli);
    EXPECT_EQ(fromWindow == plain, row.mode == TimelineMode::Plain);
  }
}

TEST(Win32Window, CorrectionThatBreaksTheTimelineIsTold) {
  LiveFolder outputs("broken-line");
  // The samples made continuous, cut again into four at packet boundaries: a timeline that needs
  // no correction.
  LiveFolder running("running-clock");
  const std::string all =
      commandLineJoin(kSamples, TimelineMode::Continuous, outputs / "continuous.ts");
  const std::size_t quarter = all.size() / 188 / 4 * 188;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(writeFile(running / (std::to_string(i + 1) + ".ts"),
                          all.substr(i * quarter, i == 3 ? std::string::npos : quarter)));
  }
  const struct {
    const char* what;
    std::string folder;
    int box;
    std::string added;  // after the success text; empty: nothing
  } kCases[] = {
      // On the samples, video DTS steps back once per boundary when they are joined as they are
      // (11 times) and 159 times after the correction, as ffprobe counts too.
      {"restarting segments, 选择框1", kSamples, kCorrectionBoxId,
       "\n注意：纠正后的文件时间轴倒退了 159 次（直接合并为 11 次）。"
       "建议改为勾选“为所有音视频流生成连续时间轴”后重新合并。"},
      {"one running clock, 选择框1", running.path(), kCorrectionBoxId, ""},
      {"restarting segments, 选择框2", kSamples, kContinuousBoxId, ""},
      {"restarting segments, no box", kSamples, 0, ""},
  };
  int n = 0;
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Harness h;
    ASSERT_TRUE(h.created);
    if (row.box != 0) h.click(row.box);
    h.chooseFolder(row.folder);
    h.merge(outputs / ("out" + std::to_string(++n) + ".ts"));
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_EQ(h.dialogs.messages[0], std::string(window_texts::kSucceeded) + row.added);
    EXPECT_EQ(h.dialogs.log.back(), "message(OK,Cancel)");
  }
}

// Drops the paths on the window as the shell does: a DROPFILES block of wide-character paths.
void dropOn(HWND window, const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& path : paths) {
    list += widen(path);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL block = ::GlobalAlloc(GHND, bytes);
  ASSERT_NE(block, nullptr);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  ::GlobalUnlock(block);
  // The window takes the block over and frees it.
  ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
}

TEST(Win32Window, DropPutsTheFolderIntoTheBox) {
  LiveFolder temp("drop");
  const std::string spaced = temp / "带 空格 的目录";
  ::CreateDirectoryW(widen(spaced).c_str(), nullptr);
  ASSERT_TRUE(writeFile(spaced + "\\1 #%.ts", "x"));
  const struct {
    const char* what;
    std::vector<std::string> dropped;
    std::string expected;  // empty: the box keeps its text
  } kCases[] = {
      {"a folder", {temp.path()}, temp.path()},
      {"a folder with spaces and Chinese", {spaced}, spaced},
      {"a file: its folder", {spaced + "\\1 #%.ts"}, spaced},
      {"several: the first", {spaced, temp.path()}, spaced},
      {"nothing that exists", {temp / "gone"}, ""},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Harness h;
    ASSERT_TRUE(h.created);
    dropOn(h.window.handle(), row.dropped);
    EXPECT_EQ(h.folderText(), row.expected);
    // A drop is as if typed: 按钮2 is enabled by a path only.
    EXPECT_EQ(::IsWindowEnabled(h.control(kMergeButtonId)) != FALSE, !row.expected.empty());
    EXPECT_TRUE(h.dialogs.log.empty());
  }
}

TEST(Win32Window, FailedMergeIsToldWithItsReasonAndLeavesTheButtonEnabled) {
  LiveFolder temp("failed");
  const std::string empty = temp / "empty";
  ::CreateDirectoryW(widen(empty).c_str(), nullptr);
  const std::string notAName = "：Windows 不允许这个文件名";
  const struct {
    const char* what;
    std::string folder;
    std::string output;
    std::string told;  // the message's start
  } kCases[] = {
      // Said before the save dialog opens.
      {"nothing to join", empty, temp / "out.ts",
       std::string(window_texts::kBadFolderPath) + "\n\n" + empty + "：没有可合并的文件。"},
      // The output named, with its reason: not the source folder.
      {"an output that cannot be made", kSamples, temp / "no-such-folder\\out.ts",
       std::string(window_texts::kOutputFailed) + "\n\n" + temp / "no-such-folder\\out.ts" +
           "：文件或目录不存在"},
      // Said in words, not as the system's error number 267.
      {"a file given as the folder", kSamples + "\\1.ts", temp / "out.ts",
       std::string(window_texts::kBadFolderPath) + "\n\n" + kSamples + "\\1.ts：不是目录"},
      {"a relative folder", "samples", temp / "out.ts",
       std::string(window_texts::kBadFolderPath) + "\n\n“samples”" + window_texts::kNotAFullPath},
      // Names Windows does not allow, which the system reported as not found.
      {"a question mark", kSamples, temp / "bad?.ts",
       std::string(window_texts::kOutputFailed) + "\n\n" + temp / "bad?.ts" + notAName},
      {"a device name", kSamples, temp / "CON",
       std::string(window_texts::kOutputFailed) + "\n\n" + temp / "CON" + notAName},
      {"a device name with an extension", kSamples, temp / "NUL.ts",
       std::string(window_texts::kOutputFailed) + "\n\n" + temp / "NUL.ts" + notAName},
      {"a final dot", kSamples, temp / "out.",
       std::string(window_texts::kOutputFailed) + "\n\n" + temp / "out." + notAName},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Harness h;
    ASSERT_TRUE(h.created);
    h.chooseFolder(row.folder);
    h.merge(row.output);
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_EQ(h.dialogs.messages[0], row.told);
    EXPECT_EQ(h.dialogs.log.back(), "message(OK)");
    EXPECT_EQ(testing::entriesOf(temp.path()), std::vector<std::string>{"empty"});
    EXPECT_TRUE(::IsWindowEnabled(h.control(kMergeButtonId)));
    // Nothing was opened.
    for (const std::string& entry : h.dialogs.log) EXPECT_NE(entry.rfind("open:", 0), 0u);
  }
}

TEST(Win32Window, APlainJoinNamesTheErrorPageAmongTheSegments) {
  LiveFolder sources("error-page");
  ASSERT_TRUE(writeFile(sources / "1.ts", readFile(kSamples + "\\1.ts")));
  ASSERT_TRUE(writeFile(sources / "2.ts", readFile(kSamples + "\\2.ts")));
  ASSERT_TRUE(writeFile(sources / "9.ts", "<html><body>404 Not Found</body></html>"));
  LiveFolder outputs("error-page-out");
  Harness h;
  ASSERT_TRUE(h.created);
  h.chooseFolder(sources.path());
  h.merge(outputs / "all.ts");
  ASSERT_EQ(h.dialogs.messages.size(), 1u);
  EXPECT_EQ(h.dialogs.messages[0],
            std::string(window_texts::kSucceeded) +
                "\n注意：1 个文件不是 TS 文件，已按原样合并：9.ts");
  EXPECT_EQ(readFile(outputs / "all.ts"),
            readFile(sources / "1.ts") + readFile(sources / "2.ts") + readFile(sources / "9.ts"));
}

TEST(Win32Window, EnterInTheFolderBoxDoesNotChangeTheFolder) {
  LiveFolder outputs("enter-out");
  Harness h;
  ASSERT_TRUE(h.created);
  for (const wchar_t c : widen(kSamples)) h.typeIntoFolderBox(c);
  h.typeIntoFolderBox(L'\r');  // Enter: the box takes a line break
  EXPECT_EQ(h.folderText(), kSamples + "\r\n");
  h.merge(outputs / "all.ts");
  ASSERT_EQ(h.dialogs.messages.size(), 1u);
  EXPECT_EQ(h.dialogs.messages[0], window_texts::kSucceeded);
  EXPECT_EQ(readFile(outputs / "all.ts"), samplesJoined());
}

TEST(Win32Window, SaveDialogOffersTheFolderNameThenThePreviousOutput) {
  LiveFolder temp("offer");
  const std::string folder = temp / "片段 1";
  ::CreateDirectoryW(widen(folder).c_str(), nullptr);
  ASSERT_TRUE(writeFile(folder + "\\1.ts", readFile(kSamples + "\\1.ts")));
  Harness h;
  ASSERT_TRUE(h.created);
  h.chooseFolder(folder);
  h.merge(temp / "first.ts");
  h.merge(temp / "second.ts");
  EXPECT_EQ(h.dialogs.offered,
            (std::vector<std::string>{temp / "片段 1.ts", temp / "first.ts"}));
}

TEST(Win32Window, OkOpensTheOutputsFolderFoundOnTheUtf8Path) {
  LiveFolder temp("open");
  // 中 is three bytes in UTF-8: read as a double-byte code page, its last byte took the "\" after
  // it, and the drive's root was opened.
  const std::string folder = temp / "中";
  ::CreateDirectoryW(widen(folder).c_str(), nullptr);
  for (const bool openerWorks : {true, false}) {
    SCOPED_TRACE(openerWorks);
    Harness h;
    ASSERT_TRUE(h.created);
    h.dialogs.openerWorks = openerWorks;
    h.dialogs.messageAnswers = {true};
    h.chooseFolder(kSamples);
    h.merge(folder + "\\all.ts");
    std::vector<std::string> expected{"folder:" + std::string(window_texts::kFolderPrompt), "save",
                                      "message(OK,Cancel)", "open:" + folder + "\\"};
    if (!openerWorks) expected.push_back("message(OK)");
    EXPECT_EQ(h.dialogs.log, expected);
    if (!openerWorks) {
      EXPECT_EQ(h.dialogs.messages.back(),
                std::string(window_texts::kOpenFolderFailed) + "\n\n" + folder + "\\");
    }
  }
}

// Waits up to 15 s for a top-level window of this title; closes it and says whether it came.
bool closeWindowWhenItComes(const std::wstring& title) {
  for (int i = 0; i < 150; ++i) {
    if (HWND found = ::FindWindowW(nullptr, title.c_str())) {
      ::PostMessageW(found, WM_CLOSE, 0, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(SystemDialogs, ExplorerOpensTheOutputsFolderWhateverItsName) {
  LiveFolder temp("explorer");
  // Unquoted, Explorer cut the first at its comma and opened "out"; the others hold a space, "&",
  // ";" and Chinese.
  for (const std::string leaf : {"out,2024", "my videos & more; 中", "中"}) {
    SCOPED_TRACE(leaf);
    ::CreateDirectoryW(widen(temp / "out").c_str(), nullptr);
    const std::string folder = temp / leaf;
    ASSERT_TRUE(::CreateDirectoryW(widen(folder).c_str(), nullptr));
    SystemDialogs dialogs;
    // As the window hands it on: the output's folder with its final "\".
    EXPECT_TRUE(dialogs.openFolder(folder + "\\"));
    // Explorer's window is captioned with the folder's name.
    EXPECT_TRUE(closeWindowWhenItComes(widen(leaf)));
    EXPECT_EQ(::FindWindowW(nullptr, L"out"), nullptr);
  }
}

TEST(Win32Window, CancelStopsTheMergeAndLeavesNothing) {
  LiveFolder sources("cancel-sources");
  constexpr int kFiles = 40;
  for (int i = 1; i <= kFiles; ++i) {
    ASSERT_TRUE(writeFile(sources / (std::to_string(i) + ".ts"), std::string(5000, 'a' + i % 26)));
  }
  // How the progress window is cancelled: what reaches it from the user.
  const struct {
    const char* what;
    std::function<void(HWND progress)> cancel;
  } kCases[] = {
      {"Cancel button",
       [](HWND progress) {
         ::PostMessageW(::GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0);
       }},
      {"Escape",
       [](HWND progress) {
         ::PostMessageW(::GetDlgItem(progress, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
       }},
      {"close box", [](HWND progress) { ::PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    LiveFolder outputs("cancel-outputs");
    // The user let the save dialog replace an old file: it stays as it was.
    ASSERT_TRUE(writeFile(outputs / "joined.ts", "old"));
    SlowFileAccess slow;
    Harness h(&slow);
    ASSERT_TRUE(h.created);
    h.window.setProgressDelay(std::chrono::milliseconds(0));
    std::wstring caption;
    RECT progressFrame{};
    slow.onOpen = [&](std::size_t n) {
      if (n != 5) return;
      HWND progress = ::FindWindowW(L"tsmerge.MergeProgress", nullptr);
      ASSERT_NE(progress, nullptr);
      caption.resize(64);
      caption.resize(static_cast<std::size_t>(::GetWindowTextW(progress, caption.data(), 64)));
      ::GetWindowRect(progress, &progressFrame);
      EXPECT_FALSE(::IsWindowEnabled(h.window.handle()));
      row.cancel(progress);
    };
    h.chooseFolder(sources.path());
    h.merge(outputs / "joined.ts");

    EXPECT_EQ(narrow(caption), window_texts::kProgressCaption);
    RECT main{};
    ::GetWindowRect(h.window.handle(), &main);
    EXPECT_NEAR((progressFrame.left + progressFrame.right) / 2, (main.left + main.right) / 2, 2);
    EXPECT_NEAR((progressFrame.top + progressFrame.bottom) / 2, (main.top + main.bottom) / 2, 2);
    EXPECT_LT(slow.opens, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(h.dialogs.messages, std::vector<std::string>{window_texts::kMergeCancelled});
    EXPECT_EQ(testing::entriesOf(outputs.path()), std::vector<std::string>{"joined.ts"});
    EXPECT_EQ(readFile(outputs / "joined.ts"), "old");
    EXPECT_EQ(::FindWindowW(L"tsmerge.MergeProgress", nullptr), nullptr);
    EXPECT_TRUE(::IsWindowEnabled(h.window.handle()));
  }
}

TEST(Win32Window, ProgressShowsAfterHalfASecond) {
  LiveFolder sources("delay-sources");
  constexpr int kFiles = 40;  // 20 ms each: 0.8 s in all
  for (int i = 1; i <= kFiles; ++i) {
    ASSERT_TRUE(writeFile(sources / (std::to_string(i) + ".ts"), "x"));
  }
  LiveFolder outputs("delay-outputs");
  SlowFileAccess slow;
  slow.pause = std::chrono::milliseconds(20);
  Harness h(&slow);
  ASSERT_TRUE(h.created);
  bool shownEarly = true;
  bool shownLate = false;
  slow.onOpen = [&](std::size_t n) {
    const bool shown = ::FindWindowW(L"tsmerge.MergeProgress", nullptr) != nullptr;
    if (n == 3) shownEarly = shown;
    if (n == kFiles) shownLate = shown;
  };
  h.chooseFolder(sources.path());
  h.merge(outputs / "joined.ts");
  EXPECT_FALSE(shownEarly);
  EXPECT_TRUE(shownLate);
  EXPECT_EQ(readFile(outputs / "joined.ts"), std::string(kFiles, 'x'));
  ASSERT_EQ(h.dialogs.messages.size(), 1u);
  EXPECT_EQ(h.dialogs.messages[0].rfind(window_texts::kSucceeded, 0), 0u);
}

}  // namespace
}  // namespace tsmerge
