#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "merge/source_reader.h"
#include "ts/constants.h"
#include "ts/psi.h"
#include "ts/video_size.h"

namespace tsmerge {

// What one source's program holds, read from its first packets: the first program of its PAT,
// that program's PMT (ISO/IEC 13818-1, 2.4.4.3 and 2.4.4.8), and the picture size its first
// video stream announces.
struct SourceContents {
  struct Stream {
    std::uint16_t pid = 0;
    std::uint8_t streamType = 0;
    friend bool operator==(const Stream&, const Stream&) = default;
  };
  bool haveProgram = false;  // a PAT and the PMT it points at were read
  std::uint16_t programNumber = 0;
  std::uint16_t pmtPid = 0;
  std::vector<Stream> streams;      // in the PMT's order
  std::optional<VideoSize> videoSize;
  friend bool operator==(const SourceContents&, const SourceContents&) = default;
};

// Watches the sources as they are joined (decrypted) and keeps, per discontinuity group of a
// playlist, what its first source that shows a program holds: for telling an insertion (an
// advertisement on another program, at another picture size) from the recording around it.
// Only each source's first kInspectedBytes are looked at.
class GroupContents final : public SourceWatcher {
 public:
  static constexpr std::uint64_t kInspectedBytes = std::uint64_t{4} << 20;

  void sourceOpened(const Source& source, std::uint64_t size) override;
  void sourceBytes(std::span<const std::uint8_t> bytes) override;
  void sourceJoined(const Source& source, std::uint64_t outputStart,
                    std::uint64_t outputBytes) override;
  void sourceLeftOut(const Source& source, const FileError& why) override;

  // By group number from 0; a group none of whose sources showed a program has none.
  const std::vector<std::optional<SourceContents>>& groups() const { return groups_; }

 private:
  void readPacket(std::span<const std::uint8_t> packet);
  bool done() const;

  std::vector<std::optional<SourceContents>> groups_;
  // The source being joined.
  std::uint32_t group_ = 0;
  bool inspecting_ = false;
  std::uint64_t seen_ = 0;
  SourceContents contents_;
  std::array<std::uint8_t, kTsPacketBytes> partial_{};
  std::size_t partialBytes_ = 0;
  SectionCollector pat_, pmt_;
  std::optional<std::uint16_t> videoPid_;
  VideoCoding videoCoding_ = VideoCoding::H264;
  std::vector<std::uint8_t> video_;  // the video's first payload bytes
};

}  // namespace tsmerge
