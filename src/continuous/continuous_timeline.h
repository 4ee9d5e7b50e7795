#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "continuous/stream_track.h"
#include "merge/timestamp_rewriter.h"
#include "ts/clock.h"
#include "ts/constants.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace tsmerge {

// A start that lands this far or more ahead of the previous file's end is taken for a clock that
// jumped, not for a gap in the recording (ffmpeg's demuxers use the same 10 s limit).
inline constexpr std::int64_t kForwardJumpLimit = 10 * kClockHz;

// Where one stretch of the timeline meets the next, in 90 kHz ticks: at the start of a file
// (every file after the first that carries a clock), or inside a file where the clock of its
// reference stream jumped or a PCR's discontinuity_indicator announced a new time base.
struct TimelineBoundary {
  enum class Place { FileStart, InsideFile };
  Place place = Place::FileStart;
  std::size_t fileIndex = 0;  // 0-based among the files handed to the rewriter
  std::string file;           // the file the later stretch lies in, as listed
  // Inside a file: the byte offset in the file of the reference stream's first packet in the
  // later stretch, and whether a discontinuity_indicator (2.4.3.5) was met there.
  std::uint64_t byteOffset = 0;
  bool discontinuityIndicator = false;
  std::uint16_t pid = 0;      // the reference stream the jump was measured on
  std::int64_t jump = 0;      // its start minus the earlier stretch's end, before any shift here
  std::int64_t shift = 0;     // what was added to the offset here
  std::int64_t frame = 0;     // the earlier stretch's frame duration
  // The widest stretch a stream is left without data between its end in the earlier stretch and
  // its start in this one, after the shift (0: none), and that stream's PID.
  std::int64_t gap = 0;
  std::uint16_t gapPid = 0;
  bool insideFile() const { return place == Place::InsideFile; }
  // True when the clock did not run on: the start lies more than half a frame away either way.
  bool jumped() const { return 2 * (jump < 0 ? -jump : jump) > frame; }
};

// What one merge's timeline came to, in output time.
struct TimelineSummary {
  // In the order of the output: file starts and the jumps inside files.
  std::vector<TimelineBoundary> boundaries;
  std::size_t filesWithClock = 0;
  std::int64_t start = 0;  // first file's start
  std::int64_t end = 0;    // last file's end
  // The stretches' own durations added up: each from its reference stream's start to its end
  // (a file without a jump inside is one stretch).
  std::int64_t filesDuration = 0;
  // How often a decode timestamp (DTS, else PTS) of a file's reference stream lies behind the
  // one before it on the reference stream, within a file or across a boundary: the steps back a
  // player meets. A timeline that runs on has none.
  std::uint64_t stepsBack = 0;
  std::int64_t duration() const { return filesWithClock == 0 ? 0 : wrapTicks(end - start); }
};

// The rewriter of --continuous-timeline: one offset for the whole output, changed only where a
// stretch of the timeline begins and the clock jumped, applied to every PCR, PTS and DTS.
//
// A stretch begins at each file, and inside a file where its reference stream's clock jumps: a
// decode timestamp more than half a frame behind the one before, or kForwardJumpLimit or more
// ahead of it, or a PCR packet whose discontinuity_indicator is set. A clock that runs on, or
// wraps at 2^33, is one stretch.
//
// Where a stretch begins, the rewriter reads on for the start of each stream before it rewrites
// anything there: at a file, until the PCR's PID and every stream of the stretch before have
// begun, or up to 2 s of PCR past its first PCR; inside a file, until every stream has met the
// jump or one stream has gone on for a second. It picks a file's reference
// stream at the file's start: the PID that carries the PCR when it also carries PES timestamps,
// else the first video stream, else the stream that starts earliest. A reference start more than
// half a frame behind the earlier stretch's reference end, or kForwardJumpLimit or more ahead of
// it, is a clock that jumped (inside a file it always is); anything else runs on and is kept as
// it is. Where the clock jumped the offset moves by the least that lets no stream start before
// its own end in the earlier stretch and keeps the first PCR rising past the last one; the
// reference stream lands on its end unless another stream needs more. Each stream takes the new
// offset from its own first packet in the new stretch (audio keeps its place against the video),
// every other PID from where the reading on ends. A stream that the file ended before it met a
// jump inside it is held to the same at the next file's start, even where the clock runs on
// there.
//
// The reading on is bounded: never more than kMaxHeldBackBytes of packets, handed back to the
// merge job as held bytes (see TimestampRewriter::correctBuffer), and only around a start. A
// stream's own jump that the reference stream does not follow, or a continuity counter that
// breaks (2.4.3.3), is read on from too (two recordings joined byte for byte show their seam
// first there); without a jump of the reference stream it is left as it is. The output is the
// same however the files are cut into pieces (in observe mode, pieces of whole packets but for
// a file's last).
//
// Each stream ends where its last access unit ends (see StreamTrack).
//
// The continuity counters are renumbered per PID so that they run on: at each file after the
// first from the PID's first packet, and inside a file from its first break at a stretch that
// was stitched.
//
// In observe mode nothing is written and nothing held back: the same measurements are made and
// the boundaries are recorded with no shift, for a report on a join that is not rewritten. The
// file-starts observe mode takes each file for one stretch, as the measure of what another
// rewriter made of the files.
//
// All state is held in values: a copy of the object is a saved state. beginFile keeps what a file
// can change (the PID records it replaces as they are met), which forgetFile puts back.
class ContinuousTimeline final : public TimestampRewriter {
 public:
  enum class Mode { Rewrite, Observe, ObserveFileStarts };
  explicit ContinuousTimeline(Mode mode = Mode::Rewrite) : mode_(mode) {}

  void resetTimelineState() override;
  // The next file's start is stitched as a clock that jumped, even where its clock runs on or
  // leaves a gap of less than kForwardJumpLimit (a playlist's discontinuity: another recording).
  void announceDiscontinuity() override { carried_.nextDiscontinuity = true; }
  void beginFile(const std::string& name) override;
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override;
  void forgetFile() override;
  void finishMerge() override;

  // The boundaries and duration met so far; complete after finishMerge.
  const TimelineSummary& summary() const { return summary_; }
  std::int64_t offset() const { return carried_.offset; }

 private:
  static constexpr std::uint8_t kNoTrack = 0xFF;

  // One PID. The scan fields belong to file number scanFile, the write fields to writeFile; each
  // starts afresh at the PID's first packet in a file. lastCc runs over the whole output.
  struct PidRecord {
    std::uint32_t scanFile = 0;     // 0: none yet
    std::int8_t sourceCc = -1;      // the last continuity counter read in the file; −1: none
    std::uint8_t track = kNoTrack;  // the PID's StreamTrack in carried_.file.tracks
    std::uint32_t writeFile = 0;
    std::int8_t lastCc = -1;        // the last continuity counter written; −1: none yet
    std::uint8_t ccDelta = 0;       // added to the source's counters
  };

  // What a packet carries for the timeline, read before anything is decided.
  struct PacketFacts {
    std::uint16_t pid = 0;
    std::int64_t anyPcr = -1;       // its PCR, 27 MHz ticks (−1: none, or out of range)
    PesTimestamps pes;              // the timestamps of a PES header that begins in it
    bool counterBreak = false;      // its continuity counter does not follow the one before
    bool lanePcr = false;           // it carries the file's PCR
    std::int64_t pcr = -1;          // that PCR, 27 MHz ticks
    bool discontinuity = false;     // with discontinuity_indicator set
    bool timestamp = false;         // a PES header with a timestamp begins in it
    std::uint8_t streamId = 0;
    std::int64_t decode = 0;        // its DTS, else PTS
    std::size_t dataAt = 0;         // where its PES data begins (0: no PES header)
  };

  // One run of a stream's decode timestamps inside a window, whose offset is known only when the
  // window closes: what the reference stream's steps back are counted from.
  struct Run {
    std::uint64_t count = 0;
    std::int64_t first = 0, last = 0;
    std::uint64_t stepsBack = 0;
    void add(std::int64_t decode);
  };

  // One stream's part in an open window.
  struct LaneWindow {
    // Its timestamps in the window: the first, where and how long ago in its current clock
    // (how long the window has read on), and the stream as it was before them and since.
    bool seen = false;
    std::uint64_t seenAt = 0;
    std::int64_t firstSeen = 0;
    StreamTrack atOpen;
    StreamTrack sinceOpen;
    // Its new stretch, once begun: where, the stream as it ended in the earlier stretch and as
    // it went on since, and the run of timestamps since (at a file's start: all of them).
    bool switched = false;
    std::uint64_t switchAt = 0;
    StreamTrack before;
    StreamTrack fresh;
    Run run;
  };
  struct PcrWindow {
    bool switched = false;
    std::uint64_t switchAt = 0;
    bool haveBefore = false;
    std::int64_t before = 0;  // the last PCR of the earlier stretch
    std::int64_t first = 0;   // the first PCR of the new stretch, and the last since
    std::int64_t last = 0;
    bool seen = false;
    std::int64_t firstSeen = 0;
  };
  struct Switch {
    std::uint16_t pid = 0;
    std::uint64_t at = 0;
  };
  // Packets read on from a possible start of a stretch, not rewritten yet.
  struct Window {
    enum class Kind { FileStart, InsideFile };
    Kind kind = Kind::FileStart;
    // Inside a file: whether the reference stream jumped or a discontinuity_indicator was met
    // (then the stretch begins), and whether that indicator was met.
    bool confirmed = false;
    bool indicator = false;
    std::uint64_t start = 0;          // its first packet
    std::vector<LaneWindow> lanes;    // by track
    PcrWindow pcr;
    std::vector<Switch> counterBreaks;  // each PID's first break in the window
  };

  // A start decided and not yet reached by the rewriting: from `from` a stream whose new stretch
  // began takes the new offset at its switch, and from `close` on every PID has it.
  struct DecidedStart {
    std::uint64_t from = 0;
    std::uint64_t close = 0;
    std::int64_t offset = 0;
    std::vector<Switch> streams;  // PES timestamps
    std::optional<Switch> pcr;    // the PCR's PID, when its stretch began before close
    std::vector<Switch> counters;  // continuity counters renumbered from there
  };

  // The file being passed; packet numbers count from its first byte.
  struct FileRecord {
    std::string name;  // as listed
    bool open = false;
    bool discontinuity = false;  // announced before it: its start is stitched whatever its clock
    bool decided = false;  // its start has been found and compared
    int refPid = -1;
    std::vector<StreamTrack> tracks;
    // Its PCR (2.4.3.5), in the source's clock: the PID that carries it and the last value.
    int pcrPid = -1;
    bool havePcr = false;
    std::int64_t lastPcr = 0;
    std::uint64_t scanned = 0;  // packets read
    std::uint64_t written = 0;  // packets rewritten (and given back as final)
    std::int64_t writeOffset = 0;  // the offset the rewriting applies where nothing else is due
    std::optional<Window> window;
    std::vector<DecidedStart> decidedStarts;  // in file order
  };

  // One stream's end in the earlier stretch with a clock, in output time.
  struct StreamEnd {
    std::uint16_t pid = 0;
    std::int64_t end = 0;
  };
  // One stream's start in a new stretch, in the source's clock.
  struct StreamStart {
    std::uint16_t pid = 0;
    std::uint8_t streamId = 0;
    std::int64_t decode = 0;
  };
  // Where a stretch begins, for decide.
  struct StretchStart {
    TimelineBoundary::Place place = TimelineBoundary::Place::FileStart;
    std::uint64_t at = 0;  // the reference stream's first packet in it
    bool indicator = false;
  };

  bool stretchesInFiles() const { return mode_ != Mode::ObserveFileStarts; }
  void startFile();
  void finishFile();
  // Reading.
  bool scanPacket(PacketView packet, std::uint64_t at, PacketFacts& facts);
  PacketFacts readFacts(const PacketView& packet, const PidRecord& record) const;
  bool endsWindowBefore(const PacketFacts& facts, std::uint64_t at) const;
  void notePcr(const PacketFacts& facts, std::uint64_t at);
  void noteTimestamp(const PacketFacts& facts, std::uint64_t at);
  void noteCounterBreak(const PacketFacts& facts, std::uint64_t at);
  void noteData(const PacketView& packet, const PacketFacts& facts);
  bool everyStreamSwitched() const;
  bool fileStartSettled() const;
  void switchLate(const LaneWindow& ref);
  void openWindow(Window::Kind kind, std::uint64_t at);
  void closeWindow(std::uint64_t at, bool fileEnds = false);
  void closeFileStart(std::uint64_t at);
  void closeInsideFile(std::uint64_t at, bool fileEnds);
  void endStretch(const std::vector<const StreamTrack*>& ends, const StreamTrack* reference,
                  bool havePcr, std::int64_t lastPcr);
  void decide(const std::vector<StreamStart>& starts, std::size_t reference, bool havePcr,
              std::int64_t firstPcr, const StretchStart& where);
  void noteReferenceRun(const Run& run, std::int64_t offset);
  void noteReferenceDecode(std::int64_t written);
  StreamTrack* track(std::uint16_t pid, std::uint8_t streamId);
  const StreamTrack* referenceTrack() const;
  LaneWindow& lane(std::size_t track);
  std::int64_t frameOf(const StreamTrack& track) const;
  bool jumpsFrom(const StreamTrack& track, std::int64_t decode) const;
  bool pcrJumpsFrom(std::int64_t last, std::int64_t pcr) const;
  std::int64_t offsetAt(const DecidedStart* start, std::uint16_t pid, std::uint64_t at,
                        bool forPcr) const;
  // Rewriting.
  void writeUpTo(std::span<std::uint8_t> piece, std::uint64_t pieceStart, std::uint64_t end);
  void writePacket(PacketView packet, std::uint64_t at);
  void rewritePacket(PacketView packet, std::uint64_t at, const PacketFacts& facts);

  // All of the state is a plain value: a default one is where every merge starts, and a copy
  // can be put back.
  Mode mode_;
  // What one file hands on to the next: saved whole at beginFile and put back by forgetFile.
  struct Carried {
    std::int64_t offset = 0;
    std::string nextName;          // from beginFile, for the next file
    bool nextDiscontinuity = false;  // announced for the next file that begins
    std::uint32_t fileNumber = 0;  // of the current file, 1-based; 0 before the first file
    FileRecord file;
    // The last decode timestamp of a reference stream, in output time.
    bool haveLastDecode = false;
    std::int64_t lastDecode = 0;
    // The end of the last stretch with a clock, in output time: its reference stream's, every
    // stream's, and its last PCR.
    bool havePreviousEnd = false;
    std::int64_t previousEnd = 0;
    std::int64_t previousFrame = 0;
    std::vector<StreamEnd> previousEnds;
    bool havePreviousPcr = false;
    std::int64_t previousPcr = 0;
    // Streams of a jump inside a file that the file ended before they met it.
    std::vector<std::uint16_t> streamsToMeet;
  };
  Carried carried_;
  std::array<PidRecord, kPidCount> pids_{};
  TimelineSummary summary_;

  // The state as it was at the last beginFile. Kept small, so that saving costs nothing
  // measurable per file: the PID records are saved as the file replaces them, and the summary's
  // boundaries (a file only adds to them) by their count.
  struct BeforeFile {
    Carried carried;
    TimelineSummary summary;  // without its boundaries
    std::size_t boundaryCount = 0;
    std::vector<std::pair<std::uint16_t, PidRecord>> replacedPids;
  };
  // Empty when no file has begun since the last reset or forget.
  std::optional<BeforeFile> beforeFile_;
};

// Observes a join before and after another rewriter (or none: a plain join) and puts together
// what happened at each boundary: the jump as the sources had it, and how far the other rewriter
// moved the later file against the earlier one.
class TimelineObserver final : public TimestampRewriter {
 public:
  explicit TimelineObserver(TimestampRewriter* inner = nullptr) : inner_(inner) {}

  void resetTimelineState() override;
  void announceDiscontinuity() override {
    if (inner_ != nullptr) inner_->announceDiscontinuity();
  }
  void beginFile(const std::string& name) override;
  std::size_t correctBuffer(std::span<std::uint8_t> piece, bool startsFile,
                            bool endsFile) override;
  void forgetFile() override;
  void finishMerge() override;

  // Boundaries as the sources had them, shifts as the output has them, the output's duration.
  TimelineSummary summary() const;
  // The sources as they came (the plain join), and the output as the other rewriter left it
  // (nothing without one).
  const TimelineSummary& sources() const { return before_.summary(); }
  const TimelineSummary& output() const { return after_.summary(); }

 private:
  TimestampRewriter* inner_;
  ContinuousTimeline before_{ContinuousTimeline::Mode::Observe};
  // The other rewriter's output, measured file by file as that rewriter shifts whole files.
  ContinuousTimeline after_{ContinuousTimeline::Mode::ObserveFileStarts};
  std::size_t held_ = 0;      // what inner_ held back of the last piece
  bool afterStarted_ = false;  // the current file's first output bytes have been observed
};

}  // namespace tsmerge
