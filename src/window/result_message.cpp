#include "window/result_message.h"

#include <algorithm>
#include <vector>

#include "merge/merge_job.h"
#include "window/window_texts.h"
#include "window/wording.h"

namespace tsmerge {
namespace {

namespace texts = window_texts;

// Names in one line, the most of them named.
std::string joinedNames(const std::vector<std::string>& names) {
  std::string line;
  const std::size_t named = std::min(names.size(), texts::kNamesInMessage);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) line += texts::kNameSeparator;
    line += names[i];
  }
  if (named < names.size()) {
    line += withArguments(texts::kMoreNames, {std::to_string(names.size() - named)});
  }
  return line;
}

// "heading" with the count for %1, and the names after it in one line, the most of them named.
std::string nameLine(const char* heading, const std::vector<std::string>& names) {
  std::string line = withArguments(heading, {std::to_string(names.size())});
  line += joinedNames(names);
  return line;
}

// The lines about the sources joined although they are not whole transport streams.
std::string flawLines(const std::vector<FlawedSource>& flawed) {
  std::vector<std::string> notStreams, partialJoined, partialDropped;
  for (const FlawedSource& source : flawed) {
    if (source.notAStream) {
      notStreams.push_back(source.name);
    } else if (source.droppedBytes != 0) {
      partialDropped.push_back(source.name);
    } else {
      partialJoined.push_back(source.name);
    }
  }
  std::string lines;
  for (const auto& [heading, names] : {std::pair{texts::kNotStreamsJoined, &notStreams},
                                       std::pair{texts::kPartialPacketsJoined, &partialJoined},
                                       std::pair{texts::kPartialPacketsDropped, &partialDropped}}) {
    // Appended in two steps, here and below: GCC 12 takes "\n" + a temporary string for an
    // overlapping copy (-Wrestrict, a false positive of its own headers).
    if (names->empty()) continue;
    lines += '\n';
    lines += nameLine(heading, *names);
  }
  return lines;
}

// The playlist followed, the files it left out and the segments it lacks.
std::string playlistLines(const PlaylistReport& playlist) {
  if (!playlist.followed()) return {};
  std::string lines = "\n";
  lines += withArguments(texts::kPlaylistFollowed,
                         {playlist.name, std::to_string(playlist.segments)});
  if (!playlist.notJoined.empty()) {
    lines += '\n';
    lines += nameLine(texts::kPlaylistNotJoined, playlist.notJoined);
  }
  if (!playlist.missing.empty()) {
    lines += '\n';
    lines += nameLine(texts::kSegmentsMissing, playlist.missing);
  }
  return lines;
}

// The files left out, a paragraph of their own: one line each, with its reason.
std::string leftOutList(const std::vector<LeftOutFile>& leftOut) {
  if (leftOut.empty()) return {};
  std::string text = "\n\n";
  text += withArguments(texts::kLeftOut, {std::to_string(leftOut.size())});
  const std::size_t named = std::min(leftOut.size(), texts::kNamesInMessage);
  for (std::size_t i = 0; i < named; ++i) {
    text += '\n';
    text += leftOut[i].name;
    text += "（";
    text += chineseLeftOutReason(leftOut[i].error);
    text += "）";
  }
  if (named < leftOut.size()) {
    text += '\n';
    text += withArguments(texts::kMoreNames, {std::to_string(leftOut.size() - named)});
  }
  return text;
}

// Why the folder text names no folder.
std::string badFolderReason(const std::string& folderText) {
  if (folderText.empty()) return texts::kNoFolderText;
  return "“" + folderText + "”" + texts::kNotAFullPath;
}

std::string withDetail(const char* text, const std::string& detail) {
  return std::string(text) + "\n\n" + detail;
}

}  // namespace

std::optional<ResultMessage> resultMessage(const MergeResult& result,
                                           std::optional<StepsBack> correction) {
  using Outcome = MergeResult::Outcome;
  switch (result.outcome) {
    case Outcome::BadFolderPath:
      return ResultMessage{withDetail(texts::kBadFolderPath, badFolderReason(result.folderPath))};
    case Outcome::DriveRoot:
      return ResultMessage{texts::kDriveRoot};
    case Outcome::FolderUnreadable: {
      const std::string reason = result.failure ? chineseReason(*result.failure) : std::string();
      return ResultMessage{withDetail(texts::kBadFolderPath, result.folderPath + "：" + reason)};
    }
    case Outcome::NothingToJoin:
      return ResultMessage{
          withDetail(texts::kBadFolderPath, result.folderPath + "：" + texts::kNothingToJoin)};
    case Outcome::Cancelled:
      return std::nullopt;
    case Outcome::Stopped:
      return ResultMessage{texts::kMergeCancelled};
    case Outcome::PlaylistRefused:
      return ResultMessage{
          withDetail(texts::kPlaylistRefused, chinesePlaylistFailure(*result.playlist.failure))};
    case Outcome::PlaylistChoiceNeeded:
      return ResultMessage{withDetail(texts::kSeveralPlaylists,
                                      joinedNames(result.playlist.choices))};
    case Outcome::OutputExists:
    case Outcome::Failed: {
      if (result.failure && isDecryptionProblem(result.failure->code)) {
        return ResultMessage{withDetail(
            texts::kNotDecrypted, result.failure->path + "：" + chineseReason(*result.failure))};
      }
      // The output failed: it is named with its reason. Otherwise the sources gave nothing.
      std::string text =
          result.failure
              ? withDetail(texts::kOutputFailed,
                           result.outputPath + "：" + chineseReason(*result.failure))
          : result.leftOut.empty() ? withDetail(texts::kWriteFailed, texts::kAllSourcesEmpty)
                                   : std::string(texts::kWriteFailed);
      return ResultMessage{text + leftOutList(result.leftOut)};
    }
    case Outcome::Joined:
    case Outcome::Partial:
      break;
  }
  std::string text = texts::kSucceeded + playlistLines(result.playlist) + flawLines(result.flawed);
  if (correction && correction->written > correction->plain) {
    text += '\n';
    text += withArguments(texts::kCorrectionStepsBack,
                          {std::to_string(correction->written), std::to_string(correction->plain)});
  }
  return ResultMessage{text + leftOutList(result.leftOut), MessageButtons::OkCancel};
}

}  // namespace tsmerge
