#include "merge/group_contents.h"

#include <algorithm>

#include "ts/packet.h"

namespace tsmerge {
namespace {

// The video bytes read for a sequence header: one sits at the front of a segment's first
// access unit, well inside this.
constexpr std::size_t kVideoBytes = 64 * 1024;

// stream_type values of video that carries a picture size this program reads (Table 2-34).
std::optional<VideoCoding> codingOf(std::uint8_t streamType) {
  switch (streamType) {
    case 0x01:
    case 0x02:
      return VideoCoding::Mpeg;
    case 0x1B:
      return VideoCoding::H264;
    default:
      return std::nullopt;
  }
}

}  // namespace

void GroupContents::sourceOpened(const Source& source, std::uint64_t) {
  group_ = source.segment.group;
  if (groups_.size() <= group_) groups_.resize(group_ + 1);
  inspecting_ = !groups_[group_].has_value();
  seen_ = 0;
  contents_ = {};
  partialBytes_ = 0;
  pat_ = {};
  pmt_ = {};
  videoPid_.reset();
  video_.clear();
}

bool GroupContents::done() const {
  return seen_ >= kInspectedBytes || (contents_.haveProgram && (!videoPid_ || contents_.videoSize));
}

void GroupContents::sourceBytes(std::span<const std::uint8_t> bytes) {
  while (inspecting_ && !bytes.empty() && !done()) {
    const std::size_t taken = std::min(bytes.size(), kTsPacketBytes - partialBytes_);
    std::copy_n(bytes.begin(), taken, partial_.begin() + static_cast<std::ptrdiff_t>(partialBytes_));
    partialBytes_ += taken;
    bytes = bytes.subspan(taken);
    seen_ += taken;
    if (partialBytes_ < kTsPacketBytes) break;
    partialBytes_ = 0;
    readPacket(partial_);
  }
}

void GroupContents::readPacket(std::span<const std::uint8_t> bytes) {
  // The collector reads through a view that could write; nothing here does.
  std::array<std::uint8_t, kTsPacketBytes> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  const PacketView packet(copy);
  if (packet.syncByte() != kTsSyncByte || !packet.hasPayload()) return;
  const std::uint16_t pid = packet.pid();
  std::vector<SectionCollector::Section> sections;
  if (pid == kProgramAssociationPid && contents_.pmtPid == 0) {
    pat_.feed(packet, 0, sections);
    for (const SectionCollector::Section& s : sections) {
      const std::optional<ProgramAssociation> pat = readProgramAssociation(s.bytes);
      if (!pat || pat->firstProgram() == nullptr) continue;
      contents_.programNumber = pat->firstProgram()->programNumber;
      contents_.pmtPid = pat->firstProgram()->pid;
      break;
    }
  } else if (pid == contents_.pmtPid && contents_.pmtPid != 0 && !contents_.haveProgram) {
    pmt_.feed(packet, 0, sections);
    for (const SectionCollector::Section& s : sections) {
      const std::optional<ProgramMap> pmt = readProgramMap(s.bytes);
      if (!pmt || pmt->programNumber != contents_.programNumber) continue;
      contents_.haveProgram = true;
      for (const ProgramMap::ElementaryStream& es : pmt->streams) {
        contents_.streams.push_back({es.elementaryPid, es.streamType});
        const std::optional<VideoCoding> coding = codingOf(es.streamType);
        if (coding && !videoPid_) {
          videoPid_ = es.elementaryPid;
          videoCoding_ = *coding;
        }
      }
      break;
    }
  } else if (videoPid_ && pid == *videoPid_ && !contents_.videoSize) {
    const std::size_t at = packet.payloadOffset();
    if (at >= kTsPacketBytes || video_.size() >= kVideoBytes) return;
    video_.insert(video_.end(), copy.begin() + static_cast<std::ptrdiff_t>(at), copy.end());
    // A sequence parameter set is a few dozen bytes: looked for once enough has come.
    if (video_.size() % 1024 < kTsPacketBytes || video_.size() >= kVideoBytes) {
      contents_.videoSize = findVideoSize(video_, videoCoding_);
    }
  }
  if (contents_.haveProgram && (!videoPid_ || contents_.videoSize)) {
    groups_[group_] = contents_;
    inspecting_ = false;
  }
}

void GroupContents::sourceJoined(const Source&, std::uint64_t, std::uint64_t) {
  // A source that ended before its video's size was found still tells its program.
  if (inspecting_ && contents_.haveProgram) {
    if (!contents_.videoSize && !video_.empty()) {
      contents_.videoSize = findVideoSize(video_, videoCoding_);
    }
    groups_[group_] = contents_;
  }
  inspecting_ = false;
}

void GroupContents::sourceLeftOut(const Source&, const FileError&) { inspecting_ = false; }

}  // namespace tsmerge
