#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "merge/file_access.h"

namespace tsmerge {

// The second stage of a merge's road: one source's bytes, piece by piece, as they are to be
// joined. A piece is filled as far as the source goes, so every piece but a source's last is
// the size asked for.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // Fills buffer from where the last read ended; fewer bytes only at the source's end. An error
  // ends the source: it is then taken out of the join whole.
  virtual ReadResult read(std::span<std::uint8_t> buffer) = 0;
  // True once every byte of the source has been read.
  virtual bool atEnd() const = 0;
  // How much of the source is read, and of how much in all, for the progress.
  virtual std::uint64_t bytesRead() const = 0;
  virtual std::uint64_t size() const = 0;
};

// Reads a file as it was when it was opened, and only that: a file whose size or times at its end
// differ from those at its open (written to, truncated or rewritten meanwhile, even to the same
// size) fails as changed while reading, so that no join holds a source that is part old, part new.
class FileReader final : public SourceReader {
 public:
  FileReader(SourceFile& file, std::string path)
      : file_(file), path_(std::move(path)), remaining_(file.sizeAtOpen()) {}

  ReadResult read(std::span<std::uint8_t> buffer) override;
  bool atEnd() const override { return remaining_ == 0; }
  std::uint64_t bytesRead() const override { return file_.sizeAtOpen() - remaining_; }
  std::uint64_t size() const override { return file_.sizeAtOpen(); }

 private:
  SourceFile& file_;
  std::string path_;
  std::uint64_t remaining_;
};

}  // namespace tsmerge
