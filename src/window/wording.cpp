#include "window/wording.h"

#include <cstdio>
#include <iterator>
#include <system_error>

namespace tsmerge {
namespace {

// The system's errors a user meets most, in the words the window uses.
struct SystemReason {
  std::errc condition;
  const char* words;
};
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
};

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
  }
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
  if (const char* words = ownWords(error)) return words;
  const std::error_condition condition = error.code.default_error_condition();
  for (const SystemReason& reason : kSystemReasons) {
    if (condition == reason.condition) return reason.words;
  }
  return error.code.message();
}

std::string chineseLeftOutReason(const FileError& error) {
  const bool readFailed = ownWords(error) == nullptr ||
                          error.code == SourceProblem::ChangedWhileReading;
  return readFailed ? "读取失败：" + chineseReason(error) : chineseReason(error);
}

std::string humanBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string withArguments(std::string_view text, std::initializer_list<std::string> arguments) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t number =
        i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '0') : 0;
    if (text[i] == '%' && number >= 1 && number <= arguments.size()) {
      result += *(arguments.begin() + (number - 1));
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace tsmerge
