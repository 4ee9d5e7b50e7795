/*
 * Turns the program's file errors, playlist faults, byte counts and templated texts into the
 * Chinese words the window shows. chineseReason checks in a fixed order: first the program's own
 * problem category through ownWords and problemWords, then a table of common system conditions,
 * and only then the system's message. chineseLeftOutReason and chinesePlaylistFailure build on
 * chineseReason. humanBytes and withArguments stand alone and share no state.
 */
#include "window/wording.h"

#include <cstdio>
#include <iterator>
#include <system_error>

namespace tsmerge {
namespace {

// The system's errors a user meets most, in the words the window uses.
struct SystemReason {
  // Compared against the error's default condition, so a platform-specific code matches whenever
  // its default condition is this generic one.
  std::errc condition;
  const char* words;
};
// Two conditions, permission_denied and operation_not_permitted, share the same words because the
// user can act on them the same way.
constexpr SystemReason kSystemReasons[] = {
    {std::errc::no_such_file_or_directory, "文件或目录不存在"},
    {std::errc::permission_denied, "没有访问权限"},
    {std::errc::operation_not_permitted, "没有访问权限"},
    {std::errc::no_space_on_device, "磁盘空间不足"},
    {std::errc::read_only_file_system, "只读文件系统"},
    {std::errc::is_a_directory, "这是一个目录"},
    {std::errc::not_a_directory, "不是目录"},
    {std::errc::filename_too_long, "路径太长"},
    {std::errc::file_exists, "文件已存在"},
    {std::errc::device_or_resource_busy, "文件正被其他程序使用"},
    {std::errc::io_error, "磁盘读写出错"},
    {std::errc::too_many_files_open, "打开的文件太多"},
    {std::errc::not_enough_memory, "内存不足"},
    {std::errc::file_too_large, "文件太大"},
    {std::errc::broken_pipe, "接收数据的程序已关闭"},
};

// Each named SourceProblem yields a string literal, so the returned pointer never dangles.
const char* problemWords(SourceProblem problem) {
  switch (problem) {
    case SourceProblem::NotRegularFile:
      return "不是普通文件";
    case SourceProblem::ChangedWhileReading:
      return "读取时文件被改动了";
    case SourceProblem::ReplacedByOutput:
      return "它正是输出要替换的文件";
    case SourceProblem::EmptyStream:
      return "不是 TS 文件（空文件）";
    case SourceProblem::ShorterThanAPacket:
      return "不是 TS 文件（不足一个 188 字节的包）";
    case SourceProblem::NoSyncBytes:
      return "不是 TS 文件";
    case SourceProblem::NameNotAllowed:
      return "Windows 不允许这个文件名";
    case SourceProblem::AlreadySent:
      return "已发出的数据无法收回";
    case SourceProblem::CiphertextEmpty:
      return "无法解密：加密的分段是空的";
    case SourceProblem::CiphertextCut:
      return "无法解密：长度不是 16 字节的整数倍（文件不完整？）";
    case SourceProblem::BadPadding:
      return "无法解密：解密后的填充不对（密钥或 IV 错误？）";
    case SourceProblem::DecryptionFailed:
      return "无法解密：系统的 AES-128 解密失败";
  }
  // Reached only for a value with no case, such as a category value cast to SourceProblem.
  // ownWords then returns null, and chineseReason falls through to the system table.
  return nullptr;
}

// The problem the error stands for, when it is one of this program's own (a platform may map a
// system code onto one, as Windows does for a name it refuses).
const char* ownWords(const FileError& error) {
  const std::error_condition condition = error.code.default_error_condition();
  if (condition.category() != sourceProblemCategory()) return nullptr;
  return problemWords(static_cast<SourceProblem>(condition.value()));
}

}  // namespace

std::string chineseReason(const FileError& error) {
  // Own problems are checked first, so a program problem never reaches the system table or the
  // system's message.
  if (const char* words = ownWords(error)) return words;
  const std::error_condition condition = error.code.default_error_condition();
  for (const SystemReason& reason : kSystemReasons) {
    if (condition == reason.condition) return reason.words;
  }
  // The system's own message, in whatever language the system uses; it is the only branch that may
  // not be Chinese.
  return error.code.message();
}

std::string chineseLeftOutReason(const FileError& error) {
  // A system error (no own words) and ChangedWhileReading both happened while reading, so they get
  // the prefix. Other own problems describe the file itself. For example, a missing file gives
  // "读取失败：文件或目录不存在", while an empty stream gives just "不是 TS 文件（空文件）".
  const bool readFailed = ownWords(error) == nullptr ||
                          error.code == SourceProblem::ChangedWhileReading;
  return readFailed ? "读取失败：" + chineseReason(error) : chineseReason(error);
}

std::string chinesePlaylistFailure(const PlaylistFailure& failure) {
  std::string where = "播放列表 " + failure.playlist;
  // A line of 0 means no line is known, so the line part is left out.
  if (failure.line != 0) where += " 第 " + std::to_string(failure.line) + " 行";
  const std::string segment =
      failure.segment.empty() ? "" : "（分段 " + failure.segment + "）";
  // With no error attached, reason is empty, and the Unreadable and KeyUnreadable texts end at
  // their colon.
  const std::string reason = failure.error ? chineseReason(*failure.error) : std::string();
  switch (failure.fault) {
    case PlaylistFault::Unreadable:
      return where + "：读取失败：" + reason;
    case PlaylistFault::TooLarge:
      return where + "：文件太大（" + failure.detail + " 字节），不是播放列表";
    case PlaylistFault::NotAPlaylist:
      return where + "：不是播放列表（不以 #EXTM3U 开头）";
    case PlaylistFault::Unparsable:
      return where + "：无法读取：" + failure.detail;
    // Several concerns the whole folder, so no single playlist is named and where is not used.
    case PlaylistFault::Several:
      return "目录中有多个可用的播放列表";
    case PlaylistFault::Master:
      return where + "：是主播放列表，请选择其中一个子播放列表";
    case PlaylistFault::ByteRange:
      return where + "：#EXT-X-BYTERANGE：分段是文件的一部分，不能合并";
    case PlaylistFault::FragmentedMp4:
      return where + "：分段是 fMP4（#EXT-X-MAP、.m4s），不是 TS 文件，不能合并";
    case PlaylistFault::KeyMethod:
      return where + "：无法解密 " + failure.detail + " 加密" + segment + "，只能解密 AES-128";
    case PlaylistFault::KeyUnresolved:
      return where + "：密钥 URI " + failure.key + " 不指向目录中的文件" + segment;
    case PlaylistFault::KeyMissing:
      return where + "：目录中没有密钥文件 " + failure.key + segment;
    case PlaylistFault::KeyUnreadable:
      return where + "：密钥文件 " + failure.key + " 读取失败" + segment + "：" + reason;
    case PlaylistFault::KeyWrongSize:
      return where + "：密钥文件 " + failure.key + " 长 " + failure.detail + " 字节，不是 16 字节" +
             segment;
    case PlaylistFault::NoSuchGroup:
      // An empty playlist name means there was nothing to group by, so the text names no playlist.
      if (failure.playlist.empty()) return "没有可按的播放列表，也就没有第 " + failure.detail + " 组";
      return where + "：没有第 " + failure.detail + " 组";
  }
  // Reached only for a fault value with no case; it still says which playlist and line.
  return where;
}

std::string humanBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Divides until the value is below 1024 or the largest unit is reached, so anything past 1024
  // TiB stays in TiB. For example, 1153434 bytes gives 1126.4 after one division and 1.1 after
  // two, printed as "1.1 MiB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // Even the largest uint64_t, about 16777216 TiB, prints in well under 32 characters.
  char text[32];
  // Whole bytes print without a decimal ("500 B"); every larger unit gets one decimal place.
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string withArguments(std::string_view text, std::initializer_list<std::string> arguments) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reads the character after the current one as a digit. A non-digit gives a value outside
    // 1..size, because a negative difference becomes huge once cast to size_t, and the check below
    // rejects it. Only %1 to %9 are recognised: "%10" becomes argument 1 followed by "0".
    const std::size_t number =
        i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '0') : 0;
    if (text[i] == '%' && number >= 1 && number <= arguments.size()) {
      result += *(arguments.begin() + (number - 1));
      // Skips the digit just consumed. For example, "%1 of %2" with {"3", "5"} gives "3 of 5",
      // while "%3" with two arguments is copied unchanged.
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace tsmerge
