#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ts/constants.h"

namespace tsmerge {

// Whether a file's bytes are a transport stream (ISO/IEC 13818-1, 2.4.3.2: packets of 188 bytes,
// each beginning with the sync byte 0x47), told from its start the way the timeline modes tell it.
enum class StreamStart {
  Packets,      // a sync byte at 0, 188 and 376, as far as the file reaches
  Empty,        // no byte at all
  TooShort,     // less than one whole packet
  NoSyncBytes,  // byte 0, 188 or 376 is not the sync byte
};

// start is the file's beginning: all of it, or at least its first 377 bytes.
constexpr StreamStart streamStart(std::span<const std::uint8_t> start) {
  if (start.empty()) return StreamStart::Empty;
  for (std::size_t at = 0; at <= 2 * kTsPacketBytes && at < start.size(); at += kTsPacketBytes) {
    if (start[at] != kTsSyncByte) return StreamStart::NoSyncBytes;
  }
  if (start.size() < kTsPacketBytes) return StreamStart::TooShort;
  return StreamStart::Packets;
}

// Why a file is not a transport stream, in a few words; empty for one that is.
constexpr const char* notAStreamReason(StreamStart start) {
  switch (start) {
    case StreamStart::Empty:
      return "empty";
    case StreamStart::TooShort:
      return "not a transport stream: shorter than one 188-byte packet";
    case StreamStart::NoSyncBytes:
      return "not a transport stream: byte 0, 188 or 376 is not the sync byte 0x47";
    case StreamStart::Packets:
      break;
  }
  return "";
}

// The bytes of a file of fileBytes that follow its last whole packet, where the packets lie on
// the grid of 188 bytes from the file's start.
constexpr std::size_t partialPacketBytes(std::uint64_t fileBytes) {
  return static_cast<std::size_t>(fileBytes % kTsPacketBytes);
}

// The bytes at the end of a file of fileBytes that follow its last whole packet, told from tail,
// the file's last bytes (the more of them, up to two packets and a part, the surer). A packet
// cut short at the end (a download that stopped) leaves the grid's remainder after it; but where
// stray bytes earlier in the file moved the packets off the grid (a damaged download), the file
// may still end on a whole packet, and then nothing follows it. A whole packet is told by the
// sync byte at its start and at the start of the packet before it.
constexpr std::size_t trailingPartialBytes(std::span<const std::uint8_t> tail,
                                           std::uint64_t fileBytes) {
  const auto endsWholePacketBefore = [&](std::size_t t) {
    if (tail.size() < t + kTsPacketBytes || tail[tail.size() - t - kTsPacketBytes] != kTsSyncByte) {
      return false;
    }
    return tail.size() < t + 2 * kTsPacketBytes ||
           tail[tail.size() - t - 2 * kTsPacketBytes] == kTsSyncByte;
  };
  const std::size_t onGrid = partialPacketBytes(fileBytes);
  if (endsWholePacketBefore(onGrid)) return onGrid;
  for (std::size_t t = 0; t < kTsPacketBytes && t < fileBytes; ++t) {
    if (endsWholePacketBefore(t)) return t;
  }
  return onGrid;
}

}  // namespace tsmerge
