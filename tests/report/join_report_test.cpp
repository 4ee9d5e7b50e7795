// The JSON document of a join, from facts put together by hand: where each boundary lies in the
// output, times in seconds, why an input was left out in words any program can act on, and text
// that stays JSON whatever bytes a file name holds.
#include "report/join_report.h"

#include <gtest/gtest.h>

namespace tsmerge {
namespace {

using json = nlohmann::ordered_json;

// Builds an input that went whole into the output: its size and outputBytes are both bytes, placed
// at offset, with its path under /in.
SourceRecord joined(const std::string& name, std::uint64_t offset, std::uint64_t bytes) {
  SourceRecord record;
  record.name = name;
  record.path = "/in/" + name;
  record.status = SourceRecord::Status::Joined;
  record.size = bytes;
  record.outputOffset = offset;
  record.outputBytes = bytes;
  return record;
}

// Sets neither status nor size, so the record keeps SourceRecord's defaults, which the report
// prints as left out with a null size; a reason exists only when why holds a code, filed as an
// OpenSource failure on the record's path.
SourceRecord leftOut(const std::string& name, std::optional<std::error_code> why) {
  SourceRecord record;
  record.name = name;
  record.path = "/in/" + name;
  if (why) record.whyLeftOut = FileError{FileOperation::OpenSource, record.path, *why};
  return record;
}

TEST(JoinReport, PlacesEachBoundaryInTheOutputInSeconds) {
  MergeResult result;
  result.outcome = MergeResult::Outcome::Joined;
  // 2.ts is listed twice (as a playlist may): a boundary goes to the input at or after the last.
  const std::vector<SourceRecord> inputs = {joined("1.ts", 0, 1880), leftOut("2.ts", std::nullopt),
                                            joined("2.ts", 1880, 3760), joined("3.ts", 5640, 188)};
  // Clock values are 90 kHz ticks: an end of 270000 becomes a duration of 3.0 s, while stepsBack
  // passes through as a count.
  TimelineSummary timeline;
  timeline.filesWithClock = 3;
  timeline.end = 3 * 90000;
  timeline.stepsBack = 2;
  TimelineBoundary start;
  start.file = "2.ts";
  start.pid = 0x100;
  // Each tick value is divided by 90000: a jump of -144000 gives -1.6 s, the shift 1.6 s, and a
  // frame of 3600 gives 0.04 s.
  start.jump = -144000;
  start.shift = 144000;
  start.frame = 3600;
  TimelineBoundary inside = start;
  inside.place = TimelineBoundary::Place::InsideFile;
  // byte_offset counts within the file, so with the joined 2.ts at 1880 this boundary lands at
  // 1880 + 1880 = 3760 in the output.
  inside.byteOffset = 188 * 10;
  inside.discontinuityIndicator = true;
  inside.jump = 45;  // ran on, within half a frame
  inside.shift = 0;
  // A gap of 1800 ticks reports as 0.02 s and gapPid as 0x101; the start boundary sets neither, so
  // its gap_pid is null.
  inside.gap = 1800;
  inside.gapPid = 0x101;
  TimelineBoundary unplaced = start;
  unplaced.file = "9.ts";
  timeline.boundaries = {start, inside, unplaced};
  // Only the third value reaches the checks, as program_number 2.
  const std::vector<ProgramChange> changes = {{1, "2.ts", 2, true}};
  // The fifth value is the exit status the report carries.
  const json report = joinReport({"1.2.3", TimelineMode::Continuous, "/in", "/out/all.ts", 0,
                                  result, inputs, timeline, changes});

  EXPECT_EQ(report["mode"], "continuous-timeline");
  EXPECT_EQ(report["version"], "1.2.3");
  const json& t = report["timeline"];
  EXPECT_EQ(t["duration"], 3.0);
  EXPECT_EQ(t["steps_back"], 2);
  ASSERT_EQ(t["boundaries"].size(), 3u);
  const json& first = t["boundaries"][0];
  EXPECT_EQ(first["place"], "file start");
  EXPECT_EQ(first["output_offset"], 1880);
  EXPECT_EQ(first["jump"], -1.6);
  EXPECT_EQ(first["shift"], 1.6);
  EXPECT_EQ(first["frame"], 0.04);
  // jumped is true for the -1.6 s jump and false for the 45-tick one, which stays within half the
  // 3600-tick frame.
  EXPECT_EQ(first["jumped"], true);
  EXPECT_EQ(first["gap_pid"], nullptr);
  const json& second = t["boundaries"][1];
  EXPECT_EQ(second["place"], "inside file");
  EXPECT_EQ(second["byte_offset"], 1880);
  EXPECT_EQ(second["output_offset"], 1880 + 1880);
  EXPECT_EQ(second["discontinuity_indicator"], true);
  EXPECT_EQ(second["jumped"], false);
  EXPECT_EQ(second["gap"], 0.02);
  EXPECT_EQ(second["gap_pid"], 0x101);
  // A file no joined input holds has no place in the output.
  EXPECT_EQ(t["boundaries"][2]["output_offset"], nullptr);
  EXPECT_EQ(t["program_changes"][0]["program_number"], 2);
}

TEST(JoinReport, SaysWhyInputsWereLeftOutInFixedWords) {
  MergeResult result;
  result.outcome = MergeResult::Outcome::Partial;
  std::vector<SourceRecord> inputs = {
      leftOut("1.ts", make_error_code(SourceProblem::NoSyncBytes)),
      leftOut("2.ts", std::make_error_code(std::errc::permission_denied)),
      leftOut("3.ts", std::make_error_code(std::errc::protocol_error)),
      leftOut("4.ts", std::nullopt),
      joined("5.ts", 0, 376),
  };
  // Only 1.ts is given a size, so it alone among the left-out inputs reports one; the others
  // report null.
  inputs[0].size = 10;
  // Marks the joined 5.ts as flawed: the report shortens the text to the flaw "partial packet" and
  // carries the 12 as dropped_bytes.
  result.flawed.push_back({"5.ts", "/in/5.ts", "ends in a partial packet of 12 bytes", false, 12});
  const json report = joinReport({"1", TimelineMode::Plain, "/in", "-", 3, result, inputs, {}, {}});
  const struct {
    const char* status;
    json reasonCode;
    json size;
  } kExpected[] = {
      {"left out", "no sync bytes", 10},
      {"left out", "permission denied", nullptr},
      {"left out", "system error", nullptr},
      {"left out", "join ended", nullptr},
      {"joined", nullptr, 376},
  };
  ASSERT_EQ(report["inputs"].size(), std::size(kExpected));
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    const json& input = report["inputs"][i];
    SCOPED_TRACE(input["name"].get<std::string>());
    EXPECT_EQ(input["status"], kExpected[i].status);
    EXPECT_EQ(input["reason_code"], kExpected[i].reasonCode);
    // A readable reason appears exactly when a reason_code does; for an errc it is that error's
    // own message.
    EXPECT_EQ(input["reason"].is_string(), !kExpected[i].reasonCode.is_null());
    EXPECT_EQ(input["size"], kExpected[i].size);
    EXPECT_EQ(input["sha256"], nullptr);
  }
  EXPECT_EQ(report["inputs"][1]["reason"],
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(report["inputs"][4]["flaw"], "partial packet");
  EXPECT_EQ(report["inputs"][4]["dropped_bytes"], 12);
  EXPECT_EQ(report["exit_status"], 3);
  EXPECT_EQ(report["outcome"], "partial");
}

TEST(JoinReport, TextStaysJsonWhateverBytesANameHolds) {
  MergeResult result;
  result.outcome = MergeResult::Outcome::Failed;
  // The failure's path and the first input's name hold bytes that are not valid UTF-8; the second
  // name is valid multi-byte UTF-8.
  result.failure = FileError{FileOperation::WriteOutput, "/out/\xC3\x28.ts",
                             std::make_error_code(std::errc::no_space_on_device)};
  const std::vector<SourceRecord> inputs = {joined("\xFF\xFE" "1.ts", 0, 188),
                                            joined("\xE4\xB8\xAD.ts", 188, 188)};
  const std::string text = joinReportText(
      joinReport({"1", TimelineMode::Plain, "/in", "/out/\xC3\x28.ts", 1, result, inputs, {}, {}}));
  ASSERT_EQ(text.back(), '\n');
  // json::parse throws on malformed text, so reaching the checks already shows the report is valid
  // JSON.
  const json parsed = json::parse(text);
  // Each invalid byte comes back as one replacement sequence, while the valid name on the next
  // line is kept byte for byte.
  EXPECT_EQ(parsed["inputs"][0]["name"], "\xEF\xBF\xBD\xEF\xBF\xBD" "1.ts");
  EXPECT_EQ(parsed["inputs"][1]["name"], "\xE4\xB8\xAD.ts");  // 中.ts, as it is
  EXPECT_EQ(parsed["failure"]["operation"], "write output");
  // Only the stray byte is replaced; the parenthesis after it survives.
  EXPECT_EQ(parsed["failure"]["path"], "/out/\xEF\xBF\xBD(.ts");
  EXPECT_EQ(parsed["outcome"], "failed");
}

}  // namespace
}  // namespace tsmerge
