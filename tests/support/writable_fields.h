#pragma once

// Which bytes of a transport stream a timestamp correction may change, judged from the stream's
// own structure (ISO/IEC 13818-1: 2.4.3.2 packet header, 2.4.3.4 adaptation field, 2.4.3.6/2.4.3.7
// PES header), independently of src/ts and of the code under test: bits 32..1 of a PCR base
// (bytes 6..9) in a packet that starts with 0x47 and whose adaptation field holds the PCR whole,
// and bytes 1..4 of a PTS or DTS field of a PES header that begins with its start code at the
// payload of such a packet, behind its header or its adaptation field, and whose
// PES_header_data_length holds the field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tsmerge::testing {

// mark[i] is true for each byte of stream that lies in such a field.
inline std::vector<bool> writableFields(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kPacketBytes = 188;
  std::vector<bool> mark(stream.size(), false);
  const std::size_t size = stream.size();
  auto markRange = [&](std::size_t from, std::size_t to) {  // [from, to], if inside
    if (to >= size) return;
    for (std::size_t i = from; i <= to; ++i) mark[i] = true;
  };
  for (std::size_t s = 0; s + 5 < size; ++s) {
    const std::uint8_t* b = stream.data() + s;
    if (b[0] != 0x47 || (b[1] & 0x40) == 0) continue;  // sync byte, payload_unit_start_indicator
    const std::size_t end = s + kPacketBytes;                // the packet's bytes are [s, end)
    const std::size_t adaptationLength = b[4];
    const bool adaptation = (b[3] & 0x20) != 0;
    if (adaptation && adaptationLength >= 7 && (b[5] & 0x10) != 0) markRange(s + 6, s + 9);

    // A PES header right behind the packet header, or behind the adaptation field.
    for (const std::size_t h : {s + 4, s + 5 + adaptationLength}) {
      if (h + 8 >= end || h + 8 >= size) continue;
      const std::uint8_t* pes = stream.data() + h;
      if (pes[0] != 0x00 || pes[1] != 0x00 || pes[2] != 0x01) continue;
      const unsigned flags = pes[7] >> 6;  // PTS_DTS_flags
      const std::size_t headerLength = pes[8];
      if ((flags & 0x2) != 0 && headerLength >= 5 && h + 13 < end) markRange(h + 10, h + 13);
      if (flags == 0x3 && headerLength >= 10 && h + 18 < end) markRange(h + 15, h + 18);
    }
  }
  return mark;
}

// The offset of the first byte that differs between in and out outside writableFields(in), or
// in.size() when there is none (in and out have the same size).
inline std::size_t firstChangeOutsideFields(std::span<const std::uint8_t> in,
                                            std::span<const std::uint8_t> out) {
  const std::vector<bool> writable = writableFields(in);
  for (std::size_t i = 0; i < in.size() && i < out.size(); ++i) {
    if (in[i] != out[i] && !writable[i]) return i;
  }
  return in.size();
}

}  // namespace tsmerge::testing
