#pragma once

// How the fuzz targets of the rewriters read their input: a header of settings, then a body cut
// into the files of one join.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ts/constants.h"

namespace tsmerge::fuzzing {

using Bytes = std::vector<std::uint8_t>;

// The body cut into fileCount files: file k, but for the last, holds header[1 + k] % 64 packets'
// worth of bytes; the last holds the rest. With syncEveryPacket every packet slot of every file
// begins with the sync byte, so that the input reaches past the sync check.
inline std::vector<Bytes> cutIntoFiles(std::span<const std::uint8_t> body,
                                       std::span<const std::uint8_t> header, std::size_t fileCount,
                                       bool syncEveryPacket) {
  std::vector<Bytes> files;
  std::size_t at = 0;
  for (std::size_t k = 0; k < fileCount; ++k) {
    std::size_t length = body.size() - at;
    if (k + 1 < fileCount) length = std::min(length, (header[1 + k] % 64) * kTsPacketBytes);
    Bytes file(body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (syncEveryPacket) {
      for (std::size_t i = 0; i < file.size(); i += kTsPacketBytes) file[i] = kTsSyncByte;
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tsmerge::fuzzing
