#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "merge/file_access.h"
#include "merge/segment_cipher.h"
#include "merge/source_list.h"

namespace tsmerge {

// The second stage of a merge's road: one source's bytes, piece by piece, as they are to be
// joined.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // Reads on from where the last read ended into buffer, filling it or nearly (a decrypting
  // reader keeps back a part block); some bytes unless the source is at its end. An error ends
  // the source: it is then taken out of the join whole.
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

// Watches a merge's sources as they pass, for a report that needs more than the result holds:
// each source's bytes as read from its file (before any other stage), and where its bytes went
// in the output. Nothing watches unless the host asks (MergeSetup::watcher).
class SourceWatcher {
 public:
  virtual ~SourceWatcher() = default;
  // A source was opened; size is what the merge will read of it.
  virtual void sourceOpened(const Source& source, std::uint64_t size) = 0;
  // The next bytes of the source opened last, as its file holds them.
  virtual void sourceBytes(std::span<const std::uint8_t> bytes) = 0;
  // The source opened last is joined: its bytes are output[outputStart, outputStart + outputBytes).
  virtual void sourceJoined(const Source& source, std::uint64_t outputStart,
                            std::uint64_t outputBytes) = 0;
  // The source is left out (it may not have been opened).
  virtual void sourceLeftOut(const Source& source, const FileError& why) = 0;
};

// A reader whose bytes a watcher sees as they pass.
class WatchedReader final : public SourceReader {
 public:
  WatchedReader(SourceReader& inner, SourceWatcher& watcher) : inner_(inner), watcher_(watcher) {}
  ReadResult read(std::span<std::uint8_t> buffer) override {
    ReadResult piece = inner_.read(buffer);
    if (piece.ok()) watcher_.sourceBytes(buffer.first(piece.bytes));
    return piece;
  }
  bool atEnd() const override { return inner_.atEnd(); }
  std::uint64_t bytesRead() const override { return inner_.bytesRead(); }
  std::uint64_t size() const override { return inner_.size(); }

 private:
  SourceReader& inner_;
  SourceWatcher& watcher_;
};

// Makes the block cipher that decrypts one segment: the platform's (platform/platform.h's
// makeAes128CbcDecryptor), handed to the merge by its host, as the core includes no OS.
using MakeCbcDecryptor = std::unique_ptr<CbcBlockDecryptor> (*)(const AesBlock& key,
                                                                const AesBlock& iv);

// Reads an AES-128 encrypted segment as its plaintext, in the same pass: each piece of
// ciphertext is read into the caller's buffer behind the few bytes held from the last one and
// decrypted there. The reader inside it sees the file's own bytes. A segment that does not
// decrypt (cut short, wrong key or IV) fails at its end with a decryption problem, which ends
// the join: its ciphertext is never joined.
class DecryptingReader final : public SourceReader {
 public:
  DecryptingReader(SourceReader& inner, std::unique_ptr<CbcBlockDecryptor> blocks, std::string path)
      : inner_(inner), decryptor_(std::move(blocks)), path_(std::move(path)) {}

  ReadResult read(std::span<std::uint8_t> buffer) override;
  bool atEnd() const override { return finished_; }
  // The plaintext given so far; the size is the ciphertext's, which the plaintext never exceeds.
  std::uint64_t bytesRead() const override { return plaintextBytes_; }
  std::uint64_t size() const override { return inner_.size(); }

 private:
  SourceReader& inner_;
  SegmentDecryptor decryptor_;
  std::string path_;
  std::uint64_t plaintextBytes_ = 0;
  bool finished_ = false;
};

}  // namespace tsmerge
