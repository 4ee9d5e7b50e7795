#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge/file_error.h"
#include "merge/source_reader.h"
#include "report/background_sha256.h"
#include "report/sha256.h"

namespace tsmerge {

// What a join's report says of one of its sources.
struct SourceRecord {
  enum class Status { Joined, LeftOut };
  std::string name;  // as listed
  std::string path;
  Status status = Status::LeftOut;
  std::optional<std::uint64_t> size;  // what the join was to read of it; nothing: never opened
  // Of the bytes read from its file, as the file holds them; joined sources only.
  std::optional<Sha256Digest> sha256;
  // Joined: its bytes are the output's [outputOffset, outputOffset + outputBytes).
  std::uint64_t outputOffset = 0;
  std::uint64_t outputBytes = 0;
  // Left out: why; nothing for the source a join ended in (stopped, or the output failed).
  std::optional<FileError> whyLeftOut;
};

// Records each source of a join as the merge shows it, in the join's order, with the SHA-256 of
// every joined source's bytes computed beside the join (BackgroundSha256).
class SourceRecorder final : public SourceWatcher {
 public:
  // sha null: no source gets a digest.
  explicit SourceRecorder(std::unique_ptr<Sha256> sha,
                          std::size_t blockBytes = BackgroundSha256::kDefaultBlockBytes,
                          std::size_t blockCount = BackgroundSha256::kDefaultBlockCount)
      : hashes_(std::move(sha), blockBytes, blockCount) {}

  void sourceOpened(const Source& source, std::uint64_t size) override;
  void sourceBytes(std::span<const std::uint8_t> bytes) override;
  void sourceJoined(const Source& source, std::uint64_t outputStart,
                    std::uint64_t outputBytes) override;
  void sourceLeftOut(const Source& source, const FileError& why) override;

  // After the join: every source it reached, the digests waited for.
  std::vector<SourceRecord> finish();

 private:
  // A record of the source at the end of the list, left out until said otherwise.
  SourceRecord& addRecord(const Source& source);

  BackgroundSha256 hashes_;
  std::vector<SourceRecord> records_;
  std::vector<std::optional<std::size_t>> digestNumbers_;  // by record
  bool reading_ = false;  // the last record is the source being read
};

}  // namespace tsmerge
