/*
 * Drives the window controller through whole merges with every outside part faked. FakeView
 * scripts the folder box, the timeline boxes, the save dialog and the message answers, and logs
 * each call in order. FakeFileAccess stands in for the disk, FakeModes hands out a rewriter per
 * timeline mode, and the clock moves on 30 ms each time it is read. Each test builds a Fixture,
 * puts files in the fake folder and calls runMerge. It then checks the output's bytes, the
 * messages shown and the order of the entries in the view's log.
 */
#include "window/window_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <new>

#include "fake_file_access.h"
#include "merge/path_rules.h"
#include "merge/timestamp_rewriter.h"

namespace tsmerge {
namespace {

using testing::FakeFileAccess;

// The window's texts as the user must see them, written out here on their own.
const std::string kBadFolderPath = "目录路径非法！请检查源文件目录是否正确。";
const std::string kSucceeded = "操作成功完成！是否打开输出目录。";
const std::string kOutputFailed = "写出文件失败！请检查输出文件的位置是否可写。";
const std::string kFilter = "所有文件 请输入[文件名]+[文件类型]";
const std::string kCancelled = "合并已取消，没有写出任何文件。";

// A view that answers from a script and logs, in order, everything the controller asks of it.
class FakeView final : public WindowView {
 public:
  std::string text;  // the folder box
  // What timelineBoxes returns; a test may change it from onSave to show that the controller
  // ignores changes made after its one read.
  TimelineBoxes boxes;
  std::optional<std::string> saveAnswer = "/out/all.ts";  // nothing: cancelled
  std::deque<BoxAnswer> answers;                          // Cancel once they run out
  // What openFolder reports; false makes the controller fall back to a message that names the
  // folder.
  bool openerWorks = true;
  std::function<void()> onSave;      // while the save dialog is open
  std::function<void()> onProgress;  // while the progress dialog lets events run

  // Every call the controller makes, in order, as a short tag such as "save:" with the offered
  // path, or "progress:" with value, maximum and label; tests find entries by prefix.
  std::vector<std::string> log;
  std::vector<ResultMessage> messages;
  std::vector<std::string> filters;
  // Counts calls to timelineBoxes, so a test can prove the boxes are read exactly once per merge.
  int boxReads = 0;

  std::string folderText() override {
    log.push_back("folderText");
    return text;
  }
  TimelineBoxes timelineBoxes() override {
    log.push_back("boxes");
    ++boxReads;
    return boxes;
  }
  std::optional<std::string> askSavePath(const std::string& offered,
                                         const std::string& filter) override {
    log.push_back("save:" + offered);
    filters.push_back(filter);
    // The hook runs before the answer is returned, that is, while the controller is waiting on the
    // dialog.
    if (onSave) onSave();
    return saveAnswer;
  }
  BoxAnswer showMessage(const ResultMessage& message) override {
    log.push_back("message");
    messages.push_back(message);
    // With no scripted answer left every message is answered Cancel, so a success message does not
    // open the output folder unless a test asks for it.
    if (answers.empty()) return BoxAnswer::Cancel;
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void setMergeEnabled(bool enabled) override { log.push_back(enabled ? "enable" : "disable"); }
  bool openFolder(const std::string& folder) override {
    log.push_back("open:" + folder);
    return openerWorks;
  }
  void showProgress(const ProgressBarPosition& bar, const std::string& label) override {
    log.push_back("progress:" + std::to_string(bar.value) + "/" + std::to_string(bar.maximum) +
                  " " + label);
    // Runs inside the progress call, standing in for the events the real dialog lets through, such
    // as a Cancel click.
    if (onProgress) onProgress();
  }
  void hideProgress() override { log.push_back("hide"); }
  void fatalError(const std::string& words) override { log.push_back("fatal:" + words); }
};

// Hands each mode its own setup and records what it was asked for.
class FakeModes final : public TimelineModes {
 public:
  // Leaves every buffer untouched and returns 0, or throws std::bad_alloc when outOfMemory is set,
  // so a test can reach the controller's out-of-memory path.
  class Passing final : public TimestampRewriter {
   public:
    void resetTimelineState() override {}
    std::size_t correctBuffer(std::span<std::uint8_t>, bool, bool) override {
      if (outOfMemory) throw std::bad_alloc();
      return 0;
    }
    void forgetFile() override {}
    bool outOfMemory = false;
  };
  // Each mode setUp was asked for, in order; one merge should add exactly one.
  std::vector<TimelineMode> asked;
  // Returned as is by correctionSteps; it stays empty unless a test sets the counts it wants
  // reported.
  std::optional<StepsBack> steps;
  Passing rewriter;

  // Plain joins as it is; the others pass the rewriter, and Continuous takes whole streams only.
  MergeSetup setUp(TimelineMode mode) override {
    asked.push_back(mode);
    if (mode == TimelineMode::Plain) return {};
    return {&rewriter, mode == TimelineMode::Continuous};
  }
  std::optional<StepsBack> correctionSteps() const override { return steps; }
};

// Three whole transport-stream packets: a segment as far as the merge can tell.
std::string segment(char tag) {
  // 188 bytes, one transport-stream packet, led by the 0x47 sync byte; the rest is filled with tag
  // so that segments differ.
  std::string packet(188, tag);
  packet[0] = '\x47';
  // 564 bytes in all.
  return packet + packet + packet;
}

// A controller over a fake view, files, modes and clock (which moves on 30 ms at each look).
struct Fixture {
  explicit Fixture(const PathRules& rules = posixPathRules(), char separator = '/')
      : files(separator),
        controller(view, files, rules, modes,
                   [this] { return now += std::chrono::milliseconds(30); }) {
    controller.createBuckets();
    // An absolute POSIX folder; tests that need another folder, or a relative one, overwrite it.
    view.text = "/videos/in";
  }
  // How often the log holds an entry that starts with prefix.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind(prefix, 0) can match only at position 0, so this counts the entries that start with
    // prefix.
    for (const std::string& entry : view.log) n += entry.rfind(prefix, 0) == 0;
    return n;
  }
  std::size_t indexOf(const std::string& prefix) const {
    for (std::size_t i = 0; i < view.log.size(); ++i) {
      if (view.log[i].rfind(prefix, 0) == 0) return i;
    }
    // Not found gives the log's size, which sorts after any real index in the EXPECT_LT order
    // checks.
    return view.log.size();
  }

  FakeView view;
  FakeFileAccess files;
  FakeModes modes;
  // Starts at the clock's epoch; the first read returns 30 ms, the second 60 ms, and so on.
  std::chrono::steady_clock::time_point now{};
  // Declared last, so it is built after the view, files, modes and clock it refers to; moving it
  // up would hand it members that are not yet built.
  WindowController controller;
};

// A plain join keeps every file, even one that is not a stream: 9.ts is appended as it is after
// the two segments and named in the note. The message offers OK and Cancel so the user can choose
// to open the folder.
TEST(WindowController, APlainJoinNamesTheFilesThatAreNotTransportStreams) {
  Fixture f;
  f.files.addFile("/videos/in/1.ts", segment('a'));
  f.files.addFile("/videos/in/2.ts", segment('b'));
  f.files.addFile("/videos/in/9.ts", "<html>404 Not Found</html>");
  f.controller.runMerge();
  EXPECT_EQ(f.files.text("/out/all.ts"),
            segment('a') + segment('b') + "<html>404 Not Found</html>");
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text,
            kSucceeded + "\n注意：1 个文件不是 TS 文件，已按原样合并：9.ts");
  EXPECT_EQ(f.view.messages[0].buttons, MessageButtons::OkCancel);
  // The merge button is disabled before the success message shows.
  EXPECT_LT(f.indexOf("disable"), f.indexOf("message"));
}

// With continuous ticked only whole streams are joined. 2.ts, which fails to open, and 9.ts, which
// is not a stream, are left out and listed with their reasons in name order, so only segment a
// reaches the output.
TEST(WindowController, FilesLeftOutAreNamedWithTheirReasons) {
  Fixture f;
  f.view.boxes.continuous = true;  // whole transport streams only
  f.files.addFile("/videos/in/1.ts", segment('a'));
  f.files.addFile("/videos/in/2.ts", segment('b')).openError = std::errc::permission_denied;
  f.files.addFile("/videos/in/9.ts", "<html>404 Not Found</html>");
  f.controller.runMerge();
  EXPECT_EQ(f.files.text("/out/all.ts"), segment('a'));
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text,
            kSucceeded +
                "\n\n2 个文件未合并：\n2.ts（读取失败：没有访问权限）\n9.ts（不是 TS 文件）");
}

// The only stream is in a subfolder, which the merge does not enter, so there is nothing to join.
// The user is told in an OK-only box, no save dialog opens, and the merge button is never
// disabled.
TEST(WindowController, AFolderWithNothingToJoinIsToldBeforeAnyDialog) {
  Fixture f;
  f.files.addFolder("/videos/in/sub");
  f.files.addFile("/videos/in/sub/1.ts", segment('a'));
  f.controller.runMerge();
  EXPECT_EQ(f.count("save:"), 0u);
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text, kBadFolderPath + "\n\n/videos/in：没有可合并的文件。");
  EXPECT_EQ(f.view.messages[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(f.count("disable"), 0u);
}

TEST(WindowController, AFailingOutputIsNamedWithItsReason) {
  // Each case fails the output a different way: while creating it, or later with writeErrorAt set
  // to 200.
  const struct {
    const char* what;
    std::optional<std::errc> createError;
    std::optional<std::size_t> writeErrorAt;
    std::string detail;
  } kCases[] = {
      {"read-only output folder", std::errc::read_only_file_system, {}, "只读文件系统"},
      {"no permission there", std::errc::permission_denied, {}, "没有访问权限"},
      {"disk full", {}, 200, "磁盘空间不足"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.files.addFile("/videos/in/1.ts", segment('a'));
    f.files.createError = c.createError;
    f.files.writeErrorAt = c.writeErrorAt;
    f.controller.runMerge();
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].text, kOutputFailed + "\n\n/out/all.ts：" + c.detail);
    EXPECT_EQ(f.view.messages[0].buttons, MessageButtons::Ok);
    // Whatever went wrong, no output is left behind, and the button stays enabled so the user can
    // try again.
    EXPECT_FALSE(f.files.exists("/out/all.ts"));
    EXPECT_EQ(f.count("disable"), 0u);
  }
}

TEST(WindowController, TheBoxesAreReadOnceBeforeTheSaveDialog) {
  // Each case holds the boxes as the merge starts, the boxes the user changes them to while the
  // save dialog is open, and the expected mode, which follows the first only.
  const struct {
    TimelineBoxes before;
    TimelineBoxes inDialog;
    TimelineMode mode;
  } kCases[] = {
      {{false, false}, {true, false}, TimelineMode::Plain},
      {{true, false}, {false, false}, TimelineMode::FixTimeline},
      {{false, true}, {true, false}, TimelineMode::Continuous},
      // Should both be ticked, 选择框2 wins.
      {{true, true}, {false, false}, TimelineMode::Continuous},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Fixture f;
    f.files.addFile("/videos/in/1.ts", segment('a'));
    f.view.boxes = c.before;
    // Changing the boxes inside the dialog proves the controller does not read them again once the
    // dialog is open.
    f.view.onSave = [&f, &c] { f.view.boxes = c.inDialog; };
    f.controller.runMerge();
    EXPECT_EQ(f.view.boxReads, 1);
    EXPECT_LT(f.indexOf("boxes"), f.indexOf("save:"));
    // Neither box gives Plain, correction alone gives FixTimeline, and continuous alone or both
    // boxes give Continuous.
    EXPECT_EQ(f.modes.asked, std::vector<TimelineMode>{c.mode});
    EXPECT_EQ(f.controller.lastTimelineMode(), c.mode);
  }
}

// folderFromText drops line breaks wherever they are, even inside the path, and trims spaces and
// tabs at either end. Spaces inside are kept, as in "/my videos/in", and a box holding only
// whitespace gives an empty string.
TEST(WindowController, FolderTextWithoutLineBreaksAndSurroundingSpaces) {
  const struct {
    std::string typed;
    std::string taken;
  } kCases[] = {
      {"/videos/in", "/videos/in"},
      {"/videos/in\n", "/videos/in"},
      {"/videos/in\r\n", "/videos/in"},
      {"  /videos/in \t", "/videos/in"},
      {"\n/videos/in", "/videos/in"},
      {"/videos/\nin", "/videos/in"},
      {"/my videos/in", "/my videos/in"},
      {" \n ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(folderFromText(c.typed), c.taken);
  }
  // Enter pressed after a valid folder in the box: the merge runs on that folder.
  Fixture f;
  f.files.addFile("/videos/in/1.ts", segment('a'));
  f.view.text = "/videos/in\n";
  f.controller.runMerge();
  EXPECT_EQ(f.files.text("/out/all.ts"), segment('a'));
  EXPECT_EQ(f.view.text, "/videos/in\n");  // the box keeps what was typed
}

// A folder that does not start at the root, and a box left blank, are both refused before the save
// dialog, each with its own reason after the common bad-path text.
TEST(WindowController, ARelativeOrEmptyFolderIsRefusedWithAReason) {
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {"videos/in", kBadFolderPath + "\n\n“videos/in”不是完整路径：请填写从根目录（或盘符）开始的"
                                     "目录路径，不接受相对路径。"},
      {"  \n", kBadFolderPath + "\n\n没有填写目录。"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.view.text = c.text;
    f.controller.runMerge();
    EXPECT_EQ(f.count("save:"), 0u);
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].text, c.message);
  }
}

// Three merges per case. The first offers the folder's name plus .ts beside the folder, with any
// final separator dropped, and saves to exactly that name. The second is cancelled, and the third
// still offers the last successful output, so all three offers match.
TEST(WindowController, TheSaveDialogOffersTheFolderNameFirstThenThePreviousOutput) {
  const struct {
    const char* what;
    bool windows;
    std::string folder;
    std::string source;  // a file in it
    std::string offered;
  } kCases[] = {
      {"POSIX", false, "/videos/in", "/videos/in/1.ts", "/videos/in.ts"},
      {"POSIX, final separator", false, "/videos/in/", "/videos/in/1.ts", "/videos/in.ts"},
      {"a folder in the root", false, "/in", "/in/1.ts", "/in.ts"},
      {"Windows, Chinese", true, "D:\\录像\\片段", "D:\\录像\\片段\\1.ts", "D:\\录像\\片段.ts"},
      {"Windows, final separator", true, "D:\\中\\", "D:\\中\\1.ts", "D:\\中.ts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.windows ? windowsPathRules() : posixPathRules(), c.windows ? '\\' : '/');
    f.files.addFile(c.source, segment('a'));
    f.view.text = c.folder;
    f.view.saveAnswer = c.offered;
    f.controller.runMerge();
    // A cancelled dialog writes nothing, so the offer stays at the first merge's output.
    f.view.saveAnswer.reset();  // the second dialog is cancelled
    f.controller.runMerge();
    f.view.saveAnswer = c.windows ? "E:\\other.ts" : "/out/other.ts";
    f.controller.runMerge();
    EXPECT_EQ(f.view.log[f.indexOf("save:")], "save:" + c.offered);
    std::vector<std::string> offers;
    for (const std::string& entry : f.view.log) {
      if (entry.rfind("save:", 0) == 0) offers.push_back(entry.substr(5));
    }
    EXPECT_EQ(offers, (std::vector<std::string>{c.offered, c.offered, c.offered}));
    // Every save dialog gets the same file-type filter text.
    EXPECT_EQ(f.view.filters, (std::vector<std::string>{kFilter, kFilter, kFilter}));
  }
}

// After the success message, OK hands the output's folder, with its final separator, to
// openFolder, and Cancel does nothing more. When opening fails, a second OK-only message shows the
// folder's path instead.
TEST(WindowController, OkOpensTheOutputsFolderOrShowsItsPath) {
  const struct {
    const char* what;
    bool windows;
    std::string output;
    BoxAnswer answer;
    bool openerWorks;
    std::vector<std::string> after;  // the log after the success message
  } kCases[] = {
      {"OK", false, "/out/all.ts", BoxAnswer::Ok, true, {"open:/out/"}},
      {"Cancel", false, "/out/all.ts", BoxAnswer::Cancel, true, {}},
      {"no opener", false, "/out/all.ts", BoxAnswer::Ok, false, {"open:/out/", "message"}},
      {"Windows, an odd-length name", true, "D:\\中\\all.ts", BoxAnswer::Ok, true,
       {"open:D:\\中\\"}},
      {"Windows, the root", true, "D:\\all.ts", BoxAnswer::Ok, true, {"open:D:\\"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.windows ? windowsPathRules() : posixPathRules(), c.windows ? '\\' : '/');
    f.view.text = c.windows ? "D:\\in" : "/videos/in";
    // The one source file sits in the folder just set, joined with the platform's separator.
    f.files.addFile(f.view.text + (c.windows ? "\\1.ts" : "/1.ts"), segment('a'));
    f.view.saveAnswer = c.output;
    f.view.answers = {c.answer};
    f.view.openerWorks = c.openerWorks;
    f.controller.runMerge();
    const std::size_t shown = f.indexOf("message");
    ASSERT_LT(shown, f.view.log.size());
    // Compares only the log entries after the first message, which are what the user's answer led
    // to.
    EXPECT_EQ(std::vector<std::string>(f.view.log.begin() + static_cast<std::ptrdiff_t>(shown) + 1,
                                       f.view.log.end()),
              c.after);
    if (!c.openerWorks) {
      ASSERT_EQ(f.view.messages.size(), 2u);
      EXPECT_EQ(f.view.messages[1].text, "无法打开输出目录，请自行打开：\n\n/out/");
      EXPECT_EQ(f.view.messages[1].buttons, MessageButtons::Ok);
    }
  }
}

TEST(WindowController, ProgressShowsAfterHalfASecondAndAtMostTenTimesASecond) {
  Fixture f;
  for (int i = 1; i <= 40; ++i) f.files.addFile("/videos/in/" + std::to_string(i) + ".ts", "x");
  f.controller.runMerge();
  // The clock moves 30 ms at each look: the save dialog's answer is the first, each file's report
  // one more. The dialog shows at the 17th file (510 ms), then every 4th (120 ms), and at the end.
  std::vector<std::string> progress;
  for (const std::string& entry : f.view.log) {
    if (entry.rfind("progress:", 0) == 0) progress.push_back(entry);
  }
  // At the 16th file only 480 ms have passed, so nothing shows. After the 17th, 18th and 19th
  // files only 90 ms have passed since the last showing, so the next one is at the 21st. The bar
  // counts 1000 per file, and each file is one byte.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "progress:17000/40000 正在合并文件：17 / 40\n已写入 17 B",
                          "progress:21000/40000 正在合并文件：21 / 40\n已写入 21 B",
                          "progress:25000/40000 正在合并文件：25 / 40\n已写入 25 B",
                          "progress:29000/40000 正在合并文件：29 / 40\n已写入 29 B",
                          "progress:33000/40000 正在合并文件：33 / 40\n已写入 33 B",
                          "progress:37000/40000 正在合并文件：37 / 40\n已写入 37 B",
                          "progress:40000/40000 正在合并文件：40 / 40\n已写入 40 B",
                      }));
  // Hidden once the join has ended, before the result shows.
  EXPECT_EQ(f.count("hide"), 1u);
  // The last progress report comes directly before hide, so the final 40 / 40 state is shown
  // before the dialog goes.
  EXPECT_EQ(f.view.log[f.indexOf("hide") - 1], progress.back());
  EXPECT_LT(f.indexOf("hide"), f.indexOf("message"));
}

// Ten files end 300 ms after the save dialog, short of the half-second delay, so no progress shows
// and hide is never called either.
TEST(WindowController, AShortMergeShowsNoProgress) {
  Fixture f;
  for (int i = 1; i <= 10; ++i) f.files.addFile("/videos/in/" + std::to_string(i) + ".ts", "x");
  f.controller.runMerge();
  EXPECT_EQ(f.count("progress:"), 0u);
  EXPECT_EQ(f.count("hide"), 0u);
}

TEST(WindowController, CancelInTheProgressDialogStopsTheMergeAndWritesNothing) {
  Fixture f;
  // With no delay, the first file's report already shows the dialog, so the stop request comes at
  // once.
  f.controller.setProgressDelay(std::chrono::milliseconds(0));
  for (int i = 1; i <= 40; ++i) f.files.addFile("/videos/in/" + std::to_string(i) + ".ts", "x");
  f.view.onProgress = [&f] {
    // While the dialog is up the controller still counts as joining; requestStop only asks, and
    // the merge acts on it afterwards.
    EXPECT_TRUE(f.controller.joining());
    f.controller.requestStop();
  };
  f.controller.runMerge();
  EXPECT_FALSE(f.controller.joining());
  EXPECT_EQ(f.count("progress:"), 1u);
  // The merge stops before it has opened every source.
  EXPECT_LT(f.files.opened.size(), 40u);
  EXPECT_FALSE(f.files.exists("/out/all.ts"));
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text, kCancelled);
  // A cancelled merge ends like a failure: nothing is written, the cancel text is shown and the
  // button stays enabled.
  EXPECT_EQ(f.count("disable"), 0u);

  // The next merge starts afresh.
  f.view.onProgress = nullptr;
  f.controller.runMerge();
  EXPECT_EQ(f.files.text("/out/all.ts"), std::string(40, 'x'));
}

TEST(WindowController, TheCorrectionsStepsBackAreToldAfterTheSuccessText) {
  Fixture f;
  f.files.addFile("/videos/in/1.ts", segment('a'));
  f.view.boxes.correction = true;
  // The first count is steps back after correction; the second is for a plain join, as the message
  // shows.
  f.modes.steps = StepsBack{159, 11};
  f.controller.runMerge();
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text,
            kSucceeded +
                "\n注意：纠正后的文件时间轴倒退了 159 次（直接合并为 11 次）。"
                "建议改为勾选“为所有音视频流生成连续时间轴”后重新合并。");
}

// std::bad_alloc thrown from inside the rewriter ends in the view's fatalError as the last call,
// with no result message.
TEST(WindowController, OutOfMemoryEndsWithTheErrorBox) {
  Fixture f;
  f.files.addFile("/videos/in/1.ts", segment('a'));
  f.view.boxes.correction = true;
  f.modes.rewriter.outOfMemory = true;
  f.controller.runMerge();
  EXPECT_EQ(f.view.log.back(), "fatal:内存不足，程序无法继续运行。");
  EXPECT_TRUE(f.view.messages.empty());
}

}  // namespace
}  // namespace tsmerge

namespace tsmerge {
namespace {

// XOR with the key: enough of a block cipher to tell that the window hands its maker to the
// merge, and that each segment is decrypted with its own key.
class XorBlocks final : public CbcBlockDecryptor {
 public:
  explicit XorBlocks(const AesBlock& key) : key_(key) {}
  bool decryptBlocks(std::span<std::uint8_t> blocks) override {
    // Each byte is XORed with the key byte at the same position modulo 16, so applying it twice
    // restores the input.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] ^= key_[i % 16];
    return true;
  }

 private:
  AesBlock key_;
};

// Matches the maker's signature; the second block is ignored, so only the key decides the output.
std::unique_ptr<CbcBlockDecryptor> makeXorBlocks(const AesBlock& key, const AesBlock&) {
  return std::make_unique<XorBlocks>(key);
}

// Pads in the PKCS#7 manner, then XORs. 564 % 16 is 4, so a segment gets 12 bytes of value 12, for
// 576 in all; a length already a multiple of 16 gets a whole block of 16.
std::string xorEncrypted(std::string plain, const std::string& key) {
  const std::size_t padding = 16 - plain.size() % 16;
  plain.append(padding, static_cast<char>(padding));
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ key[i % 16]);
  return plain;
}

// The window follows a folder's playlist as the command line does, with the platform's cipher
// it was handed, and says what it followed; with several playlists it names them before any
// dialog.
TEST(WindowController, FollowsTheFoldersPlaylistAndSaysSo) {
  const std::string key = "0123456789abcdef";
  Fixture f;
  f.controller.setDecryptorMaker(makeXorBlocks);
  f.files.addFile("/videos/in/enc.key", key);
  // b9.ts sorts after a1.ts by name, but the playlist lists it first, so the order of the segments
  // in the output proves the playlist was followed.
  f.files.addFile("/videos/in/b9.ts", xorEncrypted(segment('a'), key));
  f.files.addFile("/videos/in/a1.ts", xorEncrypted(segment('b'), key));
  f.files.addFile("/videos/in/cover.jpg", "jpeg");
  f.files.addFile("/videos/in/index.m3u8",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\"\nb9.ts\na1.ts\n");
  f.controller.runMerge();
  // Matching the plain segments shows each segment was decrypted and its padding removed.
  EXPECT_EQ(f.files.text("/out/all.ts"), segment('a') + segment('b'));
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text,
            kSucceeded + "\n已按播放列表 index.m3u8 合并 2 个分段。\n"
                         "播放列表之外的 2 个文件未合并：cover.jpg、enc.key");

  // Two playlists in one folder leave the choice open, so the merge stops before the save dialog
  // and names both.
  Fixture several;
  several.files.addFile("/videos/in/a1.ts", segment('a'));
  several.files.addFile("/videos/in/b1.ts", segment('b'));
  several.files.addFile("/videos/in/a.m3u8", "#EXTM3U\na1.ts\n");
  several.files.addFile("/videos/in/b.m3u8", "#EXTM3U\nb1.ts\n");
  several.controller.runMerge();
  EXPECT_EQ(several.count("save:"), 0u);
  ASSERT_EQ(several.view.messages.size(), 1u);
  EXPECT_NE(several.view.messages[0].text.find("播放列表：\n\na.m3u8、b.m3u8"), std::string::npos)
      << several.view.messages[0].text;
}

}  // namespace
}  // namespace tsmerge
