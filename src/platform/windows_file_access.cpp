// The Windows side of platform/platform.h: the wide-character calls, so that paths are UTF-8
// inside the program and UTF-16 towards the system and every name opens whatever the code page.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tsmerge {
namespace {

using windows::extendedPath;

// The system's error codes (GetLastError), worded by windows::errorText. Each code a user meets
// often stands for the portable condition of the same meaning, so that the hosts word it as they
// word it on POSIX.
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    return windows::errorText(static_cast<unsigned long>(code));
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<unsigned long>(code)) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_WRITE_PROTECT:
        return std::errc::read_only_file_system;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_TOO_MANY_OPEN_FILES:
        return std::errc::too_many_files_open;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_CRC:
      case ERROR_READ_FAULT:
      case ERROR_WRITE_FAULT:
      case ERROR_GEN_FAILURE:
        return std::errc::io_error;
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return {static_cast<int>(SourceProblem::NameNotAllowed), sourceProblemCategory()};
      default:
        return {code, *this};
    }
  }
};

FileError systemError(FileOperation operation, const std::string& path, unsigned long code) {
  static const WindowsErrorCategory category;
  return {operation, path, std::error_code(static_cast<int>(code), category)};
}

// Owns one file handle; move-only, closing twice is harmless.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool close() {
    if (!valid()) return true;
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

struct OpenedHandle {
  Handle handle;
  FileIdentity identity;
  std::uint64_t size = 0;
  std::optional<FileError> error;
};

// Opens a file on a disk, and nothing else: a device (such as a name the system reserves, or a
// pipe) is refused. A file's identity is its volume serial number and file index.
OpenedHandle openDiskFile(FileOperation operation, const std::string& path, DWORD access,
                          DWORD sharing, DWORD creation, DWORD flags) {
  Handle handle(::CreateFileW(extendedPath(path).c_str(), access, sharing, nullptr, creation,
                              flags, nullptr));
  if (!handle.valid()) return {Handle(), {}, 0, systemError(operation, path, ::GetLastError())};
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return {Handle(), {}, 0, FileError{operation, path, SourceProblem::NotRegularFile}};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return {Handle(), {}, 0, systemError(operation, path, ::GetLastError())};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return {Handle(), {}, 0, FileError{operation, path, SourceProblem::NotRegularFile}};
  }
  const FileIdentity identity{
      info.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {std::move(handle), identity, size, std::nullopt};
}

class WindowsSourceFile final : public SourceFile {
 public:
  WindowsSourceFile(Handle handle, FileIdentity identity, std::uint64_t size, std::string path)
      : handle_(std::move(handle)), identity_(identity), size_(size), path_(std::move(path)) {}
  FileIdentity identity() const override { return identity_; }
  std::uint64_t sizeAtOpen() const override { return size_; }
  ReadResult read(std::span<std::uint8_t> buffer) override {
    // One ReadFile reads at most 4 GiB - 1 bytes.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 0x7FFFF000));
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
      return {0, systemError(FileOperation::ReadSource, path_, ::GetLastError())};
    }
    return {got, {}};
  }

 private:
  Handle handle_;
  FileIdentity identity_;
  std::uint64_t size_;
  std::string path_;
};

// The folder is named by its listing pattern ("D:\clips\*.*"); sources open by their full path.
class WindowsSourceFolder final : public SourceFolder {
 public:
  WindowsSourceFolder(std::string pattern, bool root) : pattern_(std::move(pattern)), root_(root) {}
  bool isRoot() const override { return root_; }
  FileResult<std::vector<std::string>> list() override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW(extendedPath(pattern_).c_str(), FindExInfoBasic,
                                             &entry, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return names;  // nothing matched
      return systemError(FileOperation::ListFolder, pattern_, error);
    }
    do {
      // Sub-folders (and links to folders) are not entered, nor listed.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      names.push_back(windows::narrow(entry.cFileName, ::wcslen(entry.cFileName)));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
  }
  FileResult<std::unique_ptr<SourceFile>> openSource(const std::string&,
                                                     const std::string& path) override {
    // Read only, and letting other programs go on reading, writing, renaming or deleting it.
    OpenedHandle opened = openDiskFile(FileOperation::OpenSource, path, GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (opened.error) return std::move(*opened.error);
    return std::unique_ptr<SourceFile>(std::make_unique<WindowsSourceFile>(
        std::move(opened.handle), opened.identity, opened.size, path));
  }

 private:
  std::string pattern_;
  bool root_;
};

// A file's identity: its volume serial number and file index.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The output, written under a hidden name of its own in the output's folder and given the
// output's name only by publish(); one destroyed unpublished is deleted, so that the output's name
// holds the complete join or what it held before.
class WindowsOutputFile final : public OutputFile {
 public:
  WindowsOutputFile(Handle handle, FileIdentity identity, std::wstring temporary, std::string path,
                    bool replaceExisting)
      : handle_(std::move(handle)),
        identity_(identity),
        temporary_(std::move(temporary)),
        path_(std::move(path)),
        replaceExisting_(replaceExisting) {}
  ~WindowsOutputFile() override {
    if (published_) return;
    handle_.close();
    ::DeleteFileW(temporary_.c_str());
  }
  FileIdentity identity() const override { return identity_; }
  std::optional<FileError> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7FFFF000));
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), data.data(), wanted, &written, nullptr)) {
        return systemError(FileOperation::WriteOutput, path_, ::GetLastError());
      }
      if (written == 0) return systemError(FileOperation::WriteOutput, path_, ERROR_DISK_FULL);
      data = data.subspan(written);
    }
    return std::nullopt;
  }
  std::optional<FileError> truncate(std::uint64_t size) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handle_.get())) {
      return systemError(FileOperation::WriteOutput, path_, ::GetLastError());
    }
    return std::nullopt;
  }
  std::optional<FileError> publish() override {
    if (published_ || !handle_.valid()) return std::nullopt;
    // Data the system still holds is written now, so that a late failure is reported.
    if (!::FlushFileBuffers(handle_.get())) {
      return systemError(FileOperation::WriteOutput, path_, ::GetLastError());
    }
    // Once named the join is a plain file: the hidden attribute goes.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic);
    if (!handle_.close()) return systemError(FileOperation::WriteOutput, path_, ::GetLastError());
    // Without replacing, a name taken meanwhile makes the rename fail and stays as it is; with
    // it, the old file is replaced in one step (a link there is replaced, not followed).
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(temporary_.c_str(), extendedPath(path_).c_str(), flags)) {
      return systemError(FileOperation::PublishOutput, path_, ::GetLastError());
    }
    published_ = true;
    return std::nullopt;
  }

 private:
  Handle handle_;
  FileIdentity identity_;
  std::wstring temporary_;
  std::string path_;
  bool replaceExisting_;
  bool published_ = false;
};

// A name for the temporary output that no file in its folder has yet, most likely: ".tsmerge-"
// and 16 hex digits mixed from the clock, the process and a count.
std::wstring temporaryName(unsigned attempt) {
  static std::uint64_t made = 0;
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^
                       (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
                       (++made << 20) ^ attempt;
  seed *= 0x9E3779B97F4A7C15ull;  // spreads the bits over all 16 digits
  wchar_t digits[17];
  for (int i = 15; i >= 0; --i) {
    digits[i] = L"0123456789abcdef"[seed & 0xF];
    seed >>= 4;
  }
  digits[16] = L'\0';
  return std::wstring(L".tsmerge-") + digits + L".tmp";
}

}  // namespace

FileResult<std::unique_ptr<SourceFolder>> PlatformFileAccess::openFolder(
    const std::string& pattern) {
  // The folder is the pattern without its final "*.*".
  const std::string folder = pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "*.*") == 0
                                 ? pattern.substr(0, pattern.size() - 3)
                                 : pattern;
  // Without a final separator (but for a drive's root), so that a file is told as no folder.
  std::wstring path = extendedPath(folder);
  while (path.size() > 7 && path.back() == L'\\') path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return systemError(FileOperation::ListFolder, folder, ::GetLastError());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return systemError(FileOperation::ListFolder, folder, ERROR_DIRECTORY);
  }
  // The extended path has "." and ".." resolved: a drive's root is "\\?\D:" and at most a "\".
  std::wstring resolved = path;
  while (!resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
  const bool root = resolved.size() == 6 && resolved.rfind(L"\\\\?\\", 0) == 0 && resolved[5] == L':';
  return std::unique_ptr<SourceFolder>(std::make_unique<WindowsSourceFolder>(pattern, root));
}

FileResult<std::unique_ptr<OutputFile>> PlatformFileAccess::createOutput(const std::string& path,
                                                                         bool replaceExisting) {
  const std::wstring target = extendedPath(path);
  const std::size_t lastSeparator = target.find_last_of(L'\\');
  if (lastSeparator == std::wstring::npos || lastSeparator + 1 == target.size()) {
    return systemError(FileOperation::CreateOutput, path, ERROR_PATH_NOT_FOUND);
  }
  // Behind "\\?\" the system would make a file of a name that no other program can open (CON,
  // NUL.ts, a final dot), and report "bad?.ts" as not found: such names are refused as names.
  const std::wstring wide = windows::widen(path);
  if (!windows::isAllowedName(wide.substr(wide.find_last_of(L"\\/") + 1))) {
    return FileError{FileOperation::CreateOutput, path, SourceProblem::NameNotAllowed};
  }

  // What is at the output's name now (the name itself, a link there not followed): without
  // replacing, its existence ends the merge before anything is written; with it, its identity is
  // the output's, so that a source that is this very file is not read into its replacement.
  std::optional<FileIdentity> replaced;
  {
    Handle existing(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    if (existing.valid()) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(existing.get(), &info)) {
        return systemError(FileOperation::CreateOutput, path, ::GetLastError());
      }
      // A folder is never replaced, so --force is no cure for it: say what it is.
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FileError{FileOperation::CreateOutput, path,
                         std::make_error_code(std::errc::is_a_directory)};
      }
      if (!replaceExisting) return systemError(FileOperation::CreateOutput, path, ERROR_FILE_EXISTS);
      replaced = identityOf(info);
    }
  }

  // Created hidden under a name of its own, exclusively: a name taken by chance is passed over.
  const std::wstring folder = target.substr(0, lastSeparator + 1);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring temporary = folder + temporaryName(attempt);
    Handle handle(::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!handle.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return systemError(FileOperation::CreateOutput, path, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      const DWORD error = ::GetLastError();
      handle.close();
      ::DeleteFileW(temporary.c_str());
      return systemError(FileOperation::CreateOutput, path, error);
    }
    return std::unique_ptr<OutputFile>(std::make_unique<WindowsOutputFile>(
        std::move(handle), replaced.value_or(identityOf(info)), std::move(temporary), path,
        replaceExisting));
  }
  return systemError(FileOperation::CreateOutput, path, ERROR_FILE_EXISTS);
}

const PathRules& platformPathRules() { return windowsPathRules(); }

}  // namespace tsmerge
