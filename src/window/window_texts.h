#pragma once

#include <cstddef>

namespace tsmerge::window_texts {

// The window's own texts, byte for byte.
inline constexpr const char* kCaption = "文件合并";
inline constexpr const char* kChooseFolderButton = "添加目录";
inline constexpr const char* kMergeButton = "合并文件";
inline constexpr const char* kCorrectionBox = "纠正分段文件时间轴错误";
inline constexpr const char* kCorrectionHint = "如果合并的ts文件时间轴错误请勾选上面的选择框进行尝试";
inline constexpr const char* kFolderPrompt = "请您选择要打开的目录";
inline constexpr const char* kWindowFailed = "载入启动窗口失败";
inline constexpr const char* kOutOfMemory = "内存不足，程序无法继续运行。";

// The continuous-timeline box 选择框2, broken into two lines that fit the window's width.
inline constexpr const char* kContinuousBox = "为所有音视频流生成\n连续时间轴（推荐）";

// Caption of every message box.
inline constexpr const char* kMessageCaption = "信息：";
// The results of a merge; the command line says them too in a Chinese locale.
inline constexpr const char* kBadFolderPath = "目录路径非法！请检查源文件目录是否正确。";
inline constexpr const char* kDriveRoot =
    "您选择了磁盘根目录！程序不能处理如此多的文件，请重新选择。";
inline constexpr const char* kSucceeded = "操作成功完成！是否打开输出目录。";
inline constexpr const char* kWriteFailed = "写出文件失败！请检查源文件目录是否可读。";
// The save dialog's one filter entry: a description that asks for the extension.
inline constexpr const char* kSaveDialogFilter = "所有文件 请输入[文件名]+[文件类型]";

// Why a folder text is refused or a folder gives nothing, after kBadFolderPath.
inline constexpr const char* kNoFolderText = "没有填写目录。";
inline constexpr const char* kNotAFullPath =
    "不是完整路径：请填写从根目录（或盘符）开始的目录路径，不接受相对路径。";  // after the text
inline constexpr const char* kNothingToJoin = "没有可合并的文件。";  // after the folder
// The output could not be written: the output, not the source folder, is to be looked at.
inline constexpr const char* kOutputFailed = "写出文件失败！请检查输出文件的位置是否可写。";
// Nothing came of the sources to write; the left-out list, when there is one, says why.
inline constexpr const char* kAllSourcesEmpty = "所有文件都是空的，没有可写出的内容。";

// Lines after the success text. %1 is a count; the names follow, separated by kNameSeparator.
inline constexpr const char* kNotStreamsJoined = "注意：%1 个文件不是 TS 文件，已按原样合并：";
inline constexpr const char* kPartialPacketsJoined =
    "注意：%1 个文件末尾的 TS 包不完整，已按原样合并：";
inline constexpr const char* kPartialPacketsDropped = "注意：%1 个文件末尾不完整的 TS 包已去掉：";
inline constexpr const char* kNameSeparator = "、";
// Files left out of the join, each on a line of its own with its reason.
inline constexpr const char* kLeftOut = "%1 个文件未合并：";
// After the most names a message lists: how many more.
inline constexpr const char* kMoreNames = "……另有 %1 个";
inline constexpr std::size_t kNamesInMessage = 20;

// A folder an HLS download left: the playlist followed (%1) and its segments joined (%2); the
// files it does not name, not joined; the segments it names that the folder lacks. Names follow.
inline constexpr const char* kPlaylistFollowed = "已按播放列表 %1 合并 %2 个分段。";
inline constexpr const char* kPlaylistNotJoined = "播放列表之外的 %1 个文件未合并：";
inline constexpr const char* kSegmentsMissing = "注意：目录中缺少播放列表中的 %1 个分段：";
// The playlist cannot be followed: nothing was written; the reason follows.
inline constexpr const char* kPlaylistRefused = "无法按播放列表合并，没有写出任何文件。";
// Several playlists could be followed (their names follow): the window cannot choose.
inline constexpr const char* kSeveralPlaylists =
    "目录中有多个播放列表，无法确定按哪一个合并，没有写出任何文件。"
    "请把要合并的播放列表和它的分段放到单独的目录中。播放列表：";
// An encrypted segment did not decrypt: nothing was written; the segment and reason follow.
inline constexpr const char* kNotDecrypted = "加密的分段无法解密，没有写出任何文件。";

// After the success message's OK, when nothing could open the output's folder.
inline constexpr const char* kOpenFolderFailed = "无法打开输出目录，请自行打开：";

// Progress of a long merge: the dialog's caption; files done, file count, bytes written.
inline constexpr const char* kProgressCaption = "正在合并文件";
inline constexpr const char* kProgressLabel = "正在合并文件：%1 / %2\n已写入 %3";
inline constexpr const char* kProgressCancel = "取消";

// After a merge that was cancelled: nothing was written (an old file of the name stays as it was).
inline constexpr const char* kMergeCancelled = "合并已取消，没有写出任何文件。";

// Added after the success message when the timeline correction of 选择框1 left the output's
// timeline stepping back more often than the plain join would: how often, against how often.
inline constexpr const char* kCorrectionStepsBack =
    "注意：纠正后的文件时间轴倒退了 %1 次（直接合并为 %2 次）。"
    "建议改为勾选“为所有音视频流生成连续时间轴”后重新合并。";

}  // namespace tsmerge::window_texts
