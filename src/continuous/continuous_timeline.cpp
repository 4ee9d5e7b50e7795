#include "continuous/continuous_timeline.h"

#include <algorithm>

#include "ts/pes.h"

namespace tsmerge {
namespace {

// PIDs followed per file; a file with more streams than this has its further ones rewritten but
// not measured.
constexpr std::size_t kMaxTracks = 64;

// How far past its first PCR a file is read for the starts of the other streams: a multiplexer
// interleaves its streams far closer than this (the T-STD buffers hold about 1 s).
constexpr std::int64_t kLookAheadPcrTicks = 2 * kClockHz * kSystemTicksPerTick;

// Inside a file the reading on from a jump ends once one stream has gone on this long in the
// clock it is in.
constexpr std::int64_t kWindowTicks = kClockHz;

// The most packets read on from a start: held back, with a partial packet behind them, they stay
// within what the merge job takes back.
constexpr std::uint64_t kMaxWindowPackets = kMaxHeldBackBytes / kTsPacketBytes - 1;

// Packet i of a piece that holds at least i + 1 whole packets.
PacketView packetAt(std::span<std::uint8_t> piece, std::uint64_t i) {
  return PacketView(piece.subspan(static_cast<std::size_t>(i) * kTsPacketBytes, kTsPacketBytes));
}

}  // namespace

void ContinuousTimeline::Run::add(std::int64_t decode) {
  if (count == 0) first = decode;
  if (count != 0 && tickDelta(decode, last) < 0) ++stepsBack;
  last = decode;
  ++count;
}

void ContinuousTimeline::resetTimelineState() { *this = ContinuousTimeline(mode_); }

void ContinuousTimeline::beginFile(const std::string& name) {
  beforeFile_ = BeforeFile{};
  BeforeFile& b = *beforeFile_;
  b.carried = carried_;
  std::vector<TimelineBoundary> boundaries = std::move(summary_.boundaries);
  b.summary = summary_;
  b.boundaryCount = boundaries.size();
  summary_.boundaries = std::move(boundaries);
  carried_.nextName = name;
}

void ContinuousTimeline::forgetFile() {
  if (!beforeFile_) return;
  BeforeFile& b = *beforeFile_;
  carried_ = std::move(b.carried);
  std::vector<TimelineBoundary> boundaries = std::move(summary_.boundaries);
  boundaries.resize(b.boundaryCount);
  summary_ = std::move(b.summary);
  summary_.boundaries = std::move(boundaries);
  for (const auto& [pid, record] : b.replacedPids) pids_[pid] = record;
  beforeFile_.reset();
}

// Each packet is read once, as it first arrives, and rewritten once its offset is known: at
// once, or when the window it lies in closes. The piece begins with the first packet not yet
// given back as final (the bytes held back the last time come first).
std::size_t ContinuousTimeline::correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                                              bool endsFile) {
  if (startsFile || !carried_.file.open) startFile();
  FileRecord& f = carried_.file;
  const std::uint64_t pieceStart = f.written;
  const std::uint64_t packets = piece.size() / kTsPacketBytes;
  const bool rewrite = mode_ == Mode::Rewrite;
  for (std::uint64_t i = f.scanned - pieceStart; i < packets; ++i) {
    prefetchAhead(piece, static_cast<std::size_t>(i));
    const PacketView packet = packetAt(piece, i);
    const std::uint64_t at = pieceStart + i;
    PacketFacts facts;
    const bool passes = scanPacket(packet, at, facts);
    f.scanned = at + 1;
    if (!rewrite || f.window) continue;
    if (f.written == at) {
      // Nothing waits: the packet is rewritten from what its reading found.
      if (passes) rewritePacket(packet, at, facts);
      f.written = at + 1;
    } else {
      writeUpTo(piece, pieceStart, f.scanned);
    }
  }
  if (endsFile && f.window) closeWindow(f.scanned, true);
  // Observe mode rewrites nothing, so it has nothing to wait for.
  if (mode_ != Mode::Rewrite) {
    f.written = f.scanned;
    return 0;
  }
  writeUpTo(piece, pieceStart, f.window ? f.window->start : f.scanned);
  // A file's last piece is written whole: a partial packet at its end passes as it is.
  if (endsFile) return 0;
  const std::uint64_t done = std::min(f.written - pieceStart, packets);
  return piece.size() - static_cast<std::size_t>(done) * kTsPacketBytes;
}

void ContinuousTimeline::finishMerge() { finishFile(); }

void ContinuousTimeline::startFile() {
  finishFile();
  ++carried_.fileNumber;
  carried_.file = FileRecord{};
  FileRecord& f = carried_.file;
  f.open = true;
  f.name = std::move(carried_.nextName);
  f.discontinuity = carried_.nextDiscontinuity;
  f.writeOffset = carried_.offset;
  carried_.nextName.clear();
  carried_.nextDiscontinuity = false;
  openWindow(Window::Kind::FileStart, 0);
}

void ContinuousTimeline::finishFile() {
  FileRecord& f = carried_.file;
  if (!f.open) return;
  // A file whose last piece was never announced: its window closes where its packets ended.
  if (f.window) closeWindow(f.scanned, true);
  f.open = false;
  std::vector<const StreamTrack*> ends;
  for (const StreamTrack& t : f.tracks) ends.push_back(&t);
  endStretch(ends, referenceTrack(), f.havePcr, f.lastPcr);
}

const StreamTrack* ContinuousTimeline::referenceTrack() const {
  const FileRecord& f = carried_.file;
  if (f.refPid < 0) return nullptr;
  const PidRecord& record = pids_[static_cast<std::size_t>(f.refPid)];
  if (record.scanFile != carried_.fileNumber || record.track == kNoTrack) return nullptr;
  return &f.tracks[record.track];
}

// ---- Reading

// Returns false for a packet that passes as it is.
bool ContinuousTimeline::scanPacket(PacketView packet, std::uint64_t at, PacketFacts& facts) {
  // A packet that does not parse passes as it is, counter included.
  if (!packet.parses()) return false;
  const std::uint16_t pid = packet.pid();
  if (pid == kNullPid) return false;
  PidRecord& record = pids_[pid];
  if (record.scanFile != carried_.fileNumber) {
    if (beforeFile_) beforeFile_->replacedPids.emplace_back(pid, record);
    record.scanFile = carried_.fileNumber;
    record.sourceCc = -1;
    record.track = kNoTrack;
  }
  facts = readFacts(packet, record);
  record.sourceCc = static_cast<std::int8_t>(packet.continuityCounter());

  FileRecord& f = carried_.file;
  if (f.window && endsWindowBefore(facts, at)) closeWindow(at);
  if (facts.counterBreak) noteCounterBreak(facts, at);
  if (facts.lanePcr) notePcr(facts, at);
  if (facts.timestamp) noteTimestamp(facts, at);
  if (record.track != kNoTrack && !streamIdIsVideo(f.tracks[record.track].streamId)) {
    noteData(packet, facts);
  }
  if (f.window && f.window->kind == Window::Kind::InsideFile && f.window->confirmed &&
      everyStreamSwitched()) {
    closeWindow(at + 1);
  }
  if (f.window && f.window->kind == Window::Kind::FileStart && (facts.timestamp || facts.lanePcr) &&
      fileStartSettled()) {
    closeWindow(at + 1);
  }
  return true;
}

// Whether reading on could no longer change the file's start: the reference stream is the PCR's
// PID, whose timestamps have begun, and every stream of the stretch before has begun (a stream
// new to the file moves nothing).
bool ContinuousTimeline::fileStartSettled() const {
  const FileRecord& f = carried_.file;
  if (f.pcrPid < 0) return false;
  const auto begun = [&](std::uint16_t pid) {
    const PidRecord& record = pids_[pid];
    return record.scanFile == carried_.fileNumber && record.track != kNoTrack &&
           f.tracks[record.track].count != 0;
  };
  if (!begun(static_cast<std::uint16_t>(f.pcrPid))) return false;
  return std::all_of(carried_.previousEnds.begin(), carried_.previousEnds.end(),
                     [&](const StreamEnd& e) { return begun(e.pid); });
}

ContinuousTimeline::PacketFacts ContinuousTimeline::readFacts(const PacketView& packet,
                                                              const PidRecord& record) const {
  PacketFacts facts;
  facts.pid = packet.pid();
  // Continuity counters (2.4.3.3): a packet with payload counts one up, one without repeats the
  // count. (A packet with payload sent twice repeats it too; where two recordings meet, a count
  // that repeats is taken for their seam all the same.)
  if (record.sourceCc >= 0) {
    const unsigned last = static_cast<unsigned>(record.sourceCc);
    facts.counterBreak =
        packet.continuityCounter() != ((last + (packet.hasPayload() ? 1 : 0)) & 0xF);
  }
  if (packet.hasPcr()) {
    // An extension of 300 or more is out of range; such a PCR is left as it is.
    facts.anyPcr = pcrValue(packet.pcrBase(), packet.pcrExtension());
    const int pcrPid = carried_.file.pcrPid;
    if (facts.anyPcr >= 0 && (pcrPid < 0 || static_cast<int>(facts.pid) == pcrPid)) {
      facts.lanePcr = true;
      facts.pcr = facts.anyPcr;
      facts.discontinuity = packet.hasDiscontinuityIndicator();
    }
  }
  if (packet.hasPayload() && packet.payloadUnitStartIndicator()) {
    const PesTimestamps& pes = facts.pes = findPesTimestamps(packet);
    if (pes.hasPts()) {
      facts.timestamp = true;
      facts.streamId = pes.streamId;
      facts.decode =
          PesTimestampField(packet.data() + (pes.hasDts() ? pes.dtsOffset : pes.ptsOffset)).value();
    }
    facts.dataAt = pesDataOffset(packet);
  }
  return facts;
}

std::int64_t ContinuousTimeline::frameOf(const StreamTrack& t) const {
  const std::int64_t frame = t.frameTicks();
  if (frame != 0 || static_cast<int>(t.pid) != carried_.file.refPid) return frame;
  return carried_.previousFrame;
}

// The rule of the boundaries, step by step: a decode timestamp more than half a frame behind the
// one before, or kForwardJumpLimit or more ahead of it.
bool ContinuousTimeline::jumpsFrom(const StreamTrack& t, std::int64_t decode) const {
  if (t.count == 0) return false;
  const std::int64_t step = tickDelta(decode, t.last);
  return 2 * step < -frameOf(t) || step >= kForwardJumpLimit;
}

// The same for the PCR, measured by the reference stream's frame.
bool ContinuousTimeline::pcrJumpsFrom(std::int64_t last, std::int64_t pcr) const {
  const StreamTrack* ref = referenceTrack();
  const std::int64_t frame = ref != nullptr ? frameOf(*ref) : carried_.previousFrame;
  const std::int64_t step = pcrDelta(pcr, last);
  return 2 * step < -frame * kSystemTicksPerTick ||
         step >= kForwardJumpLimit * kSystemTicksPerTick;
}

ContinuousTimeline::LaneWindow& ContinuousTimeline::lane(std::size_t t) {
  Window& w = *carried_.file.window;
  if (w.lanes.size() <= t) w.lanes.resize(t + 1);
  return w.lanes[t];
}

// Whether the open window ends before this packet: it has read on as far as it may, or the
// packet starts a second stretch before the first one is settled.
bool ContinuousTimeline::endsWindowBefore(const PacketFacts& facts, std::uint64_t at) const {
  const FileRecord& f = carried_.file;
  const Window& w = *f.window;
  if (at - w.start >= kMaxWindowPackets) return true;
  const PcrWindow& p = w.pcr;
  const PidRecord& record = pids_[facts.pid];
  const StreamTrack* t =
      facts.timestamp && record.track != kNoTrack ? &f.tracks[record.track] : nullptr;
  if (w.kind == Window::Kind::FileStart) {
    if (facts.lanePcr && p.seen && pcrDelta(facts.pcr, p.firstSeen) > kLookAheadPcrTicks) {
      return true;
    }
    if (!stretchesInFiles()) return false;
    // A seam in the file's first seconds (two recordings back to back) shows first in the
    // counters: what came before it is the file's start.
    if (facts.counterBreak) return true;
    if (facts.lanePcr && p.seen && (facts.discontinuity || pcrJumpsFrom(f.lastPcr, facts.pcr))) {
      return true;
    }
    return t != nullptr && jumpsFrom(*t, facts.decode);
  }
  if (facts.lanePcr && f.havePcr) {
    const bool jumps = facts.discontinuity || pcrJumpsFrom(f.lastPcr, facts.pcr);
    if (p.switched && jumps) return true;
    if (!jumps && p.seen && pcrDelta(facts.pcr, p.firstSeen) >= kWindowTicks * kSystemTicksPerTick) {
      return true;
    }
  }
  if (t != nullptr && record.track < w.lanes.size()) {
    const LaneWindow& l = w.lanes[record.track];
    const bool jumps = l.switched ? jumpsFrom(l.fresh, facts.decode)
                                  : w.indicator || jumpsFrom(*t, facts.decode);
    if (l.switched && jumps) return true;
    if (!jumps && l.seen && tickDelta(facts.decode, l.firstSeen) >= kWindowTicks) return true;
  }
  return false;
}

// Outside a window, a counter that breaks in a file whose start is decided opens one: where a
// file holds two recordings back to back, their seam shows first in the counters.
void ContinuousTimeline::noteCounterBreak(const PacketFacts& facts, std::uint64_t at) {
  FileRecord& f = carried_.file;
  if (!facts.counterBreak || !f.decided || !stretchesInFiles()) return;
  if (!f.window) openWindow(Window::Kind::InsideFile, at);
  Window& w = *f.window;
  if (w.kind != Window::Kind::InsideFile) return;
  const bool known = std::any_of(w.counterBreaks.begin(), w.counterBreaks.end(),
                                 [&](const Switch& s) { return s.pid == facts.pid; });
  if (!known) w.counterBreaks.push_back({facts.pid, at});
}

void ContinuousTimeline::notePcr(const PacketFacts& facts, std::uint64_t at) {
  if (!facts.lanePcr) return;
  FileRecord& f = carried_.file;
  f.pcrPid = facts.pid;
  const bool jumps =
      f.havePcr && (facts.discontinuity || pcrJumpsFrom(f.lastPcr, facts.pcr));
  if (!f.window && f.decided && jumps && stretchesInFiles()) {
    openWindow(Window::Kind::InsideFile, at);
  }
  if (f.window) {
    Window& w = *f.window;
    PcrWindow& p = w.pcr;
    if (w.kind == Window::Kind::InsideFile && !p.switched && jumps) {
      // The PCR's new stretch begins here.
      p.switched = true;
      p.switchAt = at;
      p.haveBefore = true;
      p.before = f.lastPcr;
      p.first = facts.pcr;
      p.seen = false;
      if (facts.discontinuity) w.confirmed = w.indicator = true;
    }
    if (!p.seen) {
      p.seen = true;
      p.firstSeen = facts.pcr;
    }
  }
  f.havePcr = true;
  f.lastPcr = facts.pcr;
}

void ContinuousTimeline::noteTimestamp(const PacketFacts& facts, std::uint64_t at) {
  if (!facts.timestamp) return;
  StreamTrack* main = track(facts.pid, facts.streamId);
  if (main == nullptr) return;
  FileRecord& f = carried_.file;
  const std::size_t k = pids_[facts.pid].track;
  // A file whose first packets held no timestamp: its start is read from its first one.
  if (!f.decided && !f.window) openWindow(Window::Kind::FileStart, at);
  if (f.window && f.window->kind == Window::Kind::FileStart) {
    main->startPes(facts.decode);
    lane(k).run.add(facts.decode);
    return;
  }
  const bool isRef = static_cast<int>(facts.pid) == f.refPid;
  if (!f.window && stretchesInFiles() && jumpsFrom(*main, facts.decode)) {
    openWindow(Window::Kind::InsideFile, at);
  }
  if (!f.window) {
    main->startPes(facts.decode);
    if (isRef) noteReferenceDecode(addTicks(facts.decode, carried_.offset));
    return;
  }
  Window& w = *f.window;
  LaneWindow& l = lane(k);
  if (!l.seen) {
    l.seen = true;
    l.seenAt = at;
    l.firstSeen = facts.decode;
    l.atOpen = *main;
    l.sinceOpen = main->emptied();
  }
  if (!l.switched && (w.indicator || jumpsFrom(*main, facts.decode))) {
    // The stream's new stretch begins here; the reference stream's makes the window a start.
    l.switched = true;
    l.switchAt = at;
    l.before = *main;
    l.fresh = main->emptied();
    l.firstSeen = facts.decode;
    if (isRef) w.confirmed = true;
  }
  // The stream's whole track goes on as well, for a window that comes to nothing.
  main->startPes(facts.decode);
  l.sinceOpen.startPes(facts.decode);
  if (l.switched) {
    l.fresh.startPes(facts.decode);
    l.run.add(facts.decode);
  } else if (isRef) {
    noteReferenceDecode(addTicks(facts.decode, carried_.offset));
  }
}

// The PES data bytes of audio, for where its last access unit ends (a video stream ends by its
// frame step).
void ContinuousTimeline::noteData(const PacketView& packet, const PacketFacts& facts) {
  const PidRecord& record = pids_[facts.pid];
  if (record.track == kNoTrack || !packet.hasPayload()) return;
  std::size_t from = packet.payloadOffset();
  // A PES header's bytes are not data; a PES without a timestamp continues the unit before.
  if (packet.payloadUnitStartIndicator() && facts.dataAt != 0) from = facts.dataAt;
  if (from >= kTsPacketBytes) return;
  const std::uint8_t* bytes = packet.data() + from;
  const std::size_t count = kTsPacketBytes - from;
  FileRecord& f = carried_.file;
  f.tracks[record.track].addData(bytes, count);
  if (!f.window || f.window->kind != Window::Kind::InsideFile ||
      record.track >= f.window->lanes.size()) {
    return;
  }
  LaneWindow& l = f.window->lanes[record.track];
  if (l.seen) l.sinceOpen.addData(bytes, count);
  if (l.switched) l.fresh.addData(bytes, count);
}

// Whether every stream, and the PCR, of the stretch before has begun its new stretch.
bool ContinuousTimeline::everyStreamSwitched() const {
  const FileRecord& f = carried_.file;
  const Window& w = *f.window;
  for (std::size_t k = 0; k < f.tracks.size(); ++k) {
    if (f.tracks[k].count == 0) continue;
    if (k >= w.lanes.size() || !w.lanes[k].switched) return false;
  }
  return !f.havePcr || w.pcr.switched;
}

// The PID's track in the current file, made at its first timestamp; null when the file already
// has kMaxTracks. The PID's record belongs to the current file already (scanPacket sees to it).
StreamTrack* ContinuousTimeline::track(std::uint16_t pid, std::uint8_t streamId) {
  PidRecord& record = pids_[pid];
  FileRecord& f = carried_.file;
  if (record.track != kNoTrack) return &f.tracks[record.track];
  if (f.tracks.size() == kMaxTracks) return nullptr;
  record.track = static_cast<std::uint8_t>(f.tracks.size());
  StreamTrack& t = f.tracks.emplace_back();
  t.pid = pid;
  t.streamId = streamId;
  return &t;
}

void ContinuousTimeline::openWindow(Window::Kind kind, std::uint64_t at) {
  FileRecord& f = carried_.file;
  f.window = Window{};
  f.window->kind = kind;
  f.window->start = at;
}

void ContinuousTimeline::closeWindow(std::uint64_t at, bool fileEnds) {
  FileRecord& f = carried_.file;
  if (f.window->kind == Window::Kind::FileStart) {
    closeFileStart(at);
  } else {
    closeInsideFile(at, fileEnds);
  }
  f.window.reset();
}

// Where each stream starts and the first PCR; picks the file's reference stream. Without any
// PES timestamp the file's start stays open, and its first timestamp opens another window.
void ContinuousTimeline::closeFileStart(std::uint64_t) {
  FileRecord& f = carried_.file;
  Window& w = *f.window;
  std::vector<StreamStart> starts;
  for (const StreamTrack& t : f.tracks) {
    if (t.count != 0) starts.push_back({t.pid, t.streamId, t.first});
  }
  if (starts.empty()) return;

  std::size_t reference = starts.size();
  for (std::size_t i = 0; i < starts.size() && reference == starts.size(); ++i) {
    if (static_cast<int>(starts[i].pid) == f.pcrPid) reference = i;
  }
  for (std::size_t i = 0; i < starts.size() && reference == starts.size(); ++i) {
    if (streamIdIsVideo(starts[i].streamId)) reference = i;
  }
  if (reference == starts.size()) {
    reference = 0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      if (tickDelta(starts[i].decode, starts[reference].decode) < 0) reference = i;
    }
  }
  f.refPid = starts[reference].pid;
  f.decided = true;
  decide(starts, reference, w.pcr.seen, w.pcr.firstSeen, {});
  const std::size_t refTrack = pids_[starts[reference].pid].track;
  if (refTrack < w.lanes.size()) noteReferenceRun(w.lanes[refTrack].run, carried_.offset);
  if (mode_ == Mode::Rewrite && carried_.offset != f.writeOffset) {
    DecidedStart start;
    start.from = start.close = w.start;
    start.offset = carried_.offset;
    f.decidedStarts.push_back(std::move(start));
  }
}

// A window inside a file: a start where the reference stream jumped (or a discontinuity_indicator
// announced it), else nothing but a stream's own jump or a counter's break, left as they are.
void ContinuousTimeline::closeInsideFile(std::uint64_t at, bool fileEnds) {
  FileRecord& f = carried_.file;
  Window& w = *f.window;
  const StreamTrack* refMain = referenceTrack();
  const std::size_t refTrack = refMain != nullptr ? pids_[refMain->pid].track : kNoTrack;
  const LaneWindow* ref = refTrack < w.lanes.size() && w.lanes[refTrack].switched
                              ? &w.lanes[refTrack]
                              : nullptr;
  // No start where the reference stream did not jump, nor where only its timestamps did and
  // the PCR ran on: the PCR is the clock (2.4.2.1), and a stream whose decode timestamps step
  // back without it (PTS alone on reordered frames) is no new recording. Every stream's whole
  // track went on.
  if (ref == nullptr || (f.havePcr && !w.pcr.switched)) {
    if (ref != nullptr) noteReferenceRun(ref->run, carried_.offset);
    return;
  }
  switchLate(*ref);

  // The stretch before ends: each stream where it stood before its switch, or here.
  std::vector<const StreamTrack*> ends;
  std::vector<StreamStart> starts;
  std::size_t reference = 0;
  for (std::size_t k = 0; k < f.tracks.size(); ++k) {
    const LaneWindow* l = k < w.lanes.size() && w.lanes[k].switched ? &w.lanes[k] : nullptr;
    ends.push_back(l != nullptr ? &l->before : &f.tracks[k]);
    if (l == nullptr || l->fresh.count == 0) continue;
    if (k == refTrack) reference = starts.size();
    starts.push_back({l->fresh.pid, l->fresh.streamId, l->fresh.first});
  }
  const bool pcrBefore = w.pcr.switched ? w.pcr.haveBefore : f.havePcr;
  endStretch(ends, &ref->before, pcrBefore, w.pcr.switched ? w.pcr.before : f.lastPcr);
  decide(starts, reference, w.pcr.switched, w.pcr.first,
         {TimelineBoundary::Place::InsideFile, ref->switchAt, w.indicator});
  noteReferenceRun(ref->run, carried_.offset);

  // The streams go on in the new stretch; one that had not met it there takes it from here.
  // Where the file ended first, those streams meet it in the next file: its start makes room for
  // them even where its clock runs on.
  for (std::size_t k = 0; k < f.tracks.size(); ++k) {
    const bool switched = k < w.lanes.size() && w.lanes[k].switched;
    if (!switched && fileEnds && f.tracks[k].count != 0) {
      carried_.streamsToMeet.push_back(f.tracks[k].pid);
    }
    f.tracks[k] = switched ? w.lanes[k].fresh : f.tracks[k].emptied();
  }
  if (mode_ == Mode::Rewrite) {
    DecidedStart start;
    start.from = w.start;
    start.close = at;
    start.offset = carried_.offset;
    for (std::size_t k = 0; k < w.lanes.size(); ++k) {
      if (w.lanes[k].switched) start.streams.push_back({f.tracks[k].pid, w.lanes[k].switchAt});
    }
    if (w.pcr.switched) start.pcr = Switch{static_cast<std::uint16_t>(f.pcrPid), w.pcr.switchAt};
    start.counters = std::move(w.counterBreaks);
    f.decidedStarts.push_back(std::move(start));
  }
}

// A stream that met the window in the new clock before any sign of it (its own jump too small
// to tell, or ahead of a discontinuity_indicator) began its new stretch with its first timestamp
// in the window: told by its first step there, nearer the reference stream's jump than its own
// frame. A stream new to the file begins there too.
void ContinuousTimeline::switchLate(const LaneWindow& ref) {
  Window& w = *carried_.file.window;
  const std::int64_t refStep = tickDelta(ref.fresh.first, ref.before.last);
  for (LaneWindow& l : w.lanes) {
    if (&l == &ref || !l.seen || (l.switched && l.switchAt == l.seenAt)) continue;
    if (l.atOpen.count != 0) {
      const std::int64_t step = tickDelta(l.sinceOpen.first, l.atOpen.last);
      const std::int64_t frame = l.atOpen.frameTicks();
      const auto distance = [](std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; };
      if (distance(step, refStep) >= distance(step, frame)) continue;
    }
    l.switched = true;
    l.switchAt = l.seenAt;
    l.before = l.atOpen;
    l.fresh = l.sinceOpen;
  }
}

// The stretch with a clock ends: its streams' ends, its reference stream's end and frame, and its
// last PCR, in output time, for the next start to be measured against.
void ContinuousTimeline::endStretch(const std::vector<const StreamTrack*>& ends,
                                    const StreamTrack* reference, bool havePcr,
                                    std::int64_t lastPcr) {
  if (havePcr) {
    carried_.previousPcr = addPcrTicks(lastPcr, carried_.offset);
    carried_.havePreviousPcr = true;
  }
  if (reference == nullptr || reference->count == 0) return;
  // A stream still to meet a jump keeps its end from before it.
  std::vector<StreamEnd> previousEnds;
  for (const StreamEnd& e : carried_.previousEnds) {
    const auto& meet = carried_.streamsToMeet;
    if (std::find(meet.begin(), meet.end(), e.pid) != meet.end()) previousEnds.push_back(e);
  }
  for (const StreamTrack* t : ends) {
    if (t->count != 0) previousEnds.push_back({t->pid, addTicks(t->end(), carried_.offset)});
  }
  carried_.previousEnds = std::move(previousEnds);
  std::int64_t frame = reference->frameTicks();
  if (frame == 0) frame = carried_.previousFrame;
  carried_.previousEnd = addTicks(reference->end(), carried_.offset);
  carried_.previousFrame = frame;
  carried_.havePreviousEnd = true;
  summary_.end = carried_.previousEnd;
  summary_.filesDuration += reference->endRel();
}

void ContinuousTimeline::decide(const std::vector<StreamStart>& starts, std::size_t reference,
                                bool havePcr, std::int64_t firstPcr, const StretchStart& where) {
  const std::int64_t start = addTicks(starts[reference].decode, carried_.offset);
  const bool atFile = where.place == TimelineBoundary::Place::FileStart;
  if (atFile && summary_.filesWithClock++ == 0) summary_.start = start;
  if (!carried_.havePreviousEnd) return;
  TimelineBoundary boundary;
  boundary.place = where.place;
  boundary.fileIndex = carried_.fileNumber - 1;
  boundary.file = carried_.file.name;
  boundary.byteOffset = where.at * kTsPacketBytes;
  boundary.discontinuityIndicator = where.indicator;
  boundary.pid = starts[reference].pid;
  boundary.jump = tickDelta(start, carried_.previousEnd);
  boundary.frame = carried_.previousFrame;
  const auto previousEndOf = [&](std::uint16_t pid) -> const StreamEnd* {
    for (const StreamEnd& e : carried_.previousEnds) {
      if (e.pid == pid) return &e;
    }
    return nullptr;
  };
  const bool behind = 2 * boundary.jump < -carried_.previousFrame;
  const bool farAhead = boundary.jump >= kForwardJumpLimit;
  // An announced discontinuity is a new time base: its start is stitched as a jump is.
  const bool newBase = behind || farAhead || (atFile && carried_.file.discontinuity);
  std::vector<std::uint16_t> toMeet = std::move(carried_.streamsToMeet);
  carried_.streamsToMeet.clear();
  if (mode_ == Mode::Rewrite && atFile && !newBase) {
    // Streams that met a jump of the file before only in this one start no earlier than their
    // own end.
    std::int64_t shift = 0;
    for (const StreamStart& s : starts) {
      const StreamEnd* e = previousEndOf(s.pid);
      if (e == nullptr || std::find(toMeet.begin(), toMeet.end(), s.pid) == toMeet.end()) continue;
      shift = std::max(shift, tickDelta(e->end, addTicks(s.decode, carried_.offset)));
    }
    boundary.shift = shift;
    carried_.offset = addTicks(carried_.offset, shift);
  }
  // Inside a file a stretch begins only where the clock jumped.
  if (mode_ == Mode::Rewrite && (!atFile || newBase)) {
    // The reference stream lands on its end; any other stream that would start before its own
    // end, or a PCR that would not rise past the last one by its interval, moves it further.
    std::int64_t shift = -boundary.jump;
    for (const StreamStart& s : starts) {
      if (const StreamEnd* e = previousEndOf(s.pid)) {
        shift = std::max(shift, tickDelta(e->end, addTicks(s.decode, carried_.offset)));
      }
    }
    if (havePcr && carried_.havePreviousPcr) {
      const std::int64_t pcr = addPcrTicks(firstPcr, carried_.offset);
      // The first PCR must rise past the last one. Not by a whole interval: PCRs come with the
      // packets that carry them, and in a recording cut into segments the first PCR of a file
      // often follows the last of the file before by less than the usual step.
      // The least shift, in whole ticks, that does so: below zero where the PCR already rises
      // past it, as where a stretch is moved back onto the end of the one before.
      const std::int64_t needed = pcrDelta(carried_.previousPcr + 1, pcr);
      const std::int64_t shortTicks =
          needed <= 0 ? -(-needed / kSystemTicksPerTick) : ticksCovering(needed);
      // A PCR that would move the streams by more than a second is not tied to them: left out.
      if (shortTicks - shift <= kClockHz) shift = std::max(shift, shortTicks);
    }
    boundary.shift = shift;
    carried_.offset = addTicks(carried_.offset, shift);
  }
  for (const StreamStart& s : starts) {
    if (const StreamEnd* e = previousEndOf(s.pid)) {
      const std::int64_t gap = tickDelta(addTicks(s.decode, carried_.offset), e->end);
      if (gap > boundary.gap) {
        boundary.gap = gap;
        boundary.gapPid = s.pid;
      }
    }
  }
  summary_.boundaries.push_back(std::move(boundary));
}

// The reference stream's decode timestamps in output time, for the steps back a player meets.
void ContinuousTimeline::noteReferenceDecode(std::int64_t written) {
  if (carried_.haveLastDecode && tickDelta(written, carried_.lastDecode) < 0) ++summary_.stepsBack;
  carried_.haveLastDecode = true;
  carried_.lastDecode = written;
}

void ContinuousTimeline::noteReferenceRun(const Run& run, std::int64_t offset) {
  if (run.count == 0) return;
  noteReferenceDecode(addTicks(run.first, offset));
  summary_.stepsBack += run.stepsBack;
  carried_.lastDecode = addTicks(run.last, offset);
}

// ---- Rewriting

void ContinuousTimeline::writeUpTo(std::span<std::uint8_t> piece, std::uint64_t pieceStart,
                                   std::uint64_t end) {
  FileRecord& f = carried_.file;
  if (mode_ != Mode::Rewrite) return;
  const std::uint64_t limit = std::min<std::uint64_t>(end, pieceStart + piece.size() / kTsPacketBytes);
  for (; f.written < limit; ++f.written) writePacket(packetAt(piece, f.written - pieceStart), f.written);
}

std::int64_t ContinuousTimeline::offsetAt(const DecidedStart* start, std::uint16_t pid,
                                          std::uint64_t at, bool forPcr) const {
  const std::int64_t before = carried_.file.writeOffset;
  if (start == nullptr) return before;
  if (forPcr && start->pcr && start->pcr->pid == pid) {
    return at >= start->pcr->at ? start->offset : before;
  }
  for (const Switch& s : start->streams) {
    if (s.pid == pid) return at >= s.at ? start->offset : before;
  }
  return before;  // until the window's close
}

void ContinuousTimeline::writePacket(PacketView packet, std::uint64_t at) {
  if (!packet.parses()) return;
  PacketFacts facts;
  facts.pid = packet.pid();
  if (facts.pid == kNullPid) return;
  if (packet.hasPcr()) facts.anyPcr = pcrValue(packet.pcrBase(), packet.pcrExtension());
  if (packet.hasPayload() && packet.payloadUnitStartIndicator()) {
    facts.pes = findPesTimestamps(packet);
  }
  rewritePacket(packet, at, facts);
}

void ContinuousTimeline::rewritePacket(PacketView packet, std::uint64_t at,
                                       const PacketFacts& facts) {
  const std::uint16_t pid = facts.pid;
  FileRecord& f = carried_.file;
  while (!f.decidedStarts.empty() && f.decidedStarts.front().close <= at) {
    f.writeOffset = f.decidedStarts.front().offset;
    f.decidedStarts.erase(f.decidedStarts.begin());
  }
  const DecidedStart* start =
      !f.decidedStarts.empty() && f.decidedStarts.front().from <= at ? &f.decidedStarts.front()
                                                                      : nullptr;

  // Continuity counters (2.4.3.3) run on from the PID's last packet written: renumbered from its
  // first packet in each file, and from its break where a stretch inside a file begins.
  PidRecord& record = pids_[pid];
  unsigned cc = packet.continuityCounter();
  bool renumber = record.writeFile != carried_.fileNumber;
  if (renumber) {
    record.writeFile = carried_.fileNumber;
    record.ccDelta = 0;
  } else if (start != nullptr) {
    renumber = std::any_of(start->counters.begin(), start->counters.end(),
                           [&](const Switch& s) { return s.pid == pid && s.at == at; });
  }
  if (renumber && record.lastCc >= 0) {
    const unsigned expected = (static_cast<unsigned>(record.lastCc) + (packet.hasPayload() ? 1 : 0)) & 0xF;
    record.ccDelta = static_cast<std::uint8_t>((expected - cc) & 0xF);
  }
  if (record.ccDelta != 0) {
    cc = (cc + record.ccDelta) & 0xF;
    packet.setContinuityCounter(cc);
  }
  record.lastCc = static_cast<std::int8_t>(cc);

  if (facts.anyPcr >= 0) {
    const std::int64_t offset = offsetAt(start, pid, at, true);
    if (offset != 0) {
      const std::int64_t moved = addPcrTicks(facts.anyPcr, offset);
      packet.setPcr(moved / kSystemTicksPerTick, static_cast<unsigned>(moved % kSystemTicksPerTick));
    }
  }
  if (!facts.pes.hasPts()) return;
  const std::int64_t offset = offsetAt(start, pid, at, false);
  if (offset == 0) return;
  PesTimestampField pts(packet.data() + facts.pes.ptsOffset);
  pts.setValue(addTicks(pts.value(), offset));
  if (facts.pes.hasDts()) {
    PesTimestampField dts(packet.data() + facts.pes.dtsOffset);
    dts.setValue(addTicks(dts.value(), offset));
  }
}

void TimelineObserver::resetTimelineState() {
  before_.resetTimelineState();
  if (inner_ != nullptr) inner_->resetTimelineState();
  after_.resetTimelineState();
}

void TimelineObserver::beginFile(const std::string& name) {
  before_.beginFile(name);
  if (inner_ != nullptr) inner_->beginFile(name);
  after_.beginFile(name);
  held_ = 0;
  afterStarted_ = false;
}

std::size_t TimelineObserver::correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                                            bool endsFile) {
  // Each source byte is observed once as it came and once as it goes out: bytes the inner
  // rewriter held back come again at the next piece's start, already seen as they came, and
  // reach the output only then.
  if (startsFile) held_ = 0;
  const std::span<std::uint8_t> fresh = piece.subspan(std::min(held_, piece.size()));
  if (!fresh.empty()) before_.correctBuffer(fresh, startsFile, endsFile);
  // A plain join's output is its sources: measured once.
  if (inner_ == nullptr) return 0;
  held_ = inner_->correctBuffer(piece, startsFile, endsFile);
  const std::span<std::uint8_t> ready = piece.first(piece.size() - std::min(held_, piece.size()));
  if (!ready.empty()) {
    after_.correctBuffer(ready, startsFile || !afterStarted_, endsFile);
    afterStarted_ = true;
  }
  return held_;
}

void TimelineObserver::forgetFile() {
  held_ = 0;
  afterStarted_ = false;
  before_.forgetFile();
  if (inner_ != nullptr) inner_->forgetFile();
  after_.forgetFile();
}

void TimelineObserver::finishMerge() {
  before_.finishMerge();
  if (inner_ != nullptr) inner_->finishMerge();
  after_.finishMerge();
}

TimelineSummary TimelineObserver::summary() const {
  // A plain join: the output is the sources, and nothing was shifted.
  if (inner_ == nullptr) {
    TimelineSummary result = before_.summary();
    // It lasts as long as its stretches together; a player of the joined file sees that much,
    // however its clock jumps.
    result.end = addTicks(result.start, result.filesDuration);
    return result;
  }
  TimelineSummary result = after_.summary();
  result.boundaries = before_.summary().boundaries;
  for (TimelineBoundary& b : result.boundaries) {
    b.gap = 0;
    // A jump inside a file that the other rewriter closed, to within half a frame; the output
    // is measured at file starts only.
    if (b.insideFile()) b.shift = -b.jump;
    for (const TimelineBoundary& out : after_.summary().boundaries) {
      if (out.fileIndex != b.fileIndex || b.insideFile()) continue;
      b.shift = out.jump - b.jump;
      b.gap = out.gap;
      b.gapPid = out.gapPid;
    }
  }
  return result;
}

}  // namespace tsmerge
