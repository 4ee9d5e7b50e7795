#include "programs/program_unifier.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ts/packet.h"

namespace tsmerge {
namespace {

// PSI PIDs followed in one piece: PID 0 and the PMT PIDs its PATs name first. A piece whose
// PATs name more than this is no stream to follow.
constexpr std::size_t kMaxFollowedPids = 16;

// Whole packets whose header can be believed: sync byte, no transport error.
bool headerReadable(const PacketView& packet) {
  return packet.whole() && packet.syncByte() == kTsSyncByte && !packet.transportErrorIndicator();
}

// Descriptors of an elementary stream that name an audio or subtitle coding carried as PES
// private data: ETSI EN 300 468 (AC-3, enhanced AC-3, DTS, AAC; subtitling, teletext) and the
// registration_descriptor of 2.6.8 with the format_identifier a coding registered.
StreamKind privateDataKind(std::span<const std::uint8_t> esInfo) {
  for (const Descriptor& d : readDescriptors(esInfo)) {
    switch (d.descriptorTag) {
      case 0x6A: case 0x7A: case 0x7B: case 0x7C:
        return StreamKind::Audio;
      case 0x56: case 0x59:
        return StreamKind::Subtitles;
      case 0x05: {
        if (d.data.size() < 4) break;
        const char* kAudioFormats[] = {"AC-3", "EAC3", "DTS1", "DTS2", "DTS3", "Opus", "BSSD"};
        for (const char* format : kAudioFormats) {
          if (std::memcmp(d.data.data(), format, 4) == 0) return StreamKind::Audio;
        }
        break;
      }
      default:
        break;
    }
  }
  return StreamKind::Other;
}

}  // namespace

StreamKind streamKind(std::uint8_t streamType, std::span<const std::uint8_t> esInfo) {
  switch (streamType) {
    // MPEG-1 and MPEG-2 video, MPEG-4 visual, AVC, SVC, MVC, HEVC, VVC, AVS, Dirac, AVS2, VC-1.
    case 0x01: case 0x02: case 0x10: case 0x1B: case 0x1F: case 0x20: case 0x24: case 0x33:
    case 0x42: case 0xD1: case 0xD2: case 0xEA:
      return StreamKind::Video;
    // MPEG-1 and MPEG-2 audio, AAC in ADTS and in LATM, MPEG-4 audio, AC-3 and enhanced AC-3
    // as ATSC registers them.
    case 0x03: case 0x04: case 0x0F: case 0x11: case 0x1C: case 0x81: case 0x87:
      return StreamKind::Audio;
    case 0x06:
      return privateDataKind(esInfo);
    default:
      return StreamKind::Other;
  }
}

std::array<std::uint16_t, kPidCount> ProgramUnifier::identityRoutes() {
  std::array<std::uint16_t, kPidCount> routes{};
  for (std::size_t pid = 0; pid < kPidCount; ++pid) routes[pid] = static_cast<std::uint16_t>(pid);
  return routes;
}

void ProgramUnifier::resetTimelineState() { *this = ProgramUnifier(); }

void ProgramUnifier::beginFile(const std::string& name) {
  beforeFile_ = BeforeFile{carried_, changes_.size()};
  carried_.nextName = name;
}

void ProgramUnifier::forgetFile() {
  if (!beforeFile_) return;
  carried_ = std::move(beforeFile_->carried);
  changes_.resize(beforeFile_->changeCount);
  beforeFile_.reset();
  std::vector<Route> routes = carried_.routes;
  carried_.routes.clear();
  routeOf_ = identityRoutes();
  setRoutes(std::move(routes));
}

void ProgramUnifier::startFile() {
  ++carried_.fileNumber;
  carried_.fileOpen = true;
  carried_.fileName = std::move(carried_.nextName);
  carried_.nextName.clear();
  carried_.fileStamp = ++lastStamp_;
  carried_.programStamp = ++lastStamp_;
}

std::size_t ProgramUnifier::rewritePiece(std::span<std::uint8_t> piece, bool startsFile) {
  const bool fileStarts = startsFile || !carried_.fileOpen;
  if (fileStarts) startFile();
  const std::vector<FoundSection> found = findSections(piece);

  // A file's program holds from its first packet: found before anything is passed.
  if (fileStarts) {
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i].pid != kProgramAssociationPid) continue;
      const std::optional<Program> program = programOfPat(found, i);
      if (!program) continue;
      const std::optional<Program>& source = carried_.source;
      // A file whose PMT comes later than its first piece goes on with the program it names
      // when that is the one in force.
      const bool sameWithoutMap = !program->mapKnown && source &&
                                  source->programNumber == program->programNumber &&
                                  source->pmtPid == program->pmtPid;
      if (program != source && !sameWithoutMap) decide(*program);
      break;
    }
  }

  std::size_t next = 0;
  const std::size_t packets = piece.size() / kTsPacketBytes;
  for (std::size_t i = 0; i < packets; ++i) {
    prefetchAhead(piece, i);
    PacketView packet(piece.subspan(i * kTsPacketBytes, kTsPacketBytes));
    if (!headerReadable(packet)) continue;
    for (; next < found.size() && found[next].startPacket() <= i; ++next) {
      handleSection(piece, found, next);
    }
    const std::uint16_t pid = packet.pid();
    if (pid == kNullPid) continue;
    const std::uint16_t out = routed(pid);
    if (out != pid) packet.setPid(out);
    renumber(packet, pid, out);
  }
  return 0;  // nothing held back
}

std::vector<ProgramUnifier::FoundSection> ProgramUnifier::findSections(
    std::span<std::uint8_t> piece) const {
  std::vector<std::pair<std::uint16_t, SectionCollector>> collectors;
  collectors.emplace_back(kProgramAssociationPid, SectionCollector{});
  if (carried_.source) collectors.emplace_back(carried_.source->pmtPid, SectionCollector{});
  std::vector<FoundSection> found;
  std::vector<SectionCollector::Section> done;
  const std::size_t packets = piece.size() / kTsPacketBytes;
  for (std::size_t i = 0; i < packets; ++i) {
    prefetchAhead(piece, i);
    const std::size_t offset = i * kTsPacketBytes;
    const PacketView packet(piece.subspan(offset, kTsPacketBytes));
    const std::uint16_t pid = packet.pid();
    const auto collector = std::find_if(collectors.begin(), collectors.end(),
                                        [&](const auto& c) { return c.first == pid; });
    if (collector == collectors.end() || !packet.parses()) continue;
    collector->second.feed(packet, offset, done);
    for (SectionCollector::Section& section : done) {
      if (pid == kProgramAssociationPid) {
        // Follow the PMT PID of the program this PAT names first.
        const std::optional<ProgramAssociation> pat = readProgramAssociation(section.bytes);
        const ProgramAssociation::Program* first = pat ? pat->firstProgram() : nullptr;
        if (first != nullptr && collectors.size() < kMaxFollowedPids &&
            std::none_of(collectors.begin(), collectors.end(),
                         [&](const auto& c) { return c.first == first->pid; })) {
          collectors.emplace_back(first->pid, SectionCollector{});
        }
      }
      found.push_back({pid, std::move(section)});
    }
    done.clear();
  }
  // In the order the sections begin, which is the order they are handled in.
  std::stable_sort(found.begin(), found.end(), [](const FoundSection& a, const FoundSection& b) {
    return a.section.extents.front().at < b.section.extents.front().at;
  });
  return found;
}

std::optional<ProgramUnifier::Program> ProgramUnifier::programOfPat(
    const std::vector<FoundSection>& found, std::size_t index) const {
  const std::optional<ProgramAssociation> pat = readProgramAssociation(found[index].section.bytes);
  if (!pat || !pat->currentNextIndicator || pat->lastSectionNumber != 0) return std::nullopt;
  const ProgramAssociation::Program* first = pat->firstProgram();
  if (first == nullptr) return std::nullopt;
  Program program;
  program.transportStreamId = pat->transportStreamId;
  program.programNumber = first->programNumber;
  program.pmtPid = first->pid;
  for (std::size_t i = index + 1; i < found.size(); ++i) {
    if (found[i].pid != program.pmtPid) continue;
    const std::optional<ProgramMap> pmt = readProgramMap(found[i].section.bytes);
    if (!pmt || !pmt->currentNextIndicator || pmt->programNumber != program.programNumber) {
      continue;
    }
    program.mapKnown = true;
    program.pcrPid = pmt->pcrPid;
    for (const ProgramMap::ElementaryStream& es : pmt->streams) {
      program.streams.push_back(
          {es.streamType, es.elementaryPid, streamKind(es.streamType, es.esInfo)});
    }
    std::stable_sort(program.streams.begin(), program.streams.end(),
                     [](const Stream& a, const Stream& b) { return a.pid < b.pid; });
    break;
  }
  return program;
}

namespace {

// Pairs each stream of next with one of output's of the same kind, one to one: the same PID and
// stream_type first, then the same stream_type, then (for video, audio and subtitles) in order.
// Returns next's PIDs against output's, or nothing when some stream finds no partner.
template <class Stream>
std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> matchStreams(
    const std::vector<Stream>& next, const std::vector<Stream>& output) {
  if (next.size() != output.size()) return std::nullopt;
  std::vector<int> partner(next.size(), -1);
  std::vector<bool> taken(output.size(), false);
  const auto pass = [&](auto fits) {
    for (std::size_t n = 0; n < next.size(); ++n) {
      if (partner[n] >= 0) continue;
      for (std::size_t o = 0; o < output.size(); ++o) {
        if (taken[o] || next[n].kind != output[o].kind || !fits(next[n], output[o])) continue;
        partner[n] = static_cast<int>(o);
        taken[o] = true;
        break;
      }
    }
  };
  pass([](const Stream& n, const Stream& o) { return n.pid == o.pid && n.streamType == o.streamType; });
  pass([](const Stream& n, const Stream& o) { return n.streamType == o.streamType; });
  pass([](const Stream& n, const Stream&) { return n.kind != StreamKind::Other; });
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (std::size_t n = 0; n < next.size(); ++n) {
    if (partner[n] < 0) return std::nullopt;
    pairs.emplace_back(next[n].pid, output[static_cast<std::size_t>(partner[n])].pid);
  }
  return pairs;
}

template <class Program>
bool carriesStream(const Program& program, std::uint16_t pid) {
  return std::any_of(program.streams.begin(), program.streams.end(),
                     [&](const auto& s) { return s.pid == pid; });
}

}  // namespace

void ProgramUnifier::decide(const Program& next) {
  carried_.programStamp = ++lastStamp_;
  carried_.source = next;
  if (!carried_.output) {
    carried_.output = next;
    carried_.carrying = false;
    setRoutes({});
    return;
  }
  const Program& output = *carried_.output;
  // Said already: the same program, or the PMT of a program announced before its PMT was read.
  Program nextInOutputStream = next;
  nextInOutputStream.transportStreamId = output.transportStreamId;
  const bool said = nextInOutputStream == output ||
                    (!output.mapKnown && output.programNumber == next.programNumber &&
                     output.pmtPid == next.pmtPid);
  std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> pairs;
  if (next.mapKnown && output.mapKnown) pairs = matchStreams(next.streams, output.streams);
  if (!pairs) {
    carried_.output = next;
    carried_.carrying = false;
    setRoutes({});
    if (!said) {
      changes_.push_back({carried_.fileNumber - 1, carried_.fileName, next.programNumber, false});
    }
    return;
  }
  std::vector<Route> routes;
  for (const auto& [from, to] : *pairs) {
    if (from != to) routes.push_back({from, to});
  }
  if (next.pmtPid != output.pmtPid) routes.push_back({next.pmtPid, output.pmtPid});
  // The PCR goes with the stream that carries it; a PCR of its own goes to the output's own.
  std::uint16_t pcrPid = next.pcrPid;
  if (carriesStream(next, next.pcrPid)) {
    for (const auto& [from, to] : *pairs) {
      if (from == next.pcrPid) pcrPid = to;
    }
  } else if (next.pcrPid != kNullPid && output.pcrPid != kNullPid &&
             !carriesStream(output, output.pcrPid)) {
    pcrPid = output.pcrPid;
    if (next.pcrPid != pcrPid) routes.push_back({next.pcrPid, pcrPid});
  }
  Program carried = output;
  carried.pcrPid = pcrPid;
  carried.streams.clear();
  for (std::size_t i = 0; i < next.streams.size(); ++i) {
    Stream s = next.streams[i];
    s.pid = (*pairs)[i].second;
    carried.streams.push_back(s);
  }
  std::stable_sort(carried.streams.begin(), carried.streams.end(),
                   [](const Stream& a, const Stream& b) { return a.pid < b.pid; });
  carried_.output = std::move(carried);
  carried_.carrying = true;
  setRoutes(std::move(routes));
  if (!said) {
    changes_.push_back({carried_.fileNumber - 1, carried_.fileName, next.programNumber, true});
  }
}

void ProgramUnifier::setRoutes(std::vector<Route> routes) {
  for (const Route& r : carried_.routes) routeOf_[r.from] = r.from;
  carried_.routes = std::move(routes);
  for (const Route& r : carried_.routes) routeOf_[r.from] = r.to;
}

ProgramUnifier::Written* ProgramUnifier::written(std::uint16_t pid) {
  for (Written& w : carried_.written) {
    if (w.pid == pid) return &w;
  }
  return nullptr;
}

void ProgramUnifier::handleSection(std::span<std::uint8_t> piece,
                                   const std::vector<FoundSection>& found, std::size_t index) {
  const FoundSection& f = found[index];
  if (f.pid == kProgramAssociationPid) {
    const std::optional<ProgramAssociation> pat = readProgramAssociation(f.section.bytes);
    if (!pat || !pat->currentNextIndicator || pat->lastSectionNumber != 0) return;
    const ProgramAssociation::Program* first = pat->firstProgram();
    if (first == nullptr) return;
    const std::optional<Program>& source = carried_.source;
    if (!source || source->programNumber != first->programNumber ||
        source->pmtPid != first->pid) {
      if (const std::optional<Program> program = programOfPat(found, index)) decide(*program);
    } else {
      carried_.source->transportStreamId = pat->transportStreamId;
    }
    ProgramAssociation out = *pat;
    if (carried_.carrying) {
      out.transportStreamId = carried_.output->transportStreamId;
      out.firstProgram()->programNumber = carried_.output->programNumber;
      out.firstProgram()->pid = carried_.output->pmtPid;
    }
    if (writeTable(piece, f.section, kProgramAssociationPid, out, *pat)) {
      // A reader that meets a new PAT reads the PMT afresh: it must not look like a repeat.
      if (Written* pmt = written(out.firstProgram()->pid)) pmt->renew = true;
    }
    return;
  }
  if (!carried_.source || f.pid != carried_.source->pmtPid) return;
  const std::optional<ProgramMap> pmt = readProgramMap(f.section.bytes);
  if (!pmt || !pmt->currentNextIndicator || pmt->programNumber != carried_.source->programNumber) {
    return;
  }
  Program next = *carried_.source;
  next.mapKnown = true;
  next.pcrPid = pmt->pcrPid;
  next.streams.clear();
  for (const ProgramMap::ElementaryStream& es : pmt->streams) {
    next.streams.push_back({es.streamType, es.elementaryPid, streamKind(es.streamType, es.esInfo)});
  }
  std::stable_sort(next.streams.begin(), next.streams.end(),
                   [](const Stream& a, const Stream& b) { return a.pid < b.pid; });
  if (next != carried_.source) decide(next);
  ProgramMap out = *pmt;
  if (carried_.carrying) {
    out.programNumber = carried_.output->programNumber;
    out.pcrPid = carried_.output->pcrPid;
    for (ProgramMap::ElementaryStream& es : out.streams) es.elementaryPid = routed(es.elementaryPid);
  }
  writeTable(piece, f.section, routed(f.pid), std::move(out), *pmt);
}

template <class Table>
bool ProgramUnifier::writeTable(std::span<std::uint8_t> piece,
                                const SectionCollector::Section& section, std::uint16_t outPid,
                                Table table, const Table& original) {
  table.versionNumber = 0;
  std::vector<std::uint8_t> content = encodeSection(table);
  content.resize(content.size() - kCrcBytes);
  bool changed = false;
  Written* last = written(outPid);
  if (last == nullptr) {
    carried_.written.push_back({outPid, original.versionNumber, std::move(content), false});
    table.versionNumber = original.versionNumber;
  } else {
    // A section keeps its own version_number unless a reader would take it for a repeat of the
    // one written last on its PID while it says something new: then it takes the next one.
    changed = content != last->content;
    const bool mustDiffer = changed || last->renew;
    if (mustDiffer && original.versionNumber == last->versionNumber) {
      last->versionNumber = static_cast<std::uint8_t>((last->versionNumber + 1) % kVersionModulus);
    } else {
      last->versionNumber = original.versionNumber;
    }
    last->renew = false;
    last->content = std::move(content);
    table.versionNumber = last->versionNumber;
  }
  if (!(table == original)) {
    const std::vector<std::uint8_t> bytes = encodeSection(table);
    if (bytes.size() == section.bytes.size()) writeSection(piece, section.extents, bytes);
  }
  return changed;
}

void ProgramUnifier::renumber(PacketView& packet, std::uint16_t sourcePid, std::uint16_t outPid) {
  PidCounters& out = counters_[outPid];
  PidCounters& source = counters_[sourcePid];
  unsigned cc = packet.continuityCounter();
  if (source.shiftStamp != carried_.programStamp) {
    // The PID's first packet under the program in force: when its output PID already had
    // packets in this file, under another program, its counters run on from them.
    source.shiftStamp = carried_.programStamp;
    source.shift = 0;
    if (out.lastCcStamp == carried_.fileStamp) {
      const unsigned expected =
          (static_cast<unsigned>(out.lastCc) + (packet.hasPayload() ? 1 : 0)) & 0x0F;
      source.shift = static_cast<std::uint8_t>((expected - cc) & 0x0F);
    }
  }
  if (source.shift != 0) {
    cc = (cc + source.shift) & 0x0F;
    packet.setContinuityCounter(cc);
  }
  out.lastCc = static_cast<std::int8_t>(cc);
  out.lastCcStamp = carried_.fileStamp;
}

}  // namespace tsmerge
