/*
 * Gives SourceProblem codes their own error category and words, borrowing the stream-shape and
 * cipher reasons so each wording lives in one place. fileErrorReason turns any FileError into text
 * through its code's category, whether system or SourceProblem. isDecryptionProblem groups the
 * four cipher failures.
 */
#include "merge/file_error.h"

#include "merge/segment_cipher.h"
#include "ts/stream_shape.h"

namespace tsmerge {
namespace {

class SourceProblemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "source"; }
  std::string message(int code) const override {
    switch (static_cast<SourceProblem>(code)) {
      case SourceProblem::NotRegularFile:
        return "not a regular file";
      case SourceProblem::ChangedWhileReading:
        return "changed while reading";
      case SourceProblem::ReplacedByOutput:
        return "the output replaces it";
      case SourceProblem::EmptyStream:
        return notAStreamReason(StreamStart::Empty);
      case SourceProblem::ShorterThanAPacket:
        return notAStreamReason(StreamStart::TooShort);
      case SourceProblem::NoSyncBytes:
        return notAStreamReason(StreamStart::NoSyncBytes);
      case SourceProblem::NameNotAllowed:
        return "a name Windows does not allow";
      case SourceProblem::AlreadySent:
        return "what was sent cannot be taken back";
      case SourceProblem::CiphertextEmpty:
        return "cannot decrypt: " + cipherProblemReason(CipherProblem::Empty);
      case SourceProblem::CiphertextCut:
        return "cannot decrypt: " + cipherProblemReason(CipherProblem::NotWholeBlocks) +
               " (cut short?)";
      case SourceProblem::BadPadding:
        return "cannot decrypt: " + cipherProblemReason(CipherProblem::BadPadding);
      case SourceProblem::DecryptionFailed:
        return "cannot decrypt: " + cipherProblemReason(CipherProblem::LibraryFailed);
    }
    // An int outside the enum, such as 0, falls through the switch to here.
    return "unknown problem";
  }
};

}  // namespace

const std::error_category& sourceProblemCategory() {
  // One function-local instance, so every code compares against the same category object; its
  // initialization is thread-safe.
  static const SourceProblemCategory category;
  return category;
}

std::string fileErrorReason(const FileError& error) { return error.code.message(); }

bool isDecryptionProblem(std::error_code code) {
  // Each enum operand becomes an error_code through make_error_code, so a code from another
  // category with the same int never matches.
  return code == SourceProblem::CiphertextEmpty || code == SourceProblem::CiphertextCut ||
         code == SourceProblem::BadPadding || code == SourceProblem::DecryptionFailed;
}

}  // namespace tsmerge
