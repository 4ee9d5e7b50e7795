#include "merge/merge_job.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "merge/file_access.h"
#include "merge/merge_host.h"
#include "merge/path_rules.h"
#include "merge/source_list.h"
#include "merge/source_reader.h"
#include "merge/timestamp_rewriter.h"
#include "merge/write_behind.h"
#include "ts/constants.h"
#include "ts/stream_shape.h"

namespace tsmerge {
namespace {

// The buffer holds this many pieces: one read and rewritten while the writer writes the other.
constexpr std::size_t kBufferSlots = 2;

// Why a file that does not start as a transport stream is left out.
SourceProblem problemOf(StreamStart start) {
  switch (start) {
    case StreamStart::Empty:
      return SourceProblem::EmptyStream;
    case StreamStart::TooShort:
      return SourceProblem::ShorterThanAPacket;
    default:
      return SourceProblem::NoSyncBytes;
  }
}

// The road of one merge from the reader on: each source read in pieces, handed to the rewriter,
// and written to the output by a writer of its own while the next piece is read and rewritten;
// a source that cannot be read to its end is taken back out whole. The outcome of each source
// goes into the result.
//
// The buffer is kBufferSlots slots of kPieceBytes. Final bytes gather in one slot, behind those
// before them, and go to the writer a megabyte or so at a time (small sources share a write); a
// piece of at most kReadBytes is read behind what the slot holds while it fits there, else into
// the next slot, once the writer is done with it. The result says what a join that writes each
// piece before it reads the next would say: when a write fails, it goes back to how it stood
// before that write's first piece was gathered, and that is the output's failure.
class Join {
 public:
  Join(MergeHost& host, OutputFile& output, const MergeSetup& setup, std::span<std::uint8_t> buffer,
       std::size_t fileCount, MergeResult& result)
      : host_(host),
        output_(output),
        rewriter_(setup.rewriter),
        wholePacketsOnly_(setup.wholePacketsOnly && setup.rewriter != nullptr),
        watcher_(setup.watcher),
        contentWatcher_(setup.contentWatcher),
        makeDecryptor_(setup.makeDecryptor),
        writer_(output),
        result_(result) {
    slots_.resize(buffer.size() / kPieceBytes);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].bytes = buffer.subspan(i * kPieceBytes, kPieceBytes);
    }
    progress_.fileCount = fileCount;
  }

  // Joins one source, or leaves it out and names it. False when the merge ends here: the output
  // failed (result.failure says why) or the host stopped it.
  bool add(SourceFolder& folder, const Source& source) {
    FileResult<std::unique_ptr<SourceFile>> opened = folder.openSource(source.name, source.path);
    if (!opened.ok()) {
      leaveOut(source, std::move(*opened.error));
    } else if (opened.value->identity() == output_.identity()) {
      // The file the output will replace: its bytes would be gone once the output is named.
      leaveOut(source, {FileOperation::OpenSource, source.path, SourceProblem::ReplacedByOutput});
    } else {
      // The road of the source's bytes: its file, seen as it is by the watcher, decrypted, seen
      // as it is joined by the content watcher.
      FileReader file(*opened.value, source.path);
      SourceReader* reader = &file;
      if (watcher_ != nullptr) watcher_->sourceOpened(source, file.size());
      std::optional<WatchedReader> watched;
      if (watcher_ != nullptr) reader = &watched.emplace(*reader, *watcher_);
      std::optional<DecryptingReader> decrypted;
      if (source.segment.cipher) {
        const SourceCipher& cipher = *source.segment.cipher;
        reader = &decrypted.emplace(
            *reader, makeDecryptor_ ? makeDecryptor_(cipher.key, cipher.iv) : nullptr,
            source.path);
      }
      if (contentWatcher_ != nullptr) contentWatcher_->sourceOpened(source, reader->size());
      std::optional<WatchedReader> seen;
      if (contentWatcher_ != nullptr) reader = &seen.emplace(*reader, *contentWatcher_);
      if (rewriter_ != nullptr && source.segment.discontinuity) rewriter_->announceDiscontinuity();
      if (!pass(source, *reader)) return false;
    }
    // The source is closed here, before the next one is opened.
    ++progress_.filesDone;
    progress_.fileBytesRead = 0;
    progress_.fileSize = 0;
    return report();
  }

  // Every source has been passed: what is gathered is written, and the writer waited for and
  // ended. False when a write failed (result.failure says why).
  bool writeRest() {
    handGathered();
    writer_.end(false);
    return !writeFailed();
  }

  // Every source has been passed and the output named.
  void finish() {
    if (rewriter_ != nullptr) rewriter_->finishMerge();
  }

 private:
  // How the result stood before a write's first byte was gathered: what it goes back to when
  // that write fails.
  struct Mark {
    std::uint64_t bytesWritten = 0;
    std::size_t filesJoined = 0;
    std::size_t leftOut = 0;
    std::size_t flawed = 0;
  };

  // One piece's worth of the buffer.
  struct Slot {
    std::span<std::uint8_t> bytes;
    std::size_t handed = 0;              // bytes at its front handed to the writer
    std::size_t gathered = 0;            // final bytes at its front, handed or not
    std::optional<std::uint64_t> write;  // its last write, which may still be under way
  };

  // What is known of the source being passed.
  struct Passing {
    const Source& source;
    SourceReader& reader;
    std::uint64_t outputStart = 0;  // the output's size before it
    bool firstPiece = true;
    bool rewriting = false;
    bool rewriterHanded = false;     // the rewriter has been handed its first piece of it
    std::size_t held = 0;            // bytes that go again with the next piece, after the gathered
    const char* notAStream = nullptr;  // why it is not a transport stream
    std::size_t partialBytes = 0;    // of a partial packet at its end
  };

  bool pass(const Source& source, SourceReader& reader) {
    Passing file{source, reader, result_.bytesWritten};
    for (;;) {
      if (!makeRoom(file)) return false;
      Slot& slot = slots_[current_];
      const std::size_t start = slot.gathered;  // the piece: the held bytes, then those read
      const std::span<std::uint8_t> room = slot.bytes.subspan(start + file.held);
      ReadResult piece = reader.read(room.first(std::min(room.size(), kReadBytes)));
      if (!piece.ok()) {
        // A segment that does not decrypt is not left out: the join would lack it in silence.
        if (isDecryptionProblem(piece.error->code)) return failOn(file, std::move(*piece.error));
        return takeBack(file, std::move(*piece.error));
      }
      const bool lastPiece = reader.atEnd();
      if (file.firstPiece && !acceptStart(file, slot.bytes.subspan(start, piece.bytes))) {
        return true;
      }
      std::span<std::uint8_t> bytes = slot.bytes.subspan(start, file.held + piece.bytes);
      if (lastPiece) {
        file.partialBytes = trailingPartialBytes(bytes, reader.bytesRead());
        if (wholePacketsOnly_) bytes = bytes.first(bytes.size() - file.partialBytes);
      }
      if (!bytes.empty()) rewriteAndGather(file, bytes, lastPiece);
      file.firstPiece = false;
      if (lastPiece) break;
      progress_.fileBytesRead = reader.bytesRead();
      progress_.fileSize = reader.size();
      if (!report()) return false;
    }
    noteJoined(file);
    return true;
  }

  // Sees that the next piece (the rest of the source, or kReadBytes of it) fits behind what the
  // slot holds: if not, what it gathered goes to the writer, and the held bytes move to the front
  // of the next slot, to be read on from. False when a write failed.
  bool makeRoom(Passing& file) {
    Slot& slot = slots_[current_];
    if (slot.gathered == 0) return true;
    const std::size_t room = slot.bytes.size() - slot.gathered - file.held;
    const std::uint64_t read = file.reader.bytesRead();
    const std::uint64_t rest = file.reader.size() - std::min(read, file.reader.size());
    // The least room keeps a decrypting reader, which may hold back the end of a block, from
    // handing over less than the first packets of a source.
    const std::uint64_t nextPiece = std::min<std::uint64_t>(rest, kReadBytes);
    if (room >= kLeastRoom && room >= nextPiece) return true;
    const std::span<const std::uint8_t> held = slot.bytes.subspan(slot.gathered, file.held);
    handGathered();
    current_ = (current_ + 1) % slots_.size();
    Slot& next = slots_[current_];
    if (!waitUntilWritten(next)) return false;
    next.handed = 0;
    next.gathered = 0;
    std::copy(held.begin(), held.end(), next.bytes.begin());
    return true;
  }

  // Looks at a source's first piece: false when it is left out as not a transport stream.
  bool acceptStart(Passing& file, std::span<const std::uint8_t> start) {
    // The first piece holds the file's first 377 bytes when it has them.
    const StreamStart shape = streamStart(start);
    if (shape == StreamStart::Packets) return true;
    file.notAStream = notAStreamReason(shape);
    if (!wholePacketsOnly_) return true;
    leaveOut(file.source, {FileOperation::ReadSource, file.source.path, problemOf(shape)});
    return false;
  }

  // Hands the piece to the rewriter and gathers what it leaves final for the writer. The rewriter
  // is handed whole packets' worth of bytes until a file's last piece; what it holds back, and
  // what is left of a packet, go again with the next piece.
  void rewriteAndGather(Passing& file, std::span<std::uint8_t> bytes, bool lastPiece) {
    if (file.firstPiece) {
      file.rewriting = rewriter_ != nullptr && bytes[0] == kTsSyncByte;
      if (file.rewriting) rewriter_->beginFile(file.source.name);
    }
    std::size_t ready = bytes.size();
    if (file.rewriting) {
      const std::size_t carried = lastPiece ? 0 : bytes.size() % kTsPacketBytes;
      const std::span<std::uint8_t> handed = bytes.first(bytes.size() - carried);
      std::size_t holdBack = 0;
      if (!handed.empty()) {
        holdBack = rewriter_->correctBuffer(handed, !file.rewriterHanded, lastPiece);
        file.rewriterHanded = true;
      }
      // Held bytes must leave room to read on, and a file's last piece is written whole.
      ready = lastPiece ? handed.size()
                        : handed.size() - std::min({holdBack, kMaxHeldBackBytes, handed.size()});
    }
    if (ready != 0) {
      Slot& slot = slots_[current_];
      if (slot.gathered == slot.handed) gatheredBefore_ = mark();
      slot.gathered += ready;
      result_.bytesWritten += ready;
      // Handed on soon, the bytes are written while the memory they were read into is warm.
      if (slot.gathered - slot.handed >= kHandBytes) handGathered();
    }
    file.held = bytes.size() - ready;
  }

  // A source failed while being read: what it appended is cut off again, so the output holds
  // whole sources only, and the timeline of the files after it keeps no trace of it.
  bool takeBack(Passing& file, FileError error) {
    if (result_.bytesWritten != file.outputStart) {
      // Its bytes are written before the output is cut back to where it began.
      handGathered();
      writer_.waitFor(lastWrite_);
      if (writeFailed()) return false;
      if (std::optional<FileError> failed = output_.truncate(file.outputStart)) {
        // An output that cannot take back (a stream) ends the join here: the source is named
        // with what of it was sent.
        leaveOut(file.source, std::move(error), result_.bytesWritten - file.outputStart);
        result_.failure = std::move(failed);
        return false;
      }
    }
    result_.bytesWritten = file.outputStart;
    if (file.rewriting) rewriter_->forgetFile();
    leaveOut(file.source, std::move(error));
    return true;
  }

  // The source ends the join: nothing is named, and the result's failure says why. What was
  // gathered is written first, so that the bytes the result counts are those the output holds
  // (a stream has them); a write that fails then is the failure instead.
  bool failOn(Passing& file, FileError error) {
    if (watcher_ != nullptr) watcher_->sourceLeftOut(file.source, error);
    if (contentWatcher_ != nullptr) contentWatcher_->sourceLeftOut(file.source, error);
    handGathered();
    writer_.waitFor(lastWrite_);
    if (writeFailed()) return false;
    result_.failure = std::move(error);
    return false;
  }

  void noteJoined(const Passing& file) {
    ++result_.filesJoined;
    for (SourceWatcher* watcher : {watcher_, contentWatcher_}) {
      if (watcher != nullptr) {
        watcher->sourceJoined(file.source, file.outputStart,
                              result_.bytesWritten - file.outputStart);
      }
    }
    if (file.notAStream != nullptr) {
      result_.flawed.push_back({file.source.name, file.source.path, file.notAStream, true});
    } else if (file.partialBytes != 0) {
      result_.flawed.push_back(
          {file.source.name, file.source.path,
           "ends in a partial packet of " + std::to_string(file.partialBytes) + " bytes", false,
           wholePacketsOnly_ ? file.partialBytes : 0});
    }
  }

  void leaveOut(const Source& source, FileError error, std::uint64_t bytesSent = 0) {
    if (watcher_ != nullptr) watcher_->sourceLeftOut(source, error);
    if (contentWatcher_ != nullptr) contentWatcher_->sourceLeftOut(source, error);
    result_.leftOut.push_back({source.name, std::move(error), bytesSent});
  }

  // Tells the host where the join stands; false when it answers Stop. What was read before is
  // written first, as it would have been before the report had each piece been written at once,
  // so that a write that fails is the outcome instead.
  bool report() {
    progress_.bytesWritten = result_.bytesWritten;
    if (host_.mergeProgress(progress_) == ProgressAnswer::Continue) return true;
    if (writeRest()) result_.outcome = MergeResult::Outcome::Stopped;
    return false;
  }

  // The writer takes what the current slot has gathered since it was last handed some.
  void handGathered() {
    Slot& slot = slots_[current_];
    if (slot.gathered == slot.handed) return;
    lastWrite_ = writer_.hand(slot.bytes.subspan(slot.handed, slot.gathered - slot.handed));
    marks_.push_back({lastWrite_, gatheredBefore_});
    slot.write = lastWrite_;
    slot.handed = slot.gathered;
  }

  // Waits until the writer is done with the slot; false when a write failed.
  bool waitUntilWritten(const Slot& slot) {
    if (!slot.write) return true;
    writer_.waitFor(*slot.write);
    if (writeFailed()) return false;
    while (!marks_.empty() && marks_.front().first <= *slot.write) marks_.pop_front();
    return true;
  }

  // True when a write failed: the result goes back to how it stood before that write's first
  // piece, and says why.
  bool writeFailed() {
    std::optional<WriteBehind::Failure> failure = writer_.failure();
    if (!failure) return false;
    for (const auto& [write, before] : marks_) {
      if (write == failure->write) {
        result_.bytesWritten = before.bytesWritten;
        result_.filesJoined = before.filesJoined;
        result_.leftOut.resize(before.leftOut);
        result_.flawed.resize(before.flawed);
      }
    }
    result_.failure = std::move(failure->error);
    return true;
  }

  Mark mark() const {
    return {result_.bytesWritten, result_.filesJoined, result_.leftOut.size(),
            result_.flawed.size()};
  }

  // Less room than this behind the gathered bytes, and a source starts the other slot.
  static constexpr std::size_t kLeastRoom = 64 * kTsPacketBytes;
  // Gathered bytes go to the writer once there are this many: soon enough for the writer to find
  // them in the cache, seldom enough that handing them on costs nothing.
  static constexpr std::size_t kHandBytes = std::size_t{1} << 20;

  MergeHost& host_;
  OutputFile& output_;
  TimestampRewriter* rewriter_;
  bool wholePacketsOnly_;
  SourceWatcher* watcher_;
  SourceWatcher* contentWatcher_;
  MakeCbcDecryptor makeDecryptor_;
  WriteBehind writer_;
  std::vector<Slot> slots_;
  std::size_t current_ = 0;
  std::uint64_t lastWrite_ = 0;
  Mark gatheredBefore_;  // the result before the first byte gathered and not handed yet
  // The result before each write that may still be under way, by the write's number.
  std::deque<std::pair<std::uint64_t, Mark>> marks_;
  MergeResult& result_;
  MergeProgress progress_;
};

}  // namespace

MergeJob::MergeJob(MergeHost& host, FileAccess& files, const PathRules& rules)
    : host_(host), files_(files), rules_(rules) {}

MergeResult MergeJob::runMerge(const MergeSetup& setup) {
  MergeResult result;
  // Read once: the text cannot change while the merge runs (its dialogs are modal), and reading
  // a window's box once per source would cost the window more than the join of small files.
  const std::string folderText = host_.folderText();
  result.folderPath = folderText;
  if (!rules_.isFolderPath(folderText)) {
    result.outcome = MergeResult::Outcome::BadFolderPath;
    return result;
  }
  pathParts_ = rules_.splitPath(folderText);
  if (pathParts_.size() < 2) {
    result.outcome = MergeResult::Outcome::DriveRoot;
    return result;
  }

  // The folder is opened and listed before the output path is known, so a new output file in the
  // same folder is never one of the sources, and a folder that cannot be read is told before any
  // question. Sources are opened from this open folder, whatever happens to its path meanwhile.
  FileResult<std::unique_ptr<SourceFolder>> folder =
      files_.openFolder(rules_.folderPattern(folderText));
  if (!folder.ok()) {
    result.outcome = MergeResult::Outcome::FolderUnreadable;
    result.failure = std::move(folder.error);
    return result;
  }
  // Spellings such as "//", "/." or "/tmp/.." name the root too.
  if (folder.value->isRoot()) {
    result.outcome = MergeResult::Outcome::DriveRoot;
    return result;
  }
  FileResult<NameList> names = folder.value->list();
  if (!names.ok()) {
    result.outcome = MergeResult::Outcome::FolderUnreadable;
    result.failure = std::move(names.error);
    return result;
  }
  NameList sourceNames =
      setTemporariesAside(*folder.value, std::move(names.value), folderText, result);
  std::optional<SourceList> listed =
      listSources(*folder.value, std::move(sourceNames), folderText, setup, result);
  // Said before any question: there is nothing to name an output for.
  if (!listed) return result;
  const SourceList& sources = *listed;

  if (setup.rewriter != nullptr) setup.rewriter->resetTimelineState();

  const std::optional<OutputChoice> output = host_.chooseOutput({lastOutputPath_});
  if (!output) {
    result.outcome = MergeResult::Outcome::Cancelled;
    return result;
  }
  lastOutputPath_ = output->path;
  result.outputPath = output->path;
  joinSources(*folder.value, sources, setup, *output, result);
  return result;
}

std::optional<SourceList> MergeJob::listSources(SourceFolder& folder, NameList names,
                                               const std::string& folderText,
                                               const MergeSetup& setup, MergeResult& result) {
  std::optional<SourceList> sources =
      playlistSources(folder, names, folderText, rules_, setup.playlist, result.playlist);
  if (result.playlist.failure) {
    result.outcome = result.playlist.failure->fault == PlaylistFault::Several ||
                             result.playlist.failure->fault == PlaylistFault::Master
                         ? MergeResult::Outcome::PlaylistChoiceNeeded
                         : MergeResult::Outcome::PlaylistRefused;
    return std::nullopt;
  }
  if (!sources) {
    buckets_.clearBuckets();
    buckets_.lastNameLength = 0;
    buckets_.fillBuckets(std::move(names));
    sources = folderSources(buckets_, folderText, rules_);
  }
  if (sources->empty()) {
    result.outcome = MergeResult::Outcome::NothingToJoin;
    return std::nullopt;
  }
  return sources;
}

NameList MergeJob::setTemporariesAside(SourceFolder& folder, NameList names,
                                       const std::string& folderText, MergeResult& result) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < names.size(); ++i) found += isTemporaryOutputName(names[i]) ? 1 : 0;
  if (found == 0) return names;
  NameList sources;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (!isTemporaryOutputName(name)) {
      sources.add(name);
      continue;
    }
    TemporaryLeftover temporary;
    temporary.path = rules_.sourcePath(folderText, std::string(name));
    FileResult<LeftoverFate> fate = folder.removeLeftover(std::string(name), temporary.path);
    if (fate.ok()) {
      temporary.fate = fate.value;
    } else {
      temporary.error = std::move(fate.error);
    }
    result.temporaries.push_back(std::move(temporary));
  }
  return sources;
}

void MergeJob::joinSources(SourceFolder& folder, const SourceList& list, const MergeSetup& setup,
                           const OutputChoice& choice, MergeResult& result) {
  result.outcome = MergeResult::Outcome::Failed;
  // One buffer of two slots serves every piece of every file, merge after merge; had before the
  // output is made, so that a lack of memory leaves no file behind.
  sourceBuffer_.resize(kBufferSlots * kPieceBytes);
  FileResult<std::unique_ptr<OutputFile>> output =
      choice.toStandardOutput ? files_.openStandardOutput()
                              : files_.createOutput(result.outputPath, choice.replaceExisting);
  if (!output.ok()) {
    if (output.error->nameTaken()) result.outcome = MergeResult::Outcome::OutputExists;
    result.failure = std::move(output.error);
    return;
  }
  Join join(host_, *output.value, setup, sourceBuffer_, list.size(), result);
  // Returning without publishing leaves the output unnamed, so nothing of it remains.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!join.add(folder, list[i])) return;
  }
  if (!join.writeRest() || result.bytesWritten == 0) return;
  if (choice.syncToDisk) {
    if (std::optional<FileError> error = output.value->flushToDisk()) {
      result.failure = std::move(error);
      return;
    }
  }
  if (std::optional<FileError> error = output.value->publish()) {
    if (error->nameTaken()) result.outcome = MergeResult::Outcome::OutputExists;
    result.failure = std::move(error);
    return;
  }
  join.finish();
  result.outcome =
      result.leftOut.empty() && result.playlist.missing.empty() ? MergeResult::Outcome::Joined
                                                                 : MergeResult::Outcome::Partial;
}

}  // namespace tsmerge
