// The Windows side of platform/platform.h: the wide-character calls, so that paths are UTF-8
// inside the program and UTF-16 towards the system and every name opens whatever the code page.
#include <windows.h>

#include "merge/source_list.h"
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
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return std::errc::broken_pipe;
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

// The last open failed because the file's deletion is pending (the system says only "access
// denied"): its NT status tells.
bool deletePending() {
  constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
  using LastStatus = LONG(WINAPI*)();
  static const auto lastStatus = reinterpret_cast<LastStatus>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  return lastStatus != nullptr && lastStatus() == kStatusDeletePending;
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

// The file's size and its last write and change times, or the system's error code.
FileResult<FileVersion> versionOf(HANDLE handle, const std::string& path) {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileSizeEx(handle, &size)) {
    return systemError(FileOperation::ReadSource, path, ::GetLastError());
  }
  return FileVersion{static_cast<std::uint64_t>(size.QuadPart), basic.LastWriteTime.QuadPart,
                     basic.ChangeTime.QuadPart};
}

class WindowsSourceFile final : public SourceFile {
 public:
  WindowsSourceFile(Handle handle, FileIdentity identity, FileVersion version, std::string path)
      : handle_(std::move(handle)), identity_(identity), version_(version), path_(std::move(path)) {}
  FileIdentity identity() const override { return identity_; }
  FileVersion versionAtOpen() const override { return version_; }
  FileResult<FileVersion> currentVersion() const override {
    return versionOf(handle_.get(), path_);
  }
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
  FileVersion version_;
  std::string path_;
};

// The folder is named by its listing pattern ("D:\clips\*.*"); sources open by their full path.
class WindowsSourceFolder final : public SourceFolder {
 public:
  WindowsSourceFolder(std::string pattern, bool root) : pattern_(std::move(pattern)), root_(root) {}
  bool isRoot() const override { return root_; }
  FileResult<NameList> list() override {
    NameList names;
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
      names.add(windows::narrow(entry.cFileName, ::wcslen(entry.cFileName)));
    } while (::FindNextFileW(search, &entry));
    // Only the end of the listing ends it: a folder listed in part (a network drop, a device
    // error) is the folder's failure, never a join of some of its files.
    const DWORD ended = ::GetLastError();
    ::FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) return systemError(FileOperation::ListFolder, pattern_, ended);
    return names;
  }
  FileResult<std::unique_ptr<SourceFile>> openSource(const std::string&,
                                                     const std::string& path) override {
    // Read only, and letting other programs go on reading, writing, renaming or deleting it.
    OpenedHandle opened = openDiskFile(FileOperation::OpenSource, path, GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (opened.error) return std::move(*opened.error);
    FileResult<FileVersion> version = versionOf(opened.handle.get(), path);
    if (!version.ok()) {
      version.error->operation = FileOperation::OpenSource;
      return std::move(*version.error);
    }
    return std::unique_ptr<SourceFile>(std::make_unique<WindowsSourceFile>(
        std::move(opened.handle), opened.identity, version.value, path));
  }

  // A writer keeps its temporary file open, sharing no deletion, for as long as it lives: a file
  // that opens without sharing is nobody's, and is removed. One whose deletion is pending is a
  // live writer's (see createOutput).
  FileResult<LeftoverFate> removeLeftover(const std::string&, const std::string& path) override {
    Handle handle(::CreateFileW(extendedPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND ||
          (error == ERROR_ACCESS_DENIED && deletePending())) {
        return LeftoverFate::InUse;
      }
      return systemError(FileOperation::RemoveTemporary, path, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      return systemError(FileOperation::RemoveTemporary, path, ::GetLastError());
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return FileError{FileOperation::RemoveTemporary, path, SourceProblem::NotRegularFile};
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      return systemError(FileOperation::RemoveTemporary, path, ::GetLastError());
    }
    return LeftoverFate::Removed;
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
// Marks an open file for deletion when its last handle closes (however the process ends), or
// takes the mark off again.
bool setDeletePending(HANDLE handle, bool pending) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = pending ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

class WindowsOutputFile final : public OutputFile {
 public:
  WindowsOutputFile(Handle handle, FileIdentity identity, std::wstring temporary, std::string path,
                    bool replaceExisting, bool deletePending)
      : handle_(std::move(handle)),
        identity_(identity),
        temporary_(std::move(temporary)),
        path_(std::move(path)),
        replaceExisting_(replaceExisting),
        deletePending_(deletePending) {}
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
  std::optional<FileError> flushToDisk() override {
    if (handle_.valid() && !::FlushFileBuffers(handle_.get())) {
      return systemError(FileOperation::WriteOutput, path_, ::GetLastError());
    }
    return std::nullopt;
  }
  std::optional<FileError> publish() override {
    if (published_ || !handle_.valid()) return std::nullopt;
    // Data the system still holds is written now, so that a late failure is reported.
    if (std::optional<FileError> error = flushToDisk()) return error;
    // The file is to stay once its handle closes.
    if (deletePending_) {
      if (!setDeletePending(handle_.get(), false)) {
        return systemError(FileOperation::PublishOutput, path_, ::GetLastError());
      }
      deletePending_ = false;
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
  bool deletePending_;  // the system deletes the file when its handle closes
  bool published_ = false;
};

// The standard output as the join's output: a pipe, a file or a device that another program
// opened. What it is given is gone: it cannot take back, and it has nothing to name.
class StandardOutputStream final : public OutputFile {
 public:
  StandardOutputStream(HANDLE handle, FileIdentity identity, bool diskFile)
      : handle_(handle), identity_(identity), diskFile_(diskFile) {}
  FileIdentity identity() const override { return identity_; }
  std::optional<FileError> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7FFFF000));
      DWORD written = 0;
      if (!::WriteFile(handle_, data.data(), wanted, &written, nullptr)) {
        return systemError(FileOperation::WriteOutput, "-", ::GetLastError());
      }
      if (written == 0) return systemError(FileOperation::WriteOutput, "-", ERROR_DISK_FULL);
      data = data.subspan(written);
      sent_ += written;
    }
    return std::nullopt;
  }
  std::optional<FileError> truncate(std::uint64_t size) override {
    if (size == sent_) return std::nullopt;
    return FileError{FileOperation::WriteOutput, "-", SourceProblem::AlreadySent};
  }
  std::optional<FileError> flushToDisk() override {
    if (diskFile_ && !::FlushFileBuffers(handle_)) {
      return systemError(FileOperation::WriteOutput, "-", ::GetLastError());
    }
    return std::nullopt;
  }
  std::optional<FileError> publish() override { return std::nullopt; }

 private:
  HANDLE handle_;  // the process's own: not closed here
  FileIdentity identity_;
  bool diskFile_;
  std::uint64_t sent_ = 0;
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
  return windows::widen(std::string(kTemporaryOutputPrefix)) + digits + L".tmp";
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
    Handle handle(::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                nullptr));
    if (!handle.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return systemError(FileOperation::CreateOutput, path, error);
    }
    // Deleted by the system when its handle closes, however the process ends (a kill, a crash),
    // until publish takes the mark off. A file system that cannot mark it leaves it to the
    // destructor, and to the next run's removal of leftovers.
    const bool deletePending = setDeletePending(handle.get(), true);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      const DWORD error = ::GetLastError();
      handle.close();
      ::DeleteFileW(temporary.c_str());
      return systemError(FileOperation::CreateOutput, path, error);
    }
    return std::unique_ptr<OutputFile>(std::make_unique<WindowsOutputFile>(
        std::move(handle), replaced.value_or(identityOf(info)), std::move(temporary), path,
        replaceExisting, deletePending));
  }
  return systemError(FileOperation::CreateOutput, path, ERROR_FILE_EXISTS);
}

FileResult<std::unique_ptr<OutputFile>> PlatformFileAccess::openStandardOutput() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return systemError(FileOperation::CreateOutput, "-", ERROR_INVALID_HANDLE);
  }
  FileIdentity identity;
  const bool diskFile = ::GetFileType(handle) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  if (diskFile && ::GetFileInformationByHandle(handle, &info)) identity = identityOf(info);
  return std::unique_ptr<OutputFile>(
      std::make_unique<StandardOutputStream>(handle, identity, diskFile));
}

const PathRules& platformPathRules() { return windowsPathRules(); }

}  // namespace tsmerge
