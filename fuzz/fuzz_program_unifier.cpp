// libFuzzer target over the program stage. The input is cut into 1 to 4 source files, and each
// file into pieces as the merge job hands them over. Besides what the sanitizers catch, it aborts
// when a bit changes that may not: outside PID 0 and the PMT PIDs the files' PATs name, only the
// PID bits and the continuity counter; when a copy of the stage taken after the first file goes
// on differently from the stage itself; and when a file begun, passed in part and forgotten
// before the last file leaves any trace in what follows.
//
// Input layout (missing bytes count as zero):
//   byte 0      bits 0..1: files − 1; bits 2..4: pieces of 1 + n packets (n = 7: whole files);
//               bit 5: put the sync byte at every 188th byte; bit 6: make the CRC_32 of every
//               section found right, so that mutated PATs and PMTs are read; bit 7: before the
//               last file, pass the first file's first 1 + (byte 1 % 4) pieces as a file that is
//               then forgotten
//   bytes 1-3   the first three files' lengths in packets (modulo 64); the last file takes the rest
//   the rest    the file bytes

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "programs/program_unifier.h"
#include "fuzz_files.h"
#include "ts/constants.h"
#include "ts/packet.h"
#include "ts/psi.h"

namespace {

using tsmerge::kTsPacketBytes;
using tsmerge::ProgramUnifier;
using tsmerge::SectionCollector;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderBytes = 4;

// The sections of every PID of file, as a collector per PID finds them.
std::vector<SectionCollector::Section> sectionsOf(Bytes& file) {
  std::map<std::uint16_t, SectionCollector> collectors;
  std::vector<SectionCollector::Section> found;
  for (std::size_t at = 0; at + kTsPacketBytes <= file.size(); at += kTsPacketBytes) {
    const tsmerge::PacketView packet(std::span<std::uint8_t>(file).subspan(at, kTsPacketBytes));
    if (packet.parses()) collectors[packet.pid()].feed(packet, at, found);
  }
  return found;
}

void sealSections(Bytes& file) {
  for (SectionCollector::Section& s : sectionsOf(file)) {
    if (s.bytes.size() < 12) continue;
    const std::size_t crcAt = s.bytes.size() - 4;
    const std::uint32_t crc =
        tsmerge::sectionCrc32(std::span<const std::uint8_t>(s.bytes).first(crcAt));
    for (int i = 0; i < 4; ++i) s.bytes[crcAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    tsmerge::writeSection(file, s.extents, s.bytes);
  }
}

// PID 0 and every PID a whole PAT in the files names.
std::set<std::uint16_t> psiPids(std::vector<Bytes> files) {
  std::set<std::uint16_t> pids = {tsmerge::kProgramAssociationPid};
  for (Bytes& file : files) {
    std::map<std::uint16_t, SectionCollector> collectors;
    std::vector<SectionCollector::Section> found;
    for (std::size_t at = 0; at + kTsPacketBytes <= file.size(); at += kTsPacketBytes) {
      const tsmerge::PacketView packet(std::span<std::uint8_t>(file).subspan(at, kTsPacketBytes));
      if (packet.parses() && packet.pid() == 0) collectors[0].feed(packet, at, found);
    }
    for (const SectionCollector::Section& s : found) {
      if (const auto pat = tsmerge::readProgramAssociation(s.bytes)) {
        for (const auto& p : pat->programs) pids.insert(p.pid);
      }
    }
  }
  return pids;
}

void passFile(ProgramUnifier& stage, Bytes& file, std::size_t piecePackets,
              const std::string& name, std::size_t mostPieces = SIZE_MAX) {
  stage.beginFile(name);
  const std::size_t pieceBytes = piecePackets * kTsPacketBytes;
  bool first = true;
  for (std::size_t at = 0; (at < file.size() || first) && mostPieces > 0; at += pieceBytes) {
    const std::size_t n = std::min(pieceBytes, file.size() - at);
    stage.correctBuffer(std::span<std::uint8_t>(file).subspan(at, n), first, at + n == file.size());
    first = false;
    --mostPieces;
    if (n < pieceBytes) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  std::copy_n(data, std::min(size, kHeaderBytes), header);
  const std::span<const std::uint8_t> body =
      size > kHeaderBytes ? std::span<const std::uint8_t>(data + kHeaderBytes, size - kHeaderBytes)
                          : std::span<const std::uint8_t>();
  const std::size_t fileCount = (header[0] & 0x3) + 1;
  const unsigned pieceCode = (header[0] >> 2) & 0x7;
  const std::size_t piecePackets = pieceCode == 7 ? 44620 : 1 + pieceCode;
  const bool syncEveryPacket = (header[0] & 0x20) != 0;
  const bool seal = (header[0] & 0x40) != 0;
  const bool detour = (header[0] & 0x80) != 0;
  const std::size_t detourPieces = 1 + header[1] % 4;

  std::vector<Bytes> files = tsmerge::fuzzing::cutIntoFiles(body, header, fileCount, syncEveryPacket);
  if (seal) {
    for (Bytes& file : files) sealSections(file);
  }

  ProgramUnifier stage;
  stage.resetTimelineState();
  std::vector<Bytes> outputs = files;
  ProgramUnifier copy;
  std::vector<Bytes> copyOutputs = files;
  ProgramUnifier detoured;
  detoured.resetTimelineState();
  std::vector<Bytes> detouredOutputs = files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string name = std::to_string(k + 1) + ".ts";
    passFile(stage, outputs[k], piecePackets, name);
    if (k == 0) {
      copy = stage;
    } else {
      passFile(copy, copyOutputs[k], piecePackets, name);
    }
    if (detour && k + 1 == files.size()) {
      Bytes takenOut = files[0];
      passFile(detoured, takenOut, piecePackets, "taken-out.ts", detourPieces);
      detoured.forgetFile();
    }
    passFile(detoured, detouredOutputs[k], piecePackets, name);
  }
  stage.finishMerge();
  detoured.finishMerge();
  if (detouredOutputs != outputs || detoured.changes().size() != stage.changes().size()) {
    std::abort();
  }

  const std::set<std::uint16_t> psi = psiPids(files);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const Bytes& in = files[k];
    const Bytes& out = outputs[k];
    if (out.size() != in.size()) std::abort();
    if (k > 0 && copyOutputs[k] != out) std::abort();
    for (std::size_t p = 0; p + kTsPacketBytes <= in.size(); p += kTsPacketBytes) {
      const std::uint16_t pid = static_cast<std::uint16_t>((in[p + 1] & 0x1F) << 8 | in[p + 2]);
      const bool sections = psi.count(pid) != 0;
      for (std::size_t i = 0; i < kTsPacketBytes; ++i) {
        std::uint8_t writable = 0;
        if (i == 1) writable = 0x1F;
        if (i == 2) writable = 0xFF;
        if (i == 3) writable = 0x0F;
        if (i >= 4 && sections) writable = 0xFF;
        if (((in[p + i] ^ out[p + i]) & ~writable) != 0) std::abort();
      }
    }
    // A cut packet at a file's end passes as it is.
    for (std::size_t i = in.size() / kTsPacketBytes * kTsPacketBytes; i < in.size(); ++i) {
      if (in[i] != out[i]) std::abort();
    }
  }
  return 0;
}
