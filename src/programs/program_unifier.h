#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merge/timestamp_rewriter.h"
#include "ts/constants.h"
#include "ts/psi.h"

namespace tsmerge {

// What an elementary stream carries, told from its stream_type (ISO/IEC 13818-1, Table 2-34)
// and, for PES private data (0x06), from its descriptors: one program's streams are matched to
// another's of the same kind.
enum class StreamKind { Video, Audio, Subtitles, Other };
StreamKind streamKind(std::uint8_t streamType, std::span<const std::uint8_t> esInfo);

// A boundary (or a place inside a file) where the program changed and the output shows it.
struct ProgramChange {
  std::size_t fileIndex = 0;  // 0-based among the files handed to the rewriter
  std::string file;           // as listed
  std::uint16_t programNumber = 0;  // the source's own
  // Carried: its streams go on in the output program's PIDs; else announced: its own PAT and
  // PMT are passed on under new version numbers.
  bool carried = false;
};

// Makes a join whose files carry different programs (an advertisement with its own program
// number, PMT PID and elementary PIDs between parts of a show) readable as one stream.
//
// The first program of the first file's PAT is the output's program. Wherever the program
// changes (at a file's start, from the first PAT in its first piece and that program's PMT, or
// inside a file at a PAT or PMT that says something new), the new program is matched to the
// output's: when every one of its elementary streams finds one of the output's of the same
// kind (one to one, the same PID and stream_type first, then the same stream_type, then in
// order), its streams are carried on the output's PIDs (each packet's PID field rewritten), and
// its PAT and PMT are rewritten to name the output's program_number, PMT PID and PIDs. Else
// the change is announced: the new program's own sections pass on. Either way every PAT and
// followed PMT keeps the version_number last written on its PID when it says the same, and
// takes one above it when it says something new, or when the PAT before it changed: a reader
// then never takes a new program for a repeat of the old one. Sections are rewritten in place,
// at their own length, with CRC_32 recomputed.
//
// Continuity counters of a PID are left as they are except after a program change inside a
// file, where each output PID's counters run on from where they were (the continuous timeline,
// run after this, makes them run on across files). Payloads, timestamps and adaptation fields
// are not touched; nor are packets of PIDs outside the program.
//
// A section that is not whole within one piece is not rewritten (pieces are megabytes; PSI
// sections repeat every fraction of a second). Only single-section PATs are followed.
//
// Everything that one file hands on to the next is a plain value, saved at beginFile and put
// back by forgetFile.
class ProgramUnifier final : public TimestampRewriter {
 public:
  void resetTimelineState() override;
  void beginFile(const std::string& name) override;
  // Rewrites the piece whole: nothing is held back.
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile, bool) override {
    return rewritePiece(piece, startsFile);
  }
  void forgetFile() override;

  // The program changes the output shows, in order.
  const std::vector<ProgramChange>& changes() const { return changes_; }

 private:
  struct Stream {
    std::uint8_t streamType = 0;
    std::uint16_t pid = 0;
    StreamKind kind = StreamKind::Other;
    bool operator==(const Stream&) const = default;
  };
  struct Program {
    std::uint16_t transportStreamId = 0;
    std::uint16_t programNumber = 0;
    std::uint16_t pmtPid = 0;
    bool mapKnown = false;  // its PMT has been read
    std::uint16_t pcrPid = kNullPid;
    std::vector<Stream> streams;  // by PID
    bool operator==(const Program&) const = default;
  };
  // What was last written on one PSI PID: the section without its version_number and CRC_32.
  struct Written {
    std::uint16_t pid = 0;
    std::uint8_t versionNumber = 0;
    std::vector<std::uint8_t> content;
    bool renew = false;  // the next section here takes a new version whatever it says
  };
  struct Route {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
  };
  // A PSI section found in the piece, on its PID.
  struct FoundSection {
    std::uint16_t pid = 0;
    SectionCollector::Section section;
    std::size_t startPacket() const { return section.extents.front().at / kTsPacketBytes; }
  };
  // Counters of one PID within one file: the last written on it as an output PID, and what is
  // added to its own as a source PID. Stamps tell which file and which program they belong to.
  struct PidCounters {
    std::int8_t lastCc = -1;
    std::uint32_t lastCcStamp = 0;
    std::uint8_t shift = 0;
    std::uint32_t shiftStamp = 0;
  };

  std::size_t rewritePiece(std::span<std::uint8_t> piece, bool startsFile);
  void startFile();
  std::vector<FoundSection> findSections(std::span<std::uint8_t> piece) const;
  // The program the PAT at found[index] names first, with its PMT when one follows in found.
  std::optional<Program> programOfPat(const std::vector<FoundSection>& found,
                                      std::size_t index) const;
  void decide(const Program& next);
  void setRoutes(std::vector<Route> routes);
  std::uint16_t routed(std::uint16_t pid) const { return routeOf_[pid]; }
  void handleSection(std::span<std::uint8_t> piece, const std::vector<FoundSection>& found,
                     std::size_t index);
  // Writes table as the section found at its place; returns true when it says something else
  // than the section last written on outPid.
  template <class Table>
  bool writeTable(std::span<std::uint8_t> piece, const SectionCollector::Section& section,
                  std::uint16_t outPid, Table table, const Table& original);
  Written* written(std::uint16_t pid);
  void renumber(PacketView& packet, std::uint16_t sourcePid, std::uint16_t outPid);

  struct Carried {
    std::optional<Program> output;  // what readers were last told
    std::optional<Program> source;  // the program of the packets passing now
    bool carrying = false;          // the source's streams ride on the output's PIDs
    std::vector<Route> routes;
    std::vector<Written> written;
    std::uint32_t fileNumber = 0;  // of the current file, 1-based
    bool fileOpen = false;
    std::string fileName;
    std::string nextName;  // from beginFile, for the next file
    // Stamps of the current file and of the program in force, for PidCounters.
    std::uint32_t fileStamp = 0;
    std::uint32_t programStamp = 0;
  };
  Carried carried_;
  std::vector<ProgramChange> changes_;
  // Derived from carried_.routes: the output PID of every PID.
  std::array<std::uint16_t, kPidCount> routeOf_ = identityRoutes();
  // Within-file state only, told apart by stamps that never repeat: needs no saving.
  std::array<PidCounters, kPidCount> counters_{};
  std::uint32_t lastStamp_ = 0;

  struct BeforeFile {
    Carried carried;
    std::size_t changeCount = 0;
  };
  std::optional<BeforeFile> beforeFile_;

  static std::array<std::uint16_t, kPidCount> identityRoutes();
};

}  // namespace tsmerge
