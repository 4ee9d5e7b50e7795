#include "merge/merge_job.h"

#include <algorithm>
#include <optional>
#include <span>

#include "merge/file_access.h"
#include "merge/merge_host.h"
#include "merge/path_rules.h"
#include "merge/timestamp_rewriter.h"
#include "ts/constants.h"
#include "ts/stream_shape.h"

namespace tsmerge {
namespace {

// Fills buffer from the file until it is full or the file ends, so that every piece but a file's
// last is a whole number of 188-byte packets.
ReadResult readPiece(SourceFile& file, std::span<std::uint8_t> buffer) {
  ReadResult piece;
  while (piece.bytes < buffer.size()) {
    ReadResult chunk = file.read(buffer.subspan(piece.bytes));
    if (!chunk.ok()) {
      piece.error = std::move(chunk.error);
      return piece;
    }
    if (chunk.bytes == 0) break;
    piece.bytes += chunk.bytes;
  }
  return piece;
}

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
  FileResult<std::vector<std::string>> names = folder.value->list();
  if (!names.ok()) {
    result.outcome = MergeResult::Outcome::FolderUnreadable;
    result.failure = std::move(names.error);
    return result;
  }
  // Said before any question: there is nothing to name an output for.
  if (names.value.empty()) {
    result.outcome = MergeResult::Outcome::NothingToJoin;
    return result;
  }
  buckets_.clearBuckets();
  buckets_.lastNameLength = 0;
  buckets_.fillBuckets(std::move(names.value));

  if (setup.rewriter != nullptr) setup.rewriter->resetTimelineState();

  const std::optional<OutputChoice> output = host_.chooseOutput({lastOutputPath_});
  if (!output) {
    result.outcome = MergeResult::Outcome::Cancelled;
    return result;
  }
  lastOutputPath_ = output->path;
  result.outputPath = output->path;

  std::vector<Source> sources;
  for (std::size_t n = 1; n <= buckets_.lastBucket(); ++n) {
    const std::size_t count = buckets_.bucketCount(n);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = buckets_.bucketName(n, i);
      sources.push_back({name, rules_.sourcePath(folderText, name)});
    }
  }

  joinSources(*folder.value, sources, setup, output->replaceExisting, result);
  return result;
}

void MergeJob::joinSources(SourceFolder& folder, const std::vector<Source>& sources,
                           const MergeSetup& setup, bool replaceExisting, MergeResult& result) {
  result.outcome = MergeResult::Outcome::Failed;
  FileResult<std::unique_ptr<OutputFile>> output =
      files_.createOutput(result.outputPath, replaceExisting);
  if (!output.ok()) {
    if (output.error->nameTaken()) result.outcome = MergeResult::Outcome::OutputExists;
    result.failure = std::move(output.error);
    return;
  }
  OutputFile& out = *output.value;
  const FileIdentity outputIdentity = out.identity();
  // One buffer serves every piece of every file, merge after merge.
  sourceBuffer_.resize(kPieceBytes);
  const std::span<std::uint8_t> buffer(sourceBuffer_);

  // Returning without publishing leaves the output unnamed, so nothing of it remains.
  // The host may stop the merge at each report: then no output is left.
  auto stopRequested = [&](const MergeProgress& progress) {
    if (host_.mergeProgress(progress) == ProgressAnswer::Continue) return false;
    result.outcome = MergeResult::Outcome::Stopped;
    return true;
  };

  TimestampRewriter* const rewriter = setup.rewriter;
  const bool correctionOn = rewriter != nullptr;
  const bool wholePacketsOnly = setup.wholePacketsOnly && correctionOn;

  MergeProgress progress{0, sources.size(), 0};
  for (const Source& source : sources) {
    FileResult<std::unique_ptr<SourceFile>> opened = folder.openSource(source.name, source.path);
    if (!opened.ok()) {
      result.leftOut.push_back({source.name, std::move(*opened.error)});
    } else if (opened.value->identity() == outputIdentity) {
      // The file the output will replace: its bytes would be gone once the output is named.
      result.leftOut.push_back(
          {source.name, {FileOperation::OpenSource, source.path, SourceProblem::ReplacedByOutput}});
    } else {
      SourceFile& file = *opened.value;
      const std::uint64_t fileStart = result.bytesWritten;
      // The file is joined as it was when opened: one still being written is cut at that size,
      // and a pseudo-file that claims 0 bytes is not read at all.
      std::uint64_t remaining = file.sizeAtOpen();
      bool firstPiece = true;
      bool correcting = false;
      std::optional<FileError> readError;
      bool leftOutAsNotAStream = false;
      const char* notAStream = nullptr;  // why the file is not a transport stream
      std::uint64_t fileBytes = 0;
      std::size_t droppedBytes = 0;
      std::size_t held = 0;  // bytes the rewriter held back, at the buffer's start
      for (;;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size() - held));
        ReadResult piece =
            wanted == 0 ? ReadResult{} : readPiece(file, buffer.subspan(held, wanted));
        if (piece.ok() && piece.bytes < wanted) {
          // Shorter than at its open: truncated or replaced while being read.
          piece.error = FileError{FileOperation::ReadSource, source.path,
                                  SourceProblem::ChangedWhileReading};
        }
        if (!piece.ok()) {
          readError = std::move(piece.error);
          readError->path = source.path;
          break;
        }
        remaining -= piece.bytes;
        const bool lastPiece = remaining == 0;
        fileBytes += piece.bytes;
        if (firstPiece) {
          // The first piece holds the file's first 377 bytes when it has them.
          const StreamStart start = streamStart(buffer.first(piece.bytes));
          if (start != StreamStart::Packets) notAStream = notAStreamReason(start);
          if (notAStream != nullptr && wholePacketsOnly) {
            result.leftOut.push_back(
                {source.name, {FileOperation::ReadSource, source.path, problemOf(start)}});
            leftOutAsNotAStream = true;
            break;
          }
        }
        if (piece.bytes == 0 && held == 0) break;
        std::span<std::uint8_t> bytes = buffer.first(held + piece.bytes);
        if (lastPiece && wholePacketsOnly) {
          droppedBytes = partialPacketBytes(fileBytes);
          bytes = bytes.first(bytes.size() - droppedBytes);
        }
        if (firstPiece) {
          correcting = correctionOn && bytes[0] == kTsSyncByte;
          if (correcting) rewriter->beginFile(source.name);
        }
        std::size_t holdBack = 0;
        if (correcting && !bytes.empty()) {
          holdBack = rewriter->correctBuffer(bytes, firstPiece, lastPiece);
          // Held bytes must leave room to read on, and a file's last piece is written whole.
          holdBack = lastPiece ? 0 : std::min({holdBack, kMaxHeldBackBytes, bytes.size()});
        }
        const std::span<std::uint8_t> ready = bytes.first(bytes.size() - holdBack);
        if (std::optional<FileError> error = out.write(ready)) {
          result.failure = std::move(error);
          return;
        }
        result.bytesWritten += ready.size();
        if (!ready.empty()) std::copy(ready.end(), bytes.end(), buffer.begin());
        held = holdBack;
        firstPiece = false;
        if (lastPiece) break;
        progress.bytesWritten = result.bytesWritten;
        progress.fileBytesRead = fileBytes;
        progress.fileSize = file.sizeAtOpen();
        if (stopRequested(progress)) return;
      }
      if (readError) {
        // Take back what this file had appended, so the output holds whole sources only.
        if (std::optional<FileError> error = out.truncate(fileStart)) {
          result.failure = std::move(error);
          return;
        }
        result.bytesWritten = fileStart;
        // ... and leave no trace of it in the timeline of the files after it.
        if (correcting) rewriter->forgetFile();
        result.leftOut.push_back({source.name, std::move(*readError)});
      } else if (leftOutAsNotAStream) {
        // Left out, and named above.
      } else if (notAStream != nullptr) {
        ++result.filesJoined;
        result.flawed.push_back({source.name, source.path, notAStream, true});
      } else {
        ++result.filesJoined;
        if (const std::size_t partial = partialPacketBytes(fileBytes); partial != 0) {
          result.flawed.push_back(
              {source.name, source.path,
               "ends in a partial packet of " + std::to_string(partial) + " bytes", false,
               droppedBytes});
        }
      }
    }
    // The source is closed here, before the next one is opened.
    ++progress.filesDone;
    progress.bytesWritten = result.bytesWritten;
    progress.fileBytesRead = 0;
    progress.fileSize = 0;
    if (stopRequested(progress)) return;
  }

  if (result.bytesWritten == 0) return;
  if (std::optional<FileError> error = out.publish()) {
    if (error->nameTaken()) result.outcome = MergeResult::Outcome::OutputExists;
    result.failure = std::move(error);
    return;
  }
  if (correctionOn) rewriter->finishMerge();
  result.outcome =
      result.leftOut.empty() ? MergeResult::Outcome::Joined : MergeResult::Outcome::Partial;
}

}  // namespace tsmerge
