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
#include "merge/messages.h"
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

  std::vector<std::string> log;
  std::vector<std::string> messages;

  std::string chooseFolder(HWND, const std::string& prompt) override {
    log.push_back("folder:" + prompt);
    return folderAnswer;
  }
  std::optional<std::string> chooseSaveFile(HWND, const std::string&,
                                            const std::string&) override {
    log.push_back("save");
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
  void openFolder(const std::string& folder) override { log.push_back("open:" + folder); }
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
  FileResult<std::unique_ptr<OutputFile>> openStandardOutput() override {
    return system_.openStandardOutput();
  }

 private:
  class SlowFolder final : public SourceFolder {
   public:
    SlowFolder(std::unique_ptr<SourceFolder> inner, SlowFileAccess& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    FileResult<NameList> list() override { return inner_->list(); }
    bool isRoot() const override { return inner_->isRoot(); }
    FileResult<std::unique_ptr<SourceFile>> openSource(const std::string& name,
                                                       const std::string& path) override {
      if (owner_.onOpen) owner_.onOpen(++owner_.opens);
      std::this_thread::sleep_for(owner_.pause);
      return inner_->openSource(name, path);
    }
    FileResult<LeftoverFate> removeLeftover(const std::string& name,
                                            const std::string& path) override {
      return inner_->removeLeftover(name, path);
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
        window(::GetModuleHandleW(nullptr), dialogs, files, &corrector) {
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
    EXPECT_EQ(h.dialogs.messages[0].rfind(messages::kSucceeded, 0), 0u) << h.dialogs.messages[0];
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
    EXPECT_EQ(h.dialogs.messages[0], std::string(messages::kSucceeded) + row.added);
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

TEST(Win32Window, FailedMergeIsToldAndLeavesTheButtonEnabled) {
  LiveFolder temp("failed");
  const std::string empty = temp / "empty";
  ::CreateDirectoryW(widen(empty).c_str(), nullptr);
  const struct {
    const char* what;
    std::string folder;
    std::string output;
    std::string told;  // the message's start
  } kCases[] = {
      {"nothing to join", empty, temp / "out.ts", messages::kWriteFailed},
      {"an output that cannot be made", kSamples, temp / "no-such-folder\\out.ts",
       std::string(messages::kWriteFailed) + "\n\n" + temp / "no-such-folder\\out.ts" + "："},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Harness h;
    ASSERT_TRUE(h.created);
    h.chooseFolder(row.folder);
    h.merge(row.output);
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_EQ(h.dialogs.messages[0].rfind(row.told, 0), 0u) << h.dialogs.messages[0];
    EXPECT_EQ(h.dialogs.log.back(), "message(OK)");
    EXPECT_FALSE(testing::exists(row.output));
    EXPECT_TRUE(::IsWindowEnabled(h.control(kMergeButtonId)));
    // Nothing was opened.
    for (const std::string& entry : h.dialogs.log) EXPECT_NE(entry.rfind("open:", 0), 0u);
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
  EXPECT_EQ(h.dialogs.messages, std::vector<std::string>{messages::kSucceeded});
}

}  // namespace
}  // namespace tsmerge
