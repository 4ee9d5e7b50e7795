/*
 * Checks the texts the window builds from errors and sizes. chineseReason gives a Chinese reason
 * for a file error, matching known system conditions and the program's own SourceProblem codes,
 * and otherwise returns the error's own message. chineseLeftOutReason says why a source was left
 * out, while humanBytes and withArguments format sizes and fill numbered placeholders.
 */
#include "window/wording.h"

#include <gtest/gtest.h>

namespace tsmerge {
namespace {

// operation_not_permitted gets the same words as permission_denied; connection_refused has no
// wording of its own, so the system's message comes back.
TEST(Wording, SystemReasonsInChineseAndTheSystemsWordsForTheRest) {
  const struct {
    std::error_code code;
    std::string reason;
  } kCases[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory), "文件或目录不存在"},
      {std::make_error_code(std::errc::permission_denied), "没有访问权限"},
      {std::make_error_code(std::errc::operation_not_permitted), "没有访问权限"},
      {std::make_error_code(std::errc::no_space_on_device), "磁盘空间不足"},
      {std::make_error_code(std::errc::read_only_file_system), "只读文件系统"},
      {std::make_error_code(std::errc::is_a_directory), "这是一个目录"},
      {std::make_error_code(std::errc::not_a_directory), "不是目录"},
      {std::make_error_code(std::errc::filename_too_long), "路径太长"},
      {std::make_error_code(std::errc::file_exists), "文件已存在"},
      {std::make_error_code(std::errc::device_or_resource_busy), "文件正被其他程序使用"},
      {std::make_error_code(std::errc::io_error), "磁盘读写出错"},
      {SourceProblem::NameNotAllowed, "Windows 不允许这个文件名"},
      {SourceProblem::NotRegularFile, "不是普通文件"},
      {SourceProblem::NoSyncBytes, "不是 TS 文件"},
      {SourceProblem::EmptyStream, "不是 TS 文件（空文件）"},
      {SourceProblem::ShorterThanAPacket, "不是 TS 文件（不足一个 188 字节的包）"},
      // Nothing of our own: the system's words.
      {std::make_error_code(std::errc::connection_refused),
       std::make_error_code(std::errc::connection_refused).message()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code.message());
    // The operation and path are the same in every case, so only the code decides the words.
    EXPECT_EQ(chineseReason({FileOperation::CreateOutput, "/out/all.ts", c.code}), c.reason);
  }
}

// A category that stands for the portable conditions, as a platform's (Windows') does.
class PlatformCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform"; }
  std::string message(int) const override { return "the platform's words"; }
  // Codes 19 and 123 are mapped to a portable condition and to one of the program's own, and the
  // rest stay in this category, so the wording must compare by condition rather than by raw value.
  std::error_condition default_error_condition(int code) const noexcept override {
    if (code == 19) return std::errc::read_only_file_system;
    if (code == 123) {
      return {static_cast<int>(SourceProblem::NameNotAllowed), sourceProblemCategory()};
    }
    return {code, *this};
  }
};

TEST(Wording, APlatformsCodesAreWordedByWhatTheyStandFor) {
  static const PlatformCategory category;
  const auto reason = [](int code) {
    return chineseReason({FileOperation::CreateOutput, "D:\\out.ts", {code, category}});
  };
  EXPECT_EQ(reason(19), "只读文件系统");
  EXPECT_EQ(reason(123), "Windows 不允许这个文件名");
  // 9999 maps to nothing known and falls back to this category's message.
  EXPECT_EQ(reason(9999), "the platform's words");
}

// A failure to open or read is prefixed with the read-failed words. A source that was read but is
// not a stream, is not a regular file, or is the output itself gets its reason alone.
TEST(Wording, ALeftOutFileSaysWhetherItWasUnreadableOrNotAStream) {
  const struct {
    FileOperation operation;
    std::error_code code;
    const char* reason;
  } kCases[] = {
      {FileOperation::OpenSource, std::make_error_code(std::errc::permission_denied),
       "读取失败：没有访问权限"},
      {FileOperation::ReadSource, std::make_error_code(std::errc::io_error),
       "读取失败：磁盘读写出错"},
      {FileOperation::ReadSource, SourceProblem::ChangedWhileReading,
       "读取失败：读取时文件被改动了"},
      {FileOperation::ReadSource, SourceProblem::NoSyncBytes, "不是 TS 文件"},
      {FileOperation::OpenSource, SourceProblem::NotRegularFile, "不是普通文件"},
      {FileOperation::OpenSource, SourceProblem::ReplacedByOutput, "它正是输出要替换的文件"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(chineseLeftOutReason({c.operation, "/in/1.ts", c.code}), c.reason);
  }
}

TEST(Wording, SizesAndArguments) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } kSizes[] = {
      {0, "0 B"},      {1023, "1023 B"},           {1024, "1.0 KiB"},
      {1536, "1.5 KiB"}, {5u << 20, "5.0 MiB"}, {std::uint64_t{3} << 40, "3.0 TiB"},
  };
  // Below 1024 the count stays whole; from there on it takes one decimal in the largest fitting
  // binary unit, so 1536 is 1.5 KiB and 5 << 20 is 5.0 MiB.
  for (const auto& c : kSizes) EXPECT_EQ(humanBytes(c.bytes), c.text);
  // %1 is replaced each time it occurs; %3 has no argument and stays; a lone % at the end is kept.
  EXPECT_EQ(withArguments("%1 / %2，%1%3", {"a", "b"}), "a / b，a%3");
  EXPECT_EQ(withArguments("100%", {"a"}), "100%");
}

}  // namespace
}  // namespace tsmerge
