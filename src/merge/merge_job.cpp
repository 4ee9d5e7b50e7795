#include "merge/merge_job.h"

#include <algorithm>
#include <optional>
#include <span>

#include "merge/file_access.h"
#include "merge/merge_host.h"
#include "merge/path_rules.h"
#include "merge/source_list.h"
#include "merge/source_reader.h"
#include "merge/timestamp_rewriter.h"
#include "ts/constants.h"
#include "ts/stream_shape.h"

namespace tsmerge {
namespace {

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

// The road of one merge from the reader on: each source read in pieces into one buffer, handed
// to the rewriter, written to the output; a source that cannot be read to its end is taken back
// out whole. The outcome of each source goes into the result.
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
        buffer_(buffer),
        result_(result) {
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

  // Every source has been passed.
  void finish() {
    if (rewriter_ != nullptr) rewriter_->finishMerge();
  }

 private:
  // What is known of the source being passed.
  struct Passing {
    const Source& source;
    SourceReader& reader;
    std::uint64_t outputStart = 0;  // the output's size before it
    bool firstPiece = true;
    bool rewriting = false;
    bool rewriterHanded = false;     // the rewriter has been handed its first piece of it
    std::size_t held = 0;            // bytes that go again with the next piece, at the buffer's start
    const char* notAStream = nullptr;  // why it is not a transport stream
    std::size_t partialBytes = 0;    // of a partial packet at its end
  };

  bool pass(const Source& source, SourceReader& reader) {
    Passing file{source, reader, result_.bytesWritten};
    for (;;) {
      ReadResult piece = reader.read(buffer_.subspan(file.held));
      if (!piece.ok()) {
        // A segment that does not decrypt is not left out: the join would lack it in silence.
        if (isDecryptionProblem(piece.error->code)) return failOn(file, std::move(*piece.error));
        return takeBack(file, std::move(*piece.error));
      }
      const bool lastPiece = reader.atEnd();
      if (file.firstPiece && !acceptStart(file, buffer_.first(piece.bytes))) return true;
      std::span<std::uint8_t> bytes = buffer_.first(file.held + piece.bytes);
      if (lastPiece) {
        file.partialBytes = trailingPartialBytes(bytes, reader.bytesRead());
        if (wholePacketsOnly_) bytes = bytes.first(bytes.size() - file.partialBytes);
      }
      if (!bytes.empty() && !rewriteAndWrite(file, bytes, lastPiece)) return false;
      file.firstPiece = false;
      if (lastPiece) break;
      progress_.fileBytesRead = reader.bytesRead();
      progress_.fileSize = reader.size();
      if (!report()) return false;
    }
    noteJoined(file);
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

  // Hands the piece to the rewriter and writes what it leaves final. The rewriter is handed whole
  // packets' worth of bytes until a file's last piece; what it holds back, and what is left of a
  // packet, move to the buffer's start to go again with the next piece.
  bool rewriteAndWrite(Passing& file, std::span<std::uint8_t> bytes, bool lastPiece) {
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
    if (std::optional<FileError> error = output_.write(bytes.first(ready))) {
      result_.failure = std::move(error);
      return false;
    }
    result_.bytesWritten += ready;
    if (ready != 0) {
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(ready), bytes.end(), buffer_.begin());
    }
    file.held = bytes.size() - ready;
    return true;
  }

  // A source failed while being read: what it appended is cut off again, so the output holds
  // whole sources only, and the timeline of the files after it keeps no trace of it.
  bool takeBack(Passing& file, FileError error) {
    if (std::optional<FileError> failed = output_.truncate(file.outputStart)) {
      // An output that cannot take back (a stream) ends the join here: the source is named with
      // what of it was sent.
      leaveOut(file.source, std::move(error), result_.bytesWritten - file.outputStart);
      result_.failure = std::move(failed);
      return false;
    }
    result_.bytesWritten = file.outputStart;
    if (file.rewriting) rewriter_->forgetFile();
    leaveOut(file.source, std::move(error));
    return true;
  }

  // The source ends the join: nothing is named, and the result's failure says why.
  bool failOn(Passing& file, FileError error) {
    if (watcher_ != nullptr) watcher_->sourceLeftOut(file.source, error);
    if (contentWatcher_ != nullptr) contentWatcher_->sourceLeftOut(file.source, error);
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

  // Tells the host where the join stands; false when it answers Stop.
  bool report() {
    progress_.bytesWritten = result_.bytesWritten;
    if (host_.mergeProgress(progress_) == ProgressAnswer::Continue) return true;
    result_.outcome = MergeResult::Outcome::Stopped;
    return false;
  }

  MergeHost& host_;
  OutputFile& output_;
  TimestampRewriter* rewriter_;
  bool wholePacketsOnly_;
  SourceWatcher* watcher_;
  SourceWatcher* contentWatcher_;
  MakeCbcDecryptor makeDecryptor_;
  std::span<std::uint8_t> buffer_;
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
  // One buffer serves every piece of every file, merge after merge; had before the output is
  // made, so that a lack of memory leaves no file behind.
  sourceBuffer_.resize(kPieceBytes);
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
  if (result.bytesWritten == 0) return;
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
