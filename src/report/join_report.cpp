/*
 * Turns a join's JoinFacts into an ordered JSON report and into its text. joinReport builds the
 * top level from helpers: name functions map enums to fixed strings, inputOf describes each source
 * record, timelineOf places the timeline's boundaries in the output and lists program changes, and
 * playlistOf describes a followed or refused playlist. With ordered_json, keys keep the order of
 * these initializer lists, so moving an entry changes the field order in the written report.
 */
#include "report/join_report.h"

#include <system_error>

#include "ts/clock.h"

namespace tsmerge {
namespace {

using json = nlohmann::ordered_json;

const char* modeName(TimelineMode mode) {
  switch (mode) {
    case TimelineMode::Plain:
      return "plain";
    case TimelineMode::FixTimeline:
      return "fix-timeline";
    case TimelineMode::Continuous:
      return "continuous-timeline";
  }
  // Reached when mode matches no case above.
  return "plain";
}

const char* outcomeName(MergeResult::Outcome outcome) {
  using Outcome = MergeResult::Outcome;
  switch (outcome) {
    case Outcome::BadFolderPath:
      return "bad folder path";
    case Outcome::DriveRoot:
      return "root folder";
    case Outcome::FolderUnreadable:
      return "folder unreadable";
    case Outcome::NothingToJoin:
      return "nothing to join";
    case Outcome::PlaylistRefused:
      return "playlist refused";
    case Outcome::Joined:
      return "joined";
    case Outcome::Partial:
      return "partial";
    case Outcome::Failed:
      return "failed";
    case Outcome::Stopped:
      return "stopped";
    // The command line writes no report for these (exit 2, or no report file to write).
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::OutputExists:
      return "output exists";
    case Outcome::PlaylistChoiceNeeded:
      return "playlist choice needed";
  }
  // Any value without a case is reported as failed.
  return "failed";
}

const char* operationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::ListFolder:
      return "list folder";
    case FileOperation::OpenSource:
      return "open source";
    case FileOperation::ReadSource:
      return "read source";
    case FileOperation::CreateOutput:
      return "create output";
    case FileOperation::WriteOutput:
      return "write output";
    case FileOperation::PublishOutput:
      return "publish output";
    case FileOperation::RemoveTemporary:
      return "remove temporary";
  }
  // Any value without a case is reported as open source.
  return "open source";
}

// The same on every platform and in every language, for a program to act on; the reason beside
// it is in the system's own words.
const char* reasonCode(const FileError& error) {
  // Problems in the tool's own category map by value. A value with no case there falls through to
  // the system table and then to "system error".
  if (error.code.category() == sourceProblemCategory()) {
    switch (static_cast<SourceProblem>(error.code.value())) {
      case SourceProblem::NotRegularFile:
        return "not a regular file";
      case SourceProblem::ChangedWhileReading:
        return "changed while reading";
      case SourceProblem::ReplacedByOutput:
        return "replaced by the output";
      case SourceProblem::EmptyStream:
        return "empty";
      case SourceProblem::ShorterThanAPacket:
        return "shorter than a packet";
      case SourceProblem::NoSyncBytes:
        return "no sync bytes";
      case SourceProblem::NameNotAllowed:
        return "name not allowed";
      case SourceProblem::AlreadySent:
        return "already sent";
      case SourceProblem::CiphertextEmpty:
        return "ciphertext empty";
      case SourceProblem::CiphertextCut:
        return "ciphertext cut short";
      case SourceProblem::BadPadding:
        return "bad padding";
      case SourceProblem::DecryptionFailed:
        return "decryption failed";
    }
  }
  // Comparing an error_code with a std::errc uses the code's category to test equivalence, so a
  // system code matches the portable condition it stands for.
  const struct {
    std::errc condition;
    const char* code;
  } kSystem[] = {
      {std::errc::permission_denied, "permission denied"},
      {std::errc::no_such_file_or_directory, "no such file"},
      {std::errc::io_error, "input/output error"},
      {std::errc::too_many_files_open, "too many open files"},
      {std::errc::not_enough_memory, "out of memory"},
  };
  for (const auto& s : kSystem) {
    // The first matching entry wins.
    if (error.code == s.condition) return s.code;
  }
  return "system error";
}

json failureOf(const FileError& error) {
  return {{"operation", operationName(error.operation)},
          {"path", error.path},
          {"reason", fileErrorReason(error)}};
}

json optionalNumber(const std::optional<std::uint64_t>& value) {
  // A missing value becomes JSON null rather than 0, so an unknown size can be told apart from an
  // empty file.
  return value ? json(*value) : json(nullptr);
}

json inputOf(const SourceRecord& record, const MergeResult& result) {
  const bool joined = record.status == SourceRecord::Status::Joined;
  json input = {
      {"name", record.name},
      {"path", record.path},
      {"status", joined ? "joined" : "left out"},
      {"size", optionalNumber(record.size)},
      {"sha256", record.sha256 ? json(hexDigest(*record.sha256)) : json(nullptr)},
      {"output_offset", joined ? json(record.outputOffset) : json(nullptr)},
      {"output_bytes", joined ? json(record.outputBytes) : json(nullptr)},
      {"flaw", nullptr},
      {"dropped_bytes", 0},
      {"reason", nullptr},
      {"reason_code", nullptr},
  };
  // Every entry of result.flawed with this path is applied. With more than one, the last one's
  // flaw and dropped_bytes remain.
  if (joined) {
    for (const FlawedSource& flawed : result.flawed) {
      if (flawed.path != record.path) continue;
      input["flaw"] = flawed.notAStream ? "not a transport stream" : "partial packet";
      input["dropped_bytes"] = flawed.droppedBytes;
    }
  } else if (record.whyLeftOut) {
    input["reason"] = fileErrorReason(*record.whyLeftOut);
    input["reason_code"] = reasonCode(*record.whyLeftOut);
  } else {
    // A left-out record with no recorded error is the one the join ended in.
    input["reason"] = "the join ended in it";
    input["reason_code"] = "join ended";
  }
  return input;
}

json timelineOf(const JoinFacts& facts) {
  json boundaries = json::array();
  // Boundaries come in output order, as the joined inputs do: each is placed in the output from
  // the first joined input of its file's name at or after the last one found.
  std::size_t input = 0;
  for (const TimelineBoundary& b : facts.timeline.boundaries) {
    std::size_t found = input;
    // Skips inputs that are left out or carry another name. For example, with inputs A (joined), B
    // (left out) and C (joined) and boundaries for C and then A: C is found at 2, A's search
    // starts at 2 and finds nothing, so A gets a null output_offset and input stays at 2.
    while (found < facts.inputs.size() &&
           (facts.inputs[found].status != SourceRecord::Status::Joined ||
            facts.inputs[found].name != b.file)) {
      ++found;
    }
    json outputOffset = nullptr;
    if (found < facts.inputs.size()) {
      input = found;
      // The output offset is the input's start plus the boundary's place in its file: an input
      // written at 1000000 with a boundary 188 bytes in gives 1000188.
      outputOffset = facts.inputs[found].outputOffset + b.byteOffset;
    }
    // Times go out in seconds through tickSeconds, and gap_pid is null unless gap is above zero.
    boundaries.push_back({
        {"place", b.insideFile() ? "inside file" : "file start"},
        {"file", b.file},
        {"byte_offset", b.byteOffset},
        {"output_offset", outputOffset},
        {"pid", b.pid},
        {"discontinuity_indicator", b.discontinuityIndicator},
        {"jumped", b.jumped()},
        {"jump", tickSeconds(b.jump)},
        {"shift", tickSeconds(b.shift)},
        {"frame", tickSeconds(b.frame)},
        {"gap", tickSeconds(b.gap)},
        {"gap_pid", b.gap > 0 ? json(b.gapPid) : json(nullptr)},
    });
  }
  json programChanges = json::array();
  for (const ProgramChange& change : facts.programChanges) {
    programChanges.push_back({{"file", change.file},
                              {"program_number", change.programNumber},
                              {"carried", change.carried}});
  }
  return {
      {"duration", tickSeconds(facts.timeline.duration())},
      {"files_duration", tickSeconds(facts.timeline.filesDuration)},
      {"files_with_clock", facts.timeline.filesWithClock},
      {"steps_back", facts.timeline.stepsBack},
      {"boundaries", std::move(boundaries)},
      {"program_changes", std::move(programChanges)},
  };
}

// The playlist the join followed or refused; null when the folder was joined as a folder.
json playlistOf(const PlaylistReport& playlist) {
  // A refused playlist without a name still gets an object, with its name null.
  if (playlist.name.empty() && !playlist.failure) return nullptr;
  json groups = json::array();
  for (const SegmentGroup& group : playlist.groups) {
    groups.push_back({{"number", group.number},
                      {"files", group.files},
                      {"first", group.first},
                      {"last", group.last},
                      {"duration", group.seconds},
                      {"skipped", group.skipped}});
  }
  return {
      {"name", playlist.name.empty() ? json(nullptr) : json(playlist.name)},
      {"segments", playlist.segments},
      {"not_joined", playlist.notJoined},
      {"missing", playlist.missing},
      {"groups", std::move(groups)},
      {"failure", playlist.failure ? json(playlistFailureText(*playlist.failure)) : json(nullptr)},
  };
}

}  // namespace

json joinReport(const JoinFacts& facts) {
  json inputs = json::array();
  // Inputs keep the order of facts.inputs, which is the order timelineOf searches.
  for (const SourceRecord& record : facts.inputs) inputs.push_back(inputOf(record, facts.result));
  return {
      {"tool", "tsmerge"},
      {"version", facts.version},
      {"mode", modeName(facts.mode)},
      {"folder", facts.folder},
      {"output", facts.output},
      {"exit_status", facts.exitStatus},
      {"outcome", outcomeName(facts.result.outcome)},
      {"failure", facts.result.failure ? failureOf(*facts.result.failure) : json(nullptr)},
      {"files_joined", facts.result.filesJoined},
      {"bytes_written", facts.result.bytesWritten},
      {"inputs", std::move(inputs)},
      {"playlist", playlistOf(facts.result.playlist)},
      {"timeline", timelineOf(facts)},
  };
}

std::string joinReportText(const json& report) {
  // Indents by two spaces. ensure_ascii false keeps non-ASCII names as UTF-8, and replace writes
  // U+FFFD for invalid UTF-8 instead of throwing, so a name with bad bytes still yields a report.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tsmerge
