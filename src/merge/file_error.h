#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tsmerge {

// What the file access was doing when it failed.
enum class FileOperation {
  ListFolder,
  OpenSource,
  ReadSource,
  CreateOutput,
  WriteOutput,
  PublishOutput,
  RemoveTemporary,  // a temporary output file that a run which died left in the folder
};

// What the merge finds wrong with a file that the system did not call an error.
enum class SourceProblem {
  NotRegularFile = 1,   // a folder, FIFO, socket or device
  ChangedWhileReading,  // its size or times at its end differ from those at its open
  ReplacedByOutput,     // it is the very file the output replaces
  // Not a transport stream, where only those are joined (ts/stream_shape.h):
  EmptyStream,          // no byte at all
  ShorterThanAPacket,   // less than one whole packet
  NoSyncBytes,          // byte 0, 188 or 376 is not the sync byte
  // A name the file system does not take for a file: on Windows a device name (CON, NUL.ts), a
  // character such as "?" or a final dot or space.
  NameNotAllowed,
  // Of the output: a stream was to take back bytes it had already sent.
  AlreadySent,
  // An encrypted segment that does not decrypt (merge/segment_cipher.h); the join fails whole.
  CiphertextEmpty,      // not even the padding block
  CiphertextCut,        // not a whole number of blocks: cut short
  BadPadding,           // wrong key or IV, or a file that is not the ciphertext
  DecryptionFailed,     // the system's AES-128 failed
};

// True for the problems of an encrypted segment that does not decrypt.
bool isDecryptionProblem(std::error_code code);

// The category of SourceProblem codes; their words are this program's own.
const std::error_category& sourceProblemCategory();
inline std::error_code make_error_code(SourceProblem problem) {
  return {static_cast<int>(problem), sourceProblemCategory()};
}

}  // namespace tsmerge

template <>
struct std::is_error_code_enum<tsmerge::SourceProblem> : std::true_type {};

namespace tsmerge {

// One failure of the file access: the operation, the path, and the system's code (in the
// platform's category, whose message() is the system's own words) or a SourceProblem.
struct FileError {
  FileOperation operation = FileOperation::OpenSource;
  std::string path;
  std::error_code code;
  // The output's name exists and was not to be replaced.
  bool nameTaken() const {
    return (operation == FileOperation::CreateOutput || operation == FileOperation::PublishOutput) &&
           code == std::errc::file_exists;
  }
};

// The reason of an error in words ("No such file or directory", "changed while reading"): the one
// place an error is turned into text; each host puts the operation and path around it in its
// own language.
std::string fileErrorReason(const FileError& error);

// A value, or why it could not be had.
template <class T>
struct FileResult {
  FileResult(T v) : value(std::move(v)) {}
  FileResult(FileError e) : error(std::move(e)) {}
  bool ok() const { return !error.has_value(); }
  T value{};
  std::optional<FileError> error;
};

}  // namespace tsmerge
