#include "merge/source_reader.h"

#include <algorithm>

namespace tsmerge {

ReadResult FileReader::read(std::span<std::uint8_t> buffer) {
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
  ReadResult piece;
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
  return piece;
}

}  // namespace tsmerge
