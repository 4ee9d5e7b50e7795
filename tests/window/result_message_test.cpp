/*
 * Checks resultMessage, which turns a MergeResult, and optionally a StepsBack count, into the text
 * and buttons of the window's closing message box. The expected texts are written out in full, so
 * any change of wording fails. The first test walks each outcome with its failure, left-out files
 * and flawed sources. The second cuts long lists of names at twenty. The third reports what a
 * playlist in the folder did or refused.
 */
#include "window/result_message.h"

#include <gtest/gtest.h>

#include "merge/merge_job.h"

namespace tsmerge {
namespace {

using Outcome = MergeResult::Outcome;

// The window's texts as the user must see them, written out here on their own.
const std::string kBadFolderPath = "目录路径非法！请检查源文件目录是否正确。";
const std::string kSucceeded = "操作成功完成！是否打开输出目录。";
const std::string kWriteFailed = "写出文件失败！请检查源文件目录是否可读。";
// The cases expect this heading whenever the failure is on the output file (create, write or
// publish). With no failure recorded, a Failed outcome gets kWriteFailed instead.
const std::string kOutputFailed = "写出文件失败！请检查输出文件的位置是否可写。";

// Wraps a std::errc as a system error code, so the expected texts can show each code's wording
// after the path. For example, permission_denied on /in/2.ts becomes "读取失败：没有访问权限" in the left-out
// line.
FileError systemError(FileOperation operation, const std::string& path, std::errc code) {
  return {operation, path, std::make_error_code(code)};
}

// Only Joined and Partial expect OkCancel, which asks whether to open the output folder. Every
// other outcome expects Ok. Cancelled expects no message at all.
TEST(ResultMessage, EachOutcomeInTheWindowsWordsWithWhatHappened) {
  const LeftOutFile notAStream{"9.ts", {FileOperation::ReadSource, "/in/9.ts",
                                        SourceProblem::NoSyncBytes}};
  const LeftOutFile unreadable{
      "2.ts", systemError(FileOperation::OpenSource, "/in/2.ts", std::errc::permission_denied)};
  const FlawedSource htmlJoined{"9.ts", "/in/9.ts", "no sync byte", true, 0};
  const FlawedSource playlistJoined{"list.m3u8", "/in/list.m3u8", "no sync byte", true, 0};
  // The two cut-packet sources differ only in the last number. With 0 the text says the packet was
  // joined as it is. With 100 it says the incomplete packet was removed.
  const FlawedSource cutJoined{"3.ts", "/in/3.ts", "partial packet", false, 0};
  const FlawedSource cutDropped{"3.ts", "/in/3.ts", "partial packet", false, 100};
  // steps is passed as resultMessage's second argument. A text of nullopt means no message box is
  // expected.
  const struct {
    const char* what;
    Outcome outcome;
    std::string folderPath;
    std::optional<FileError> failure;
    std::vector<LeftOutFile> leftOut;
    std::vector<FlawedSource> flawed;
    std::optional<StepsBack> steps;
    std::optional<std::string> text;
    MessageButtons buttons;
  } kCases[] = {
      {"no folder text", Outcome::BadFolderPath, "", {}, {}, {}, {},
       kBadFolderPath + "\n\n没有填写目录。", MessageButtons::Ok},
      {"a relative folder", Outcome::BadFolderPath, "videos/segments", {}, {}, {}, {},
       kBadFolderPath +
           "\n\n“videos/segments”不是完整路径：请填写从根目录（或盘符）开始的目录路径，"
           "不接受相对路径。",
       MessageButtons::Ok},
      {"root", Outcome::DriveRoot, "/", {}, {}, {}, {},
       "您选择了磁盘根目录！程序不能处理如此多的文件，请重新选择。", MessageButtons::Ok},
      {"no such folder", Outcome::FolderUnreadable, "/in",
       systemError(FileOperation::ListFolder, "/in", std::errc::no_such_file_or_directory), {}, {},
       {}, kBadFolderPath + "\n\n/in：文件或目录不存在", MessageButtons::Ok},
      {"a file for a folder", Outcome::FolderUnreadable, "/in/1.ts",
       systemError(FileOperation::ListFolder, "/in/1.ts", std::errc::not_a_directory), {}, {}, {},
       kBadFolderPath + "\n\n/in/1.ts：不是目录", MessageButtons::Ok},
      {"nothing to join", Outcome::NothingToJoin, "/in", {}, {}, {}, {},
       kBadFolderPath + "\n\n/in：没有可合并的文件。", MessageButtons::Ok},
      {"cancelled", Outcome::Cancelled, "/in", {}, {}, {}, {}, std::nullopt, MessageButtons::Ok},
      {"stopped (the progress dialog cancelled)", Outcome::Stopped, "/in", {}, {}, {}, {},
       "合并已取消，没有写出任何文件。", MessageButtons::Ok},
      {"only empty files", Outcome::Failed, "/in", {}, {}, {}, {},
       kWriteFailed + "\n\n所有文件都是空的，没有可写出的内容。", MessageButtons::Ok},
      {"every file left out", Outcome::Failed, "/in", {}, {notAStream}, {}, {},
       kWriteFailed + "\n\n1 个文件未合并：\n9.ts（不是 TS 文件）", MessageButtons::Ok},
      // The output is named with its reason; the source folder is not blamed.
      {"read-only output folder", Outcome::Failed, "/in",
       systemError(FileOperation::CreateOutput, "/out/all.ts", std::errc::read_only_file_system),
       {}, {}, {}, kOutputFailed + "\n\n/out/all.ts：只读文件系统", MessageButtons::Ok},
      {"disk full, a file left out", Outcome::Failed, "/in",
       systemError(FileOperation::WriteOutput, "/out/all.ts", std::errc::no_space_on_device),
       {unreadable}, {}, {},
       kOutputFailed +
           "\n\n/out/all.ts：磁盘空间不足\n\n1 个文件未合并：\n2.ts（读取失败：没有访问权限）",
       MessageButtons::Ok},
      {"name taken meanwhile", Outcome::OutputExists, "/in",
       systemError(FileOperation::PublishOutput, "/out/all.ts", std::errc::file_exists), {}, {},
       {}, kOutputFailed + "\n\n/out/all.ts：文件已存在", MessageButtons::Ok},
      {"joined", Outcome::Joined, "/in", {}, {}, {}, {}, kSucceeded, MessageButtons::OkCancel},
      {"joined with files that are not transport streams", Outcome::Joined, "/in", {}, {},
       {htmlJoined, playlistJoined}, {},
       kSucceeded + "\n注意：2 个文件不是 TS 文件，已按原样合并：9.ts、list.m3u8",
       MessageButtons::OkCancel},
      {"a cut packet joined as it is", Outcome::Joined, "/in", {}, {}, {cutJoined}, {},
       kSucceeded + "\n注意：1 个文件末尾的 TS 包不完整，已按原样合并：3.ts",
       MessageButtons::OkCancel},
      {"a cut packet dropped, a file left out", Outcome::Partial, "/in", {}, {notAStream},
       {cutDropped}, {},
       kSucceeded +
           "\n注意：1 个文件末尾不完整的 TS 包已去掉：3.ts\n\n1 个文件未合并：\n9.ts（不是 TS 文件）",
       MessageButtons::OkCancel},
      {"partial", Outcome::Partial, "/in", {}, {unreadable, notAStream}, {}, {},
       kSucceeded + "\n\n2 个文件未合并：\n2.ts（读取失败：没有访问权限）\n9.ts（不是 TS 文件）",
       MessageButtons::OkCancel},
      {"a correction that broke the timeline", Outcome::Joined, "/in", {}, {}, {htmlJoined},
       StepsBack{159, 11},
       kSucceeded + "\n注意：1 个文件不是 TS 文件，已按原样合并：9.ts" +
           "\n注意：纠正后的文件时间轴倒退了 159 次（直接合并为 11 次）。"
           "建议改为勾选“为所有音视频流生成连续时间轴”后重新合并。",
       MessageButtons::OkCancel},
      {"a correction that did no harm", Outcome::Joined, "/in", {}, {}, {}, StepsBack{11, 11},
       kSucceeded, MessageButtons::OkCancel},
  };
  // outputPath is the same for every case, so the output failures' paths and the text after the
  // output heading both read /out/all.ts.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MergeResult result;
    result.outcome = c.outcome;
    result.folderPath = c.folderPath;
    result.outputPath = "/out/all.ts";
    result.failure = c.failure;
    result.leftOut = c.leftOut;
    result.flawed = c.flawed;
    // ASSERT stops a case whose presence of a message is wrong before the text is read. A
    // Cancelled case then skips the text checks.
    const std::optional<ResultMessage> message = resultMessage(result, c.steps);
    ASSERT_EQ(message.has_value(), c.text.has_value());
    if (!message) continue;
    EXPECT_EQ(message->text, *c.text);
    EXPECT_EQ(message->buttons, c.buttons);
  }
}

// There are 30 left-out files and 25 flawed ones, so each list shows its first 20 names and then
// the rest as a count: 30 − 20 = 10 and 25 − 20 = 5.
TEST(ResultMessage, LongListsOfNamesAreCut) {
  MergeResult result;
  result.outcome = Outcome::Partial;
  for (int i = 1; i <= 30; ++i) {
    const std::string name = std::to_string(i) + ".ts";
    result.leftOut.push_back(
        {name, systemError(FileOperation::OpenSource, "/in/" + name,
                           std::errc::no_such_file_or_directory)});
  }
  for (int i = 1; i <= 25; ++i) {
    result.flawed.push_back({std::to_string(i) + ".txt", "", "", true, 0});
  }
  // No steps argument is given. The result is dereferenced directly, since the first test shows
  // Partial always yields a message.
  const std::string text = resultMessage(result)->text;
  // One line for the files joined as they are: 20 names, and how many more.
  EXPECT_NE(text.find("注意：25 个文件不是 TS 文件，已按原样合并：1.txt、2.txt"),
            std::string::npos);
  // The flawed names share one line joined by "、", and the count of the rest follows the twentieth
  // name on that same line.
  EXPECT_NE(text.find("、20.txt……另有 5 个\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("21.txt"), std::string::npos);
  // One line each for the first 20 files left out, then how many more.
  EXPECT_NE(text.find("\n\n30 个文件未合并：\n1.ts（读取失败：文件或目录不存在）\n"),
            std::string::npos);
  // Left-out files take one line each, so the count of the rest comes on its own line after the
  // twentieth file.
  EXPECT_NE(text.find("\n20.ts（读取失败：文件或目录不存在）\n……另有 10 个"), std::string::npos)
      << text;
  // 21.ts is absent, which shows the cut stops at 20. "21.ts" also cannot occur inside any name
  // that is shown.
  EXPECT_EQ(text.find("21.ts"), std::string::npos);
}

}  // namespace
}  // namespace tsmerge

namespace tsmerge {
namespace {

// A folder an HLS download left: which playlist was followed and what it left out or lacks,
// the playlists to choose from, a playlist refused, a segment that did not decrypt.
TEST(ResultMessage, WhatThePlaylistDidInTheWindowsWords) {
  // Each case sets only playlist and failure. The texts show which report parts each outcome uses:
  // the files left aside and the missing segments after a followed playlist, every playlist name
  // when a choice is needed, and the playlist line, segment and key when refused.
  const struct {
    const char* what;
    Outcome outcome;
    PlaylistReport playlist;
    std::optional<FileError> failure;
    std::string text;
  } kCases[] = {
      {"followed, files left aside and segments missing",
       Outcome::Partial,
       {"index.m3u8", 10, {"enc.key", "cover.jpg"}, {"seg-4.ts", "seg-5.ts"}, {}, {}, {}},
       {},
       "操作成功完成！是否打开输出目录。\n已按播放列表 index.m3u8 合并 10 个分段。\n"
       "播放列表之外的 2 个文件未合并：enc.key、cover.jpg\n"
       "注意：目录中缺少播放列表中的 2 个分段：seg-4.ts、seg-5.ts"},
      {"followed, nothing else there",
       Outcome::Joined,
       {"index.m3u8", 3, {}, {}, {}, {}, {}},
       {},
       "操作成功完成！是否打开输出目录。\n已按播放列表 index.m3u8 合并 3 个分段。"},
      {"several playlists",
       Outcome::PlaylistChoiceNeeded,
       {{}, 0, {}, {}, {}, {"hi.m3u8", "lo.m3u8"},
        PlaylistFailure{PlaylistFault::Several, {}, 0, {}, {}, {}, {}}},
       {},
       "目录中有多个播放列表，无法确定按哪一个合并，没有写出任何文件。请把要合并的播放列表和它的"
       "分段放到单独的目录中。播放列表：\n\nhi.m3u8、lo.m3u8"},
      {"a key missing",
       Outcome::PlaylistRefused,
       {{}, 0, {}, {}, {}, {},
        PlaylistFailure{PlaylistFault::KeyMissing, "index.m3u8", 4, "s1.ts", "enc.key", {}, {}}},
       {},
       "无法按播放列表合并，没有写出任何文件。\n\n播放列表 index.m3u8 第 4 行：目录中没有密钥文件 "
       "enc.key（分段 s1.ts）"},
      {"a segment that did not decrypt",
       Outcome::Failed,
       {"index.m3u8", 3, {}, {}, {}, {}, {}},
       FileError{FileOperation::ReadSource, "/in/s2.ts", SourceProblem::BadPadding},
       "加密的分段无法解密，没有写出任何文件。\n\n/in/s2.ts：无法解密：解密后的填充不对（密钥或 IV "
       "错误？）"},
  };
  // Buttons are not checked here, and every case expects a message.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MergeResult result;
    result.outcome = c.outcome;
    result.folderPath = "/in";
    result.outputPath = "/out/all.ts";
    result.playlist = c.playlist;
    result.failure = c.failure;
    const std::optional<ResultMessage> message = resultMessage(result);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, c.text);
  }
}

}  // namespace
}  // namespace tsmerge
