/*
 * Reads sources for the join. FileReader fills buffers up to the size its file had at open and, at
 * the end, compares the file's version with the one taken at open. DecryptingReader wraps another
 * reader: it reads ciphertext into the room its SegmentDecryptor gives and returns the plaintext
 * at the buffer's front. It maps each cipher problem to a source problem.
 */
#include "merge/source_reader.h"

#include <algorithm>

namespace tsmerge {

ReadResult FileReader::read(std::span<std::uint8_t> buffer) {
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
  ReadResult piece;
  // Short reads are repeated until the wanted bytes arrive; a read of 0 bytes before then means
  // the file shrank.
  while (piece.bytes < wanted) {
    ReadResult chunk = file_.read(buffer.subspan(piece.bytes, wanted - piece.bytes));
    if (!chunk.ok()) {
      chunk.error->path = path_;
      return chunk;
    }
    if (chunk.bytes == 0) {
      return {0, FileError{FileOperation::ReadSource, path_, SourceProblem::ChangedWhileReading}};
    }
    piece.bytes += chunk.bytes;
  }
  remaining_ -= piece.bytes;
  if (remaining_ == 0) {
    // The bytes read are the file as it was at its open only if nothing touched it meanwhile.
    FileResult<FileVersion> now = file_.currentVersion();
    if (!now.ok()) {
      now.error->path = path_;
      return {0, std::move(now.error)};
    }
    if (now.value != file_.versionAtOpen()) {
      return {0, FileError{FileOperation::ReadSource, path_, SourceProblem::ChangedWhileReading}};
    }
  }
  return piece;
}

namespace {

SourceProblem problemOf(CipherProblem problem) {
  switch (problem) {
    case CipherProblem::Empty:
      return SourceProblem::CiphertextEmpty;
    case CipherProblem::NotWholeBlocks:
      return SourceProblem::CiphertextCut;
    case CipherProblem::BadPadding:
      return SourceProblem::BadPadding;
    case CipherProblem::LibraryFailed:
    case CipherProblem::NoRoom:
      break;
  }
  // LibraryFailed, NoRoom and any other value become the general decryption failure.
  return SourceProblem::DecryptionFailed;
}

}  // namespace

ReadResult DecryptingReader::read(std::span<std::uint8_t> buffer) {
  const std::span<std::uint8_t> room = decryptor_.nextRoom(buffer);
  ReadResult piece = inner_.read(room);
  if (!piece.ok()) return piece;
  // The inner reader knows it is at its end right after the read that got there, so finish() runs
  // on that piece, with 0 bytes for an empty file.
  const bool last = inner_.atEnd();
  const CipherResult plain =
      last ? decryptor_.finish(buffer, piece.bytes) : decryptor_.update(buffer, piece.bytes);
  if (!plain.ok()) {
    return {0, FileError{FileOperation::ReadSource, path_, problemOf(*plain.problem)}};
  }
  finished_ = last;
  plaintextBytes_ += plain.plaintext.size();
  return {plain.plaintext.size(), std::nullopt};
}

}  // namespace tsmerge
