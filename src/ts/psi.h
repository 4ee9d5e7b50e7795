#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ts/constants.h"
#include "ts/packet.h"

namespace tsmerge {

// Program-specific information (ISO/IEC 13818-1, 2.4.4): the program association section (PAT,
// 2.4.4.3) and the program map section (PMT, 2.4.4.8), read from transport packets, and written
// back in place.

inline constexpr std::uint16_t kProgramAssociationPid = 0x0000;
// table_id values (Table 2-31); 0xFF is not a table but stuffing to the packet's end (2.4.4.1).
inline constexpr std::uint8_t kProgramAssociationTableId = 0x00;
inline constexpr std::uint8_t kProgramMapTableId = 0x02;
inline constexpr std::uint8_t kStuffingTableId = 0xFF;
// A section is its 3-byte header and section_length more bytes, at most 1021 (2.4.4.4, 2.4.4.9).
inline constexpr std::size_t kSectionHeaderBytes = 3;
inline constexpr std::size_t kMaxSectionLength = 1021;
inline constexpr std::size_t kCrcBytes = 4;
inline constexpr std::uint32_t kVersionModulus = 32;  // version_number has 5 bits

namespace psi_detail {
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
inline constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();
}  // namespace psi_detail

// CRC_32 of a section (Annex A): polynomial 0x04C11DB7, register preset to 0xFFFFFFFF, bits taken
// most significant first, no final inversion. Over a whole section, its CRC_32 field included,
// it gives 0.
constexpr std::uint32_t sectionCrc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = crc << 8 ^ psi_detail::kCrcTable[(crc >> 24 ^ b) & 0xFF];
  return crc;
}

// A read-only view of one section in the long form that PAT and PMT use (2.4.4.3, 2.4.4.8):
// table_id, section_syntax_indicator, section_length, a 16-bit table id extension
// (transport_stream_id or program_number), version_number, current_next_indicator,
// section_number, last_section_number, the body, CRC_32.
class SectionView {
 public:
  static constexpr std::size_t kLongHeaderBytes = 8;  // through last_section_number

  explicit SectionView(std::span<const std::uint8_t> bytes) : b_(bytes) {}

  std::uint8_t tableId() const { return b_[0]; }
  bool sectionSyntaxIndicator() const { return (b_[1] & 0x80) != 0; }
  std::size_t sectionLength() const { return std::size_t{b_[1] & 0x0Fu} << 8 | b_[2]; }
  std::uint16_t tableIdExtension() const {
    return static_cast<std::uint16_t>(b_[3] << 8 | b_[4]);
  }
  std::uint8_t versionNumber() const { return (b_[5] >> 1) & 0x1F; }
  bool currentNextIndicator() const { return (b_[5] & 0x01) != 0; }
  std::uint8_t sectionNumber() const { return b_[6]; }
  std::uint8_t lastSectionNumber() const { return b_[7]; }
  std::uint32_t crc32() const {
    const std::size_t at = b_.size() - kCrcBytes;
    return std::uint32_t{b_[at]} << 24 | std::uint32_t{b_[at + 1]} << 16 |
           std::uint32_t{b_[at + 2]} << 8 | b_[at + 3];
  }
  // The bytes between last_section_number and CRC_32.
  std::span<const std::uint8_t> body() const {
    return b_.subspan(kLongHeaderBytes, b_.size() - kLongHeaderBytes - kCrcBytes);
  }

  // A whole long-form section: its bytes are exactly the header and section_length, the two
  // top bits of section_length are 0, and the CRC_32 checks.
  bool wellFormed() const {
    if (b_.size() < kLongHeaderBytes + kCrcBytes || !sectionSyntaxIndicator()) return false;
    if ((b_[1] & 0x0C) != 0 || sectionLength() > kMaxSectionLength) return false;
    return b_.size() == kSectionHeaderBytes + sectionLength() && sectionCrc32(b_) == 0;
  }

 private:
  std::span<const std::uint8_t> b_;
};

// A program association section (2.4.4.3).
struct ProgramAssociation {
  std::uint16_t transportStreamId = 0;
  std::uint8_t versionNumber = 0;
  bool currentNextIndicator = true;
  std::uint8_t sectionNumber = 0;
  std::uint8_t lastSectionNumber = 0;
  struct Program {
    std::uint16_t programNumber = 0;
    // network_PID where programNumber is 0, else program_map_PID.
    std::uint16_t pid = 0;
    bool operator==(const Program&) const = default;
  };
  std::vector<Program> programs;

  // The first program that is not the network information (program_number 0); null if none.
  const Program* firstProgram() const {
    for (const Program& p : programs) {
      if (p.programNumber != 0) return &p;
    }
    return nullptr;
  }
  Program* firstProgram() {
    for (Program& p : programs) {
      if (p.programNumber != 0) return &p;
    }
    return nullptr;
  }
  bool operator==(const ProgramAssociation&) const = default;
};

// A program map section (2.4.4.8); descriptors are kept as their bytes.
struct ProgramMap {
  std::uint16_t programNumber = 0;
  std::uint8_t versionNumber = 0;
  bool currentNextIndicator = true;
  std::uint16_t pcrPid = kNullPid;
  std::vector<std::uint8_t> programInfo;
  struct ElementaryStream {
    std::uint8_t streamType = 0;
    std::uint16_t elementaryPid = 0;
    std::vector<std::uint8_t> esInfo;
    bool operator==(const ElementaryStream&) const = default;
  };
  std::vector<ElementaryStream> streams;
  bool operator==(const ProgramMap&) const = default;
};

namespace psi_detail {
inline std::uint16_t pidAt(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] & 0x1F) << 8 | b[at + 1]);
}
inline std::size_t lengthAt(std::span<const std::uint8_t> b, std::size_t at) {
  return std::size_t{b[at] & 0x0Fu} << 8 | b[at + 1];
}
// The long-form header with reserved bits 1; section_length and CRC_32 are filled in by finish.
inline std::vector<std::uint8_t> beginSection(std::uint8_t tableId, std::uint16_t extension,
                                              std::uint8_t version, bool currentNext,
                                              std::uint8_t sectionNumber,
                                              std::uint8_t lastSectionNumber) {
  return {tableId,
          0xB0,
          0x00,
          static_cast<std::uint8_t>(extension >> 8),
          static_cast<std::uint8_t>(extension),
          static_cast<std::uint8_t>(0xC0 | (version & 0x1F) << 1 | (currentNext ? 1 : 0)),
          sectionNumber,
          lastSectionNumber};
}
inline void putPid(std::vector<std::uint8_t>& s, unsigned reservedBits, std::uint16_t pid) {
  s.push_back(static_cast<std::uint8_t>(reservedBits | (pid >> 8 & 0x1F)));
  s.push_back(static_cast<std::uint8_t>(pid));
}
inline void putLength(std::vector<std::uint8_t>& s, std::size_t length) {
  s.push_back(static_cast<std::uint8_t>(0xF0 | (length >> 8 & 0x0F)));
  s.push_back(static_cast<std::uint8_t>(length));
}
inline void finishSection(std::vector<std::uint8_t>& s) {
  const std::size_t length = s.size() + kCrcBytes - kSectionHeaderBytes;
  s[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8 & 0x0F));
  s[2] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = sectionCrc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
}
}  // namespace psi_detail

// Reads a whole program association section; nothing when it is not one or does not check.
inline std::optional<ProgramAssociation> readProgramAssociation(
    std::span<const std::uint8_t> section) {
  const SectionView v(section);
  if (!v.wellFormed() || v.tableId() != kProgramAssociationTableId) return std::nullopt;
  const std::span<const std::uint8_t> body = v.body();
  if (body.size() % 4 != 0) return std::nullopt;
  ProgramAssociation pat;
  pat.transportStreamId = v.tableIdExtension();
  pat.versionNumber = v.versionNumber();
  pat.currentNextIndicator = v.currentNextIndicator();
  pat.sectionNumber = v.sectionNumber();
  pat.lastSectionNumber = v.lastSectionNumber();
  for (std::size_t at = 0; at < body.size(); at += 4) {
    pat.programs.push_back({static_cast<std::uint16_t>(body[at] << 8 | body[at + 1]),
                            psi_detail::pidAt(body, at + 2)});
  }
  return pat;
}

// Reads a whole program map section; nothing when it is not one, does not check, or its
// descriptor loops do not fit its section_length.
inline std::optional<ProgramMap> readProgramMap(std::span<const std::uint8_t> section) {
  const SectionView v(section);
  if (!v.wellFormed() || v.tableId() != kProgramMapTableId) return std::nullopt;
  const std::span<const std::uint8_t> body = v.body();
  if (body.size() < 4) return std::nullopt;
  ProgramMap pmt;
  pmt.programNumber = v.tableIdExtension();
  pmt.versionNumber = v.versionNumber();
  pmt.currentNextIndicator = v.currentNextIndicator();
  pmt.pcrPid = psi_detail::pidAt(body, 0);
  const std::size_t infoLength = psi_detail::lengthAt(body, 2);
  std::size_t at = 4;
  if (infoLength > body.size() - at) return std::nullopt;
  pmt.programInfo.assign(body.begin() + at, body.begin() + at + infoLength);
  at += infoLength;
  while (at < body.size()) {
    if (body.size() - at < 5) return std::nullopt;
    ProgramMap::ElementaryStream es;
    es.streamType = body[at];
    es.elementaryPid = psi_detail::pidAt(body, at + 1);
    const std::size_t esLength = psi_detail::lengthAt(body, at + 3);
    at += 5;
    if (esLength > body.size() - at) return std::nullopt;
    es.esInfo.assign(body.begin() + at, body.begin() + at + esLength);
    at += esLength;
    pmt.streams.push_back(std::move(es));
  }
  return pmt;
}

// Writes a section with every reserved bit 1 and its CRC_32.
inline std::vector<std::uint8_t> encodeSection(const ProgramAssociation& pat) {
  std::vector<std::uint8_t> s = psi_detail::beginSection(
      kProgramAssociationTableId, pat.transportStreamId, pat.versionNumber,
      pat.currentNextIndicator, pat.sectionNumber, pat.lastSectionNumber);
  for (const ProgramAssociation::Program& p : pat.programs) {
    s.push_back(static_cast<std::uint8_t>(p.programNumber >> 8));
    s.push_back(static_cast<std::uint8_t>(p.programNumber));
    psi_detail::putPid(s, 0xE0, p.pid);
  }
  psi_detail::finishSection(s);
  return s;
}

inline std::vector<std::uint8_t> encodeSection(const ProgramMap& pmt) {
  std::vector<std::uint8_t> s = psi_detail::beginSection(
      kProgramMapTableId, pmt.programNumber, pmt.versionNumber, pmt.currentNextIndicator, 0, 0);
  psi_detail::putPid(s, 0xE0, pmt.pcrPid);
  psi_detail::putLength(s, pmt.programInfo.size());
  s.insert(s.end(), pmt.programInfo.begin(), pmt.programInfo.end());
  for (const ProgramMap::ElementaryStream& es : pmt.streams) {
    s.push_back(es.streamType);
    psi_detail::putPid(s, 0xE0, es.elementaryPid);
    psi_detail::putLength(s, es.esInfo.size());
    s.insert(s.end(), es.esInfo.begin(), es.esInfo.end());
  }
  psi_detail::finishSection(s);
  return s;
}

// One descriptor of a descriptor loop (2.6): descriptor_tag, descriptor_length, its bytes.
struct Descriptor {
  std::uint8_t descriptorTag = 0;
  std::span<const std::uint8_t> data;
};
// The descriptors of a loop, as far as they fit.
inline std::vector<Descriptor> readDescriptors(std::span<const std::uint8_t> loop) {
  std::vector<Descriptor> found;
  for (std::size_t at = 0; at + 2 <= loop.size();) {
    const std::size_t length = loop[at + 1];
    if (length > loop.size() - at - 2) break;
    found.push_back({loop[at], loop.subspan(at + 2, length)});
    at += 2 + length;
  }
  return found;
}

// Gathers the sections carried on one PID from its packets, in order (2.4.4.1, 2.4.4.2): a
// packet with payload_unit_start_indicator holds a pointer_field, the bytes before the place
// it points at end the section in progress, and one or more sections begin there; a section
// goes on into the next packets of the PID; 0xFF where a table_id would be is stuffing to the
// packet's end. A packet lost (the continuity_counter skips) drops the section in progress; a
// duplicate packet (2.4.3.3: the same counter and the same bytes) is passed over, while one
// that only repeats the counter is taken as a new packet after a break (as where two streams
// were joined).
class SectionCollector {
 public:
  // Where some of a section's bytes lie in the buffer the packets were read from.
  struct Extent {
    std::size_t at = 0;
    std::size_t bytes = 0;
  };
  struct Section {
    std::vector<std::uint8_t> bytes;
    std::vector<Extent> extents;  // in order; their bytes add up to bytes.size()
  };

  // Feeds one packet that parses, which begins at offset in its buffer; sections it completes
  // are appended to done.
  void feed(const PacketView& packet, std::size_t offset, std::vector<Section>& done) {
    if (!packet.hasPayload()) return;
    const unsigned cc = packet.continuityCounter();
    const std::uint8_t* b = packet.data();
    if (haveCc_ && cc == lastCc_ && std::equal(b, b + kTsPacketBytes, last_.begin())) return;
    if (haveCc_ && cc != ((lastCc_ + 1) & 0x0F)) partial_.reset();
    haveCc_ = true;
    lastCc_ = cc;
    std::copy(b, b + kTsPacketBytes, last_.begin());
    std::size_t at = packet.payloadOffset();
    if (at >= kTsPacketBytes) return;
    if (!packet.payloadUnitStartIndicator()) {
      if (partial_) take(b, offset, at, kTsPacketBytes, done);
      return;
    }
    const std::size_t pointer = b[at++];
    if (pointer > kTsPacketBytes - at) {
      partial_.reset();
      return;
    }
    if (partial_) {
      take(b, offset, at, at + pointer, done);
      partial_.reset();  // not complete where the next section begins: lost
    }
    at += pointer;
    while (at < kTsPacketBytes && b[at] != kStuffingTableId) {
      partial_.emplace();
      at = take(b, offset, at, kTsPacketBytes, done);
      if (partial_) return;  // goes on in the next packet
    }
  }

 private:
  // Appends bytes [from, to) of the packet to the section in progress, up to its end; returns
  // where its bytes stopped.
  std::size_t take(const std::uint8_t* b, std::size_t offset, std::size_t from, std::size_t to,
                   std::vector<Section>& done) {
    Section& s = *partial_;
    std::size_t at = from;
    while (at < to) {
      const std::size_t want = wanted(s);
      if (want == 0) break;
      const std::size_t n = std::min(want, to - at);
      s.bytes.insert(s.bytes.end(), b + at, b + at + n);
      if (!s.extents.empty() && s.extents.back().at + s.extents.back().bytes == offset + at) {
        s.extents.back().bytes += n;
      } else {
        s.extents.push_back({offset + at, n});
      }
      at += n;
      if (s.bytes.size() == kSectionHeaderBytes &&
          SectionView(s.bytes).sectionLength() > kMaxSectionLength) {
        partial_.reset();  // no section: nothing more in this packet can be read
        return to;
      }
    }
    if (wanted(s) == 0) {
      done.push_back(std::move(s));
      partial_.reset();
    }
    return at;
  }
  // Bytes still to come: the header first, then what section_length says.
  static std::size_t wanted(const Section& s) {
    if (s.bytes.size() < kSectionHeaderBytes) return kSectionHeaderBytes - s.bytes.size();
    return kSectionHeaderBytes + SectionView(s.bytes).sectionLength() - s.bytes.size();
  }

  std::optional<Section> partial_;
  bool haveCc_ = false;
  unsigned lastCc_ = 0;
  std::array<std::uint8_t, kTsPacketBytes> last_{};
};

// Writes bytes over a section where it was read from: bytes must be as long as the extents.
inline void writeSection(std::span<std::uint8_t> buffer,
                         const std::vector<SectionCollector::Extent>& extents,
                         std::span<const std::uint8_t> bytes) {
  std::size_t from = 0;
  for (const SectionCollector::Extent& e : extents) {
    for (std::size_t i = 0; i < e.bytes; ++i) buffer[e.at + i] = bytes[from + i];
    from += e.bytes;
  }
}

}  // namespace tsmerge
