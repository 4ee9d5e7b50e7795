#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "merge/file_access.h"
#include "merge/file_error.h"
#include "merge/length_buckets.h"
#include "merge/playlist_sources.h"
#include "merge/source_reader.h"
#include "merge/timestamp_rewriter.h"
#include "ts/constants.h"

namespace tsmerge {

class MergeHost;
class PathRules;
class SourceFolder;
class SourceList;
class SourceWatcher;
struct OutputChoice;

// A source that could not be joined, and why; error.path is its path.
struct LeftOutFile {
  std::string name;  // as listed
  FileError error;
  // Of its bytes, how many an output that cannot take back (a stream) had already been given.
  std::uint64_t bytesSent = 0;
};

// A temporary output file of this program found among the folder's files: never joined. One
// that no run held any more was removed; error says why one could not be.
struct TemporaryLeftover {
  std::string path;
  LeftoverFate fate = LeftoverFate::InUse;
  std::optional<FileError> error;
};

// A source joined although it is not a whole transport stream: as it is, or without the partial
// packet at its end (see MergeSetup::wholePacketsOnly).
struct FlawedSource {
  std::string name;  // as listed
  std::string path;
  std::string flaw;
  bool notAStream = false;       // else a transport stream with a partial packet at its end
  std::size_t droppedBytes = 0;  // of that partial packet, left out of the output
};

struct MergeResult {
  enum class Outcome {
    BadFolderPath,  // the folder text is not a folder path
    DriveRoot,      // the folder text names a root, however spelt
    FolderUnreadable,  // the folder cannot be opened or listed; failure says why
    NothingToJoin,  // the folder holds no file (sub-folders are not entered); nothing was asked
    Cancelled,      // no output path was given
    Joined,         // every source joined
    Partial,        // the output holds the readable sources; leftOut names the others
    Failed,         // no output: nothing to join, or the output could not be written
    OutputExists,   // the output's name is taken and was not to be replaced; nothing written
    Stopped,        // the host stopped the merge; nothing written
    // The folder's playlist cannot be followed (playlist.failure says why); nothing was asked.
    PlaylistRefused,
    // Several playlists could be followed (playlist.choices); the host is to choose one.
    PlaylistChoiceNeeded,
  };
  bool succeeded() const { return outcome == Outcome::Joined || outcome == Outcome::Partial; }
  Outcome outcome = Outcome::Cancelled;
  std::string folderPath;  // the folder text the merge read
  std::string outputPath;
  std::size_t filesJoined = 0;
  std::uint64_t bytesWritten = 0;
  std::vector<LeftOutFile> leftOut;
  std::vector<FlawedSource> flawed;
  // Temporary files of other runs found in the folder, and what became of them.
  std::vector<TemporaryLeftover> temporaries;
  // Why the folder could not be listed or the output not written, when a file operation failed;
  // or the segment that did not decrypt (isDecryptionProblem), which ends the join.
  std::optional<FileError> failure;
  // The playlist that gave the sources, what it left out and what it lacks; or why none could.
  PlaylistReport playlist;
};

// Size of one slot of the merge's buffer, the most one piece can be: a multiple of 188 bytes,
// about 8 MiB, room for what a rewriter holds back and the next read behind it, so that memory
// stays bounded whatever the file sizes.
inline constexpr std::size_t kPieceBytes = kTsPacketBytes * 44620;
// What TimestampRewriter promises about pieces.
static_assert(kPieceBytes % kTsPacketBytes == 0 && kPieceBytes >= 3 * kTsPacketBytes);
// The most read at a time, about 512 KiB, so that the rewriter and the decryption find the piece
// still in the cache, which a piece of 8 MiB has left by the time the rewriter reaches its end.
inline constexpr std::size_t kReadBytes = kTsPacketBytes * 2789;
static_assert(kReadBytes % kTsPacketBytes == 0 && 2 * kReadBytes <= kPieceBytes);

// How one merge treats the sources' bytes, chosen by the host before the merge starts.
struct MergeSetup {
  // Rewrites the transport-stream sources as they pass; null: the join is byte for byte.
  TimestampRewriter* rewriter = nullptr;
  // With a rewriter, join transport streams only: a source that is not one (empty, shorter than
  // a packet, no sync byte at 0, 188 and 376) is left out with the reason, and a partial packet
  // at a source's end is dropped. Otherwise such sources are joined as they are; either way they
  // are named in MergeResult::flawed when joined.
  bool wholePacketsOnly = false;
  // Sees every source's bytes and where they went, for a report; null: nobody watches.
  SourceWatcher* watcher = nullptr;
  // Sees every source's bytes as they are joined (decrypted), for what the sources hold; null:
  // nobody does.
  SourceWatcher* contentWatcher = nullptr;
  // Whether a playlist in the folder gives the sources (the window's is always Auto).
  PlaylistChoice playlist{};
  // The platform's AES-128-CBC, for a playlist's encrypted segments; null: they cannot be read.
  MakeCbcDecryptor makeDecryptor = nullptr;
};

// Joins every file of one folder into one output, in length-bucket order, and hands back what
// came of it; the host words the result. One object lives as long as its window; its buckets,
// last path split and last output path carry over from merge to merge.
class MergeJob {
 public:
  MergeJob(MergeHost& host, FileAccess& files, const PathRules& rules);

  // The window's created handler.
  void createBuckets() { buckets_.createBuckets(); }
  // One merge, from the folder check to the closed output.
  MergeResult runMerge(const MergeSetup& setup = {});

  const LengthBuckets& buckets() const { return buckets_; }
  const std::vector<std::string>& pathParts() const { return pathParts_; }

 private:
  // The folder's names less this program's temporary files, which are removed when left by a
  // run that died.
  NameList setTemporariesAside(SourceFolder& folder, NameList names, const std::string& folderText,
                               MergeResult& result);
  // The sources: the folder's playlist's segments, or else every name in length-bucket order.
  std::optional<SourceList> listSources(SourceFolder& folder, NameList names,
                                        const std::string& folderText, const MergeSetup& setup,
                                        MergeResult& result);
  void joinSources(SourceFolder& folder, const SourceList& list, const MergeSetup& setup,
                   const OutputChoice& choice, MergeResult& result);

  MergeHost& host_;
  FileAccess& files_;
  const PathRules& rules_;
  LengthBuckets buckets_;
  std::vector<std::string> pathParts_;
  std::string lastOutputPath_;  // offered again by the next output request
  std::vector<std::uint8_t> sourceBuffer_;
};

}  // namespace tsmerge
