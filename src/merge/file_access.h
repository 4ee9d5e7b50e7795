#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merge/file_error.h"
#include "merge/name_list.h"

namespace tsmerge {

// Identity of a file on its file system, whatever path spells it (device and inode on POSIX).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open file: a move-only handle, closed when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  virtual ~FileHandle() = default;
};

// Result of one read: the bytes read, or why the read failed.
struct ReadResult {
  std::size_t bytes = 0;
  std::optional<FileError> error;
  bool ok() const { return !error.has_value(); }
};

// What tells one state of a file's contents from another: its size and the times of its last
// modification and last change (in the platform's units). A rewrite in place, even to the same
// size, moves the times.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// A source file opened for reading only.
class SourceFile : public FileHandle {
 public:
  virtual FileIdentity identity() const = 0;
  // The file as it was when it was opened; its size is the most the merge reads of it.
  virtual FileVersion versionAtOpen() const = 0;
  std::uint64_t sizeAtOpen() const { return versionAtOpen().size; }
  // The file as it is now, or why that cannot be told.
  virtual FileResult<FileVersion> currentVersion() const = 0;
  // Reads up to buffer.size() bytes at the current position; 0 bytes and no error at the end.
  virtual ReadResult read(std::span<std::uint8_t> buffer) = 0;
};

// The output file, written strictly front to back under no name of its own: it takes the output's
// name only in publish(), and one destroyed unpublished leaves nothing behind, so the file at the
// output's name is either the complete output or what was there before.
class OutputFile : public FileHandle {
 public:
  // The file that publishing would replace (the one at the output's name when the output was
  // created, the name itself not followed), else the output's own.
  virtual FileIdentity identity() const = 0;
  // Writes all of data, or says why it could not.
  virtual std::optional<FileError> write(std::span<const std::uint8_t> data) = 0;
  // Cuts the file back to its first size bytes and writes on from there. An output that cannot
  // take back what it was given (a stream) fails unless size is all it was given.
  virtual std::optional<FileError> truncate(std::uint64_t size) = 0;
  // Has the system write what it still holds of the file to the disk, so that a power cut after
  // publishing cannot leave the output's name on an empty or partial file.
  virtual std::optional<FileError> flushToDisk() = 0;
  // Closes the file and gives it the output's name, replacing a file there only when that was
  // allowed at creation; when it fails nothing is named (a taken name: error->nameTaken()).
  virtual std::optional<FileError> publish() = 0;
};

// What became of a temporary output file of this program found in a folder.
enum class LeftoverFate {
  Removed,  // no run held it: one that died left it, and it is gone now
  InUse,    // a run still holds it (or it went meanwhile): left alone
};

// The open folder a merge lists and reads its sources from: a later rename of the folder, or a
// long path, does not change which files are read.
class SourceFolder : public FileHandle {
 public:
  // Names of every entry that is not a folder, in the file system's order.
  virtual FileResult<NameList> list() = 0;
  // True when the folder is the file system's root, however its path was spelt.
  virtual bool isRoot() const = 0;
  // Opens the listed name for reading only; path (the folder text and the name) names it in
  // errors. Anything but a regular file (FIFO, socket, device, folder) is refused without blocking.
  virtual FileResult<std::unique_ptr<SourceFile>> openSource(const std::string& name,
                                                             const std::string& path) = 0;
  // Removes the listed temporary output file name when no run holds it any more (the writer
  // holds it as long as it lives); path names it in errors.
  virtual FileResult<LeftoverFate> removeLeftover(const std::string& name,
                                                  const std::string& path) = 0;
};

// Everything the merge job needs from the file system. One implementation per platform
// (platform/platform.h), and fakes in the tests that fail on demand.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // Opens the folder the listing pattern names, or says why it cannot.
  virtual FileResult<std::unique_ptr<SourceFolder>> openFolder(const std::string& pattern) = 0;
  // Creates the output for path in path's folder, unnamed until published. Without
  // replaceExisting a file (or link) already at path is never replaced: creation or publishing
  // fails with nameTaken().
  virtual FileResult<std::unique_ptr<OutputFile>> createOutput(const std::string& path,
                                                               bool replaceExisting) = 0;
  // The standard output as the join's output: a stream that cannot take back what it was
  // given, named by nothing, published by its last write.
  virtual FileResult<std::unique_ptr<OutputFile>> openStandardOutput() = 0;
};

}  // namespace tsmerge
