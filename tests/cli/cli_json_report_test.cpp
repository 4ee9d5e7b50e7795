// --report-json on the command line, read back with nlohmann/json as a program would: sizes and
// SHA-256 against the files (sha256sum), byte ranges against the output's bytes, the timeline in
// every mode, files left out, a jump inside a file, standard output, the exit status the process
// ends with, and the README's table of keys against what the documents hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"
#include "support/test_files.h"
#include "support/ts_stream.h"

namespace tsmerge {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::readFile;
using testing::writeFile;

struct ShellRun {
  int exitCode = -1;
  std::string out, err;
};

// The twelve bundled segments restart their clocks at every boundary: 1.6 s each.
constexpr int kSamples = 12;

class CliJsonReportTest : public ::testing::Test {
 protected:
  // Runs a shell line in the English locale, in the test's folder; $T stands for tsmerge, $IN
  // for the samples. Standard output goes to ./stdout unless the line sends it elsewhere.
  ShellRun shell(const std::string& line) {
    const std::string command = "export LC_ALL= LC_MESSAGES= LANG=C.UTF-8 T='" +
                                std::string(TSMERGE_BINARY) + "' IN='" + TSMERGE_SAMPLES +
                                "'; cd '" + dir_.string() + "' && { " + line +
                                "; } >stdout 2>stderr </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir_ / "stdout"),
            readFile(dir_ / "stderr")};
  }
  json report(const std::string& name = "r.json") const {
    return json::parse(readFile(dir_ / name));
  }
  // A folder of the test's own, with files copied from the samples or written.
  fs::path folder(const std::string& name) const {
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }
  static std::string sample(int n) {
    return readFile(fs::path(TSMERGE_SAMPLES) / (std::to_string(n) + ".ts"));
  }

  testing::TempDir temp_{"tsmerge-json"};
  const fs::path& dir_ = temp_.path();
};

// What sha256sum says of a file.
std::string sha256sum(const fs::path& file) {
  std::string said;
  const std::string command = "sha256sum '" + file.string() + "'";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, pipe) != nullptr) said = line;
    ::pclose(pipe);
  }
  return said.substr(0, said.find(' '));
}

// Every joined input is the file it names, hashed as sha256sum hashes it, with its range in the
// output; the ranges follow one another and fill the output.
void expectInputsMatchTheirFiles(const json& report, const std::string& output, bool plain) {
  std::uint64_t next = 0;
  for (const json& input : report["inputs"]) {
    SCOPED_TRACE(input["name"].get<std::string>());
    const fs::path path = input["path"].get<std::string>();
    if (input["status"] != "joined") continue;
    const std::string bytes = readFile(path);
    EXPECT_EQ(input["size"], bytes.size());
    EXPECT_EQ(input["sha256"], sha256sum(path));
    const std::uint64_t offset = input["output_offset"];
    const std::uint64_t length = input["output_bytes"];
    EXPECT_EQ(offset, next);
    EXPECT_EQ(length, bytes.size() - input["dropped_bytes"].get<std::uint64_t>());
    if (plain) {
      EXPECT_TRUE(output.compare(offset, length, bytes, 0, length) == 0);
    }
    next = offset + length;
  }
  EXPECT_EQ(next, output.size());
  EXPECT_EQ(report["bytes_written"], output.size());
}

// The lines --report prints for the document's boundaries and duration.
std::string reportLines(const json& doc) {
  std::string lines;
  char line[256];
  for (const json& b : doc["timeline"]["boundaries"]) {
    std::snprintf(line, sizeof line, "timeline: %s: clock jumped %+.3f s, shifted %+.3f s",
                  b["file"].get<std::string>().c_str(), b["jump"].get<double>(),
                  b["shift"].get<double>());
    lines += line;
    if (!b["gap_pid"].is_null()) {
      std::snprintf(line, sizeof line, ", gap left %.3f s on PID 0x%04X", b["gap"].get<double>(),
                    b["gap_pid"].get<unsigned>());
      lines += line;
    }
    lines += "\n";
  }
  std::snprintf(line, sizeof line, "timeline: total duration %.3f s\n",
                doc["timeline"]["duration"].get<double>());
  return lines + line;
}

TEST_F(CliJsonReportTest, EveryModeOnTheSamples) {
  const struct {
    const char* option;
    const char* mode;
    std::optional<double> shift;  // at every boundary, where the mode makes it one
  } kModes[] = {
      {"", "plain", 0.0},
      {"--fix-timeline", "fix-timeline", std::nullopt},
      {"--continuous-timeline", "continuous-timeline", 1.6},
  };
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.mode);
    const ShellRun r = shell("$T " + std::string(m.option) +
                             " --report --report-json r.json -f -o o.ts \"$IN\"");
    ASSERT_EQ(r.exitCode, kExitJoined) << r.err;
    EXPECT_EQ(r.out.rfind("joined 12 files, ", 0), 0u) << r.out;
    const json doc = report();
    // The same figures as the lines of --report (every boundary of the samples jumped).
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), reportLines(doc));
    EXPECT_EQ(doc["tool"], "tsmerge");
    EXPECT_EQ(doc["version"], TSMERGE_VERSION_TEXT);
    EXPECT_EQ(doc["mode"], m.mode);
    EXPECT_EQ(doc["folder"], TSMERGE_SAMPLES);
    EXPECT_EQ(doc["output"], "o.ts");
    EXPECT_EQ(doc["exit_status"], r.exitCode);
    EXPECT_EQ(doc["outcome"], "joined");
    EXPECT_EQ(doc["failure"], nullptr);
    EXPECT_EQ(doc["files_joined"], kSamples);
    ASSERT_EQ(doc["inputs"].size(), static_cast<std::size_t>(kSamples));
    for (int n = 1; n <= kSamples; ++n) {
      EXPECT_EQ(doc["inputs"][n - 1]["name"], std::to_string(n) + ".ts");
    }
    expectInputsMatchTheirFiles(doc, readFile(dir_ / "o.ts"), m.mode == std::string("plain"));
    // Every later segment's clock starts again: the jump back of one segment at each.
    const json& boundaries = doc["timeline"]["boundaries"];
    ASSERT_EQ(boundaries.size(), static_cast<std::size_t>(kSamples - 1));
    for (const json& b : boundaries) {
      EXPECT_EQ(b["place"], "file start");
      EXPECT_EQ(b["jumped"], true);
      EXPECT_NEAR(b["jump"].get<double>(), -1.6, 1e-9);
      if (m.shift) {
        EXPECT_NEAR(b["shift"].get<double>(), *m.shift, 1e-9);
      }
      // A boundary's place is its file's first byte in the output.
      const json& input = doc["inputs"][std::stoi(b["file"].get<std::string>()) - 1];
      EXPECT_EQ(b["output_offset"], input["output_offset"]);
    }
    if (m.shift) {
      EXPECT_NEAR(doc["timeline"]["duration"].get<double>(), 19.2, 1e-9);
    }
  }
}

TEST_F(CliJsonReportTest, FilesLeftOutAndFlawedOnesSayWhy) {
  const fs::path in = folder("in");
  writeFile(in / "1.ts", sample(1));
  writeFile(in / "2.ts", "<html>not found</html>");
  writeFile(in / "3.ts", "");
  const std::string cut = sample(2).substr(0, 188 * 100 + 50);  // a partial packet at its end
  writeFile(in / "4.ts", cut);
  ASSERT_EQ(::mkfifo((in / "5.ts").c_str(), 0644), 0);
  writeFile(in / "6.ts", sample(3));
  const ShellRun r = shell("$T --continuous-timeline --report-json r.json -o o.ts in");
  ASSERT_EQ(r.exitCode, kExitPartial) << r.err;
  const json doc = report();
  EXPECT_EQ(doc["exit_status"], kExitPartial);
  EXPECT_EQ(doc["outcome"], "partial");
  EXPECT_EQ(doc["folder"], (dir_ / "in").string());
  EXPECT_EQ(doc["files_joined"], 3);
  const struct {
    const char* name;
    const char* status;
    json reasonCode;
    json flaw;
    std::size_t dropped;
    bool opened;
  } kExpected[] = {
      {"1.ts", "joined", nullptr, nullptr, 0, true},
      {"2.ts", "left out", "no sync bytes", nullptr, 0, true},
      {"3.ts", "left out", "empty", nullptr, 0, true},
      {"4.ts", "joined", nullptr, "partial packet", 50, true},
      {"5.ts", "left out", "not a regular file", nullptr, 0, false},
      {"6.ts", "joined", nullptr, nullptr, 0, true},
  };
  ASSERT_EQ(doc["inputs"].size(), std::size(kExpected));
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    const auto& want = kExpected[i];
    const json& input = doc["inputs"][i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(input["name"], want.name);
    EXPECT_EQ(input["status"], want.status);
    EXPECT_EQ(input["reason_code"], want.reasonCode);
    EXPECT_EQ(input["flaw"], want.flaw);
    EXPECT_EQ(input["dropped_bytes"], want.dropped);
    EXPECT_EQ(input["size"].is_null(), !want.opened);
    if (input["status"] == "left out") {
      EXPECT_TRUE(input["reason"].is_string());
      EXPECT_EQ(input["sha256"], nullptr);
      EXPECT_EQ(input["output_offset"], nullptr);
    }
  }
  // The SHA-256 of 4.ts is of the whole file, its partial packet too; its range in the output is
  // without it.
  fs::remove(in / "5.ts");
  expectInputsMatchTheirFiles(doc, readFile(dir_ / "o.ts"), false);
}

TEST_F(CliJsonReportTest, AJumpInsideAFileIsPlacedInTheFileAndTheOutput) {
  // 2.ts is two samples joined byte for byte: the clock goes back in its middle.
  const fs::path in = folder("in");
  const std::string first = sample(1), second = sample(2), third = sample(3);
  writeFile(in / "1.ts", first);
  writeFile(in / "2.ts", second + third);
  // The reference stream (the video, PID 0x100) meets the jump at its first PES header there.
  std::size_t video = 0;
  for (std::size_t at = 0; at + 188 <= third.size() && video == 0; at += 188) {
    const auto* p = reinterpret_cast<const unsigned char*>(third.data() + at);
    if ((p[1] & 0x40) != 0 && ((p[1] & 0x1F) << 8 | p[2]) == 0x100) video = second.size() + at;
  }
  ASSERT_NE(video, 0u);
  for (const char* option : {"", "--continuous-timeline"}) {
    SCOPED_TRACE(option);
    const ShellRun r = shell("$T " + std::string(option) + " --report-json r.json -f -o o.ts in");
    ASSERT_EQ(r.exitCode, kExitJoined) << r.err;
    const json doc = report();
    const json* inside = nullptr;
    for (const json& b : doc["timeline"]["boundaries"]) {
      if (b["place"] == "inside file") inside = &b;
    }
    ASSERT_NE(inside, nullptr) << doc["timeline"].dump(1);
    EXPECT_EQ((*inside)["file"], "2.ts");
    EXPECT_EQ((*inside)["byte_offset"], video);
    EXPECT_EQ((*inside)["output_offset"], first.size() + video);
    EXPECT_EQ((*inside)["pid"], 0x100);
    EXPECT_NEAR((*inside)["jump"].get<double>(), -1.6, 1e-9);
    EXPECT_NEAR((*inside)["shift"].get<double>(), *option ? 1.6 : 0.0, 1e-9);
    EXPECT_NEAR(doc["timeline"]["duration"].get<double>(), 4.8, 1e-9);
  }
}

TEST_F(CliJsonReportTest, StandardOutputTakesTheReportOrTheJoinNeverBoth) {
  // The report on standard output: it alone is there; the result line goes to standard error.
  ShellRun r = shell("$T --report --report-json - -o o.ts \"$IN\"");
  ASSERT_EQ(r.exitCode, kExitJoined) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["exit_status"], kExitJoined);
  EXPECT_EQ(doc["inputs"].size(), static_cast<std::size_t>(kSamples));
  EXPECT_EQ(r.err.rfind("joined 12 files, ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("timeline: total duration 19.200 s\n"), std::string::npos) << r.err;

  // The join on standard output, the report in a file: the ranges are the stream's.
  r = shell("$T --report-json r.json -o - \"$IN\" >stream.ts");
  ASSERT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(report()["output"], "-");
  expectInputsMatchTheirFiles(report(), readFile(dir_ / "stream.ts"), true);

  // Both on standard output: bad usage, nothing joined, no report.
  r = shell("$T --report-json - -o - \"$IN\" >both");
  EXPECT_EQ(r.exitCode, kExitUsage);
  EXPECT_NE(r.err.find("cannot both go to standard output"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_ / "both"), "");
}

TEST(CliJsonReportOptions, ParseAndRefuseWhatCannotWork) {
  const struct {
    std::vector<std::string> args;
    std::string reportJson;
    const char* usageError;  // a part of it; empty: none
  } kCases[] = {
      {{"--report-json", "r.json", "-o", "o.ts", "/in"}, "r.json", ""},
      {{"--report-json=r.json", "-o", "o.ts", "/in"}, "r.json", ""},
      {{"-o", "o.ts", "/in", "--report-json", "-"}, "-", ""},
      {{"-o", "-", "/in", "--report-json", "r.json"}, "r.json", ""},
      {{"-o", "o.ts", "/in", "--report-json"}, "", "--report-json needs a file name"},
      {{"--report-json=", "-o", "o.ts", "/in"}, "", "--report-json needs a file name"},
      {{"--report-json", "-", "-o", "-", "/in"}, "", "cannot both go to standard output"},
      {{"--report-json", "o.ts", "-o", "./o.ts", "/in"}, "", "names the output file"},
      {{"--report-json", "/x//o.ts", "-o", "/x/./o.ts", "/in"}, "", "names the output file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliOptions o = parseCliOptions(c.args);
    if (*c.usageError == '\0') {
      EXPECT_EQ(o.usageError, "");
      EXPECT_EQ(o.reportJson, c.reportJson);
    } else {
      EXPECT_NE(o.usageError.find(c.usageError), std::string::npos) << o.usageError;
    }
  }
  EXPECT_NE(cliHelpText().find("--report-json FILE"), std::string::npos);
}

// A join stopped by a signal (SIGTERM here) still tells a program so, with the status it exits
// with; nothing was written.
TEST(CliJsonReportStopped, TheDocumentSaysStoppedWithTheSignalsStatus) {
  testing::TempDir temp("tsmerge-json-stopped");
  const CliOptions options =
      parseCliOptions({"--report-json", "-", "-o", temp / "o.ts", TSMERGE_SAMPLES});
  ASSERT_EQ(options.usageError, "");
  CliEnvironment environment;
  environment.caughtSignal = [] { return 15; };
  std::ostringstream out, err;
  PlatformFileAccess files;
  const int status = runCli(options, files, out, err, environment);
  EXPECT_EQ(status, 128 + 15);
  const json doc = json::parse(out.str());
  EXPECT_EQ(doc["exit_status"], status);
  EXPECT_EQ(doc["outcome"], "stopped");
  EXPECT_FALSE(fs::exists(temp / "o.ts"));
}

// The exit status in the document is the one the process ends with, however it ends.
TEST_F(CliJsonReportTest, TheDocumentHoldsTheExitStatusOfTheProcess) {
  fs::create_directory(dir_ / "empty");
  const struct {
    const char* what;
    std::string line;
    int exitCode;
    const char* outcome;
    bool failure;  // a file operation failed: the document says which
  } kCases[] = {
      {"joined", "$T --report-json r.json -o o1.ts \"$IN\"", kExitJoined, "joined", false},
      // The result line cannot be printed: the report is written after it, and says so.
      {"result unprinted", "$T --report-json r.json -o o2.ts \"$IN\" >/dev/full", kExitUntold,
       "joined", false},
      {"nothing to join", "$T --report-json r.json -o o3.ts empty", kExitFailed,
       "nothing to join", false},
      {"missing folder", "$T --report-json r.json -o o4.ts missing", kExitFailed,
       "folder unreadable", true},
      {"output unwritable", "$T --report-json r.json -o no/o5.ts \"$IN\"", kExitFailed,
       "failed", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "r.json");
    const ShellRun r = shell(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const json doc = report();
    EXPECT_EQ(doc["exit_status"], r.exitCode);
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["failure"].is_object(), c.failure);
  }
  EXPECT_EQ(report()["failure"]["operation"], "create output");
  EXPECT_EQ(report()["failure"]["reason"], "No such file or directory");
}

TEST_F(CliJsonReportTest, AReportThatCannotBeWrittenIsNeverASuccess) {
  writeFile(dir_ / "old.json", "old");
  const struct {
    const char* what;
    std::string line;
    int exitCode;
    const char* inErr;
    bool joined;  // o.ts was written
    int lines;    // of standard error: each thing is said once
  } kCases[] = {
      {"the report file exists", "$T --report-json old.json -o o.ts \"$IN\"", kExitUsage,
       "old.json exists; add --force", false, 1},
      {"the report's folder is missing", "$T --report-json no/r.json -o o.ts \"$IN\"",
       kExitFailed, "cannot write the report no/r.json: No such file or directory", false, 1},
      {"the report names the output", "$T --report-json ./o.ts -o o.ts \"$IN\"", kExitUsage,
       "--report-json names the output file", false, 2},
      // The result line, then why the report is missing.
      {"standard output is full", "$T --report-json - -o o.ts \"$IN\" >/dev/full", kExitUntold,
       "cannot write the report standard output: No space left on device; the output is "
       "complete: o.ts",
       true, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "o.ts");
    const ShellRun r = shell(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
    EXPECT_EQ(fs::exists(dir_ / "o.ts"), c.joined);
  }
  EXPECT_EQ(readFile(dir_ / "old.json"), "old");
  // --force replaces it, as it replaces OUTPUT.
  const ShellRun r = shell("$T --force --report-json old.json -o o.ts \"$IN\"");
  ASSERT_EQ(r.exitCode, kExitJoined) << r.err;
  EXPECT_EQ(report("old.json")["exit_status"], kExitJoined);
}

// A playlist folder: the inputs in the playlist's order, and what it left out, lacked and grouped.
TEST_F(CliJsonReportTest, APlaylistSaysWhatItFollowedLeftOutLackedAndGrouped) {
  const fs::path in = folder("in");
  for (int n = 1; n <= 3; ++n) writeFile(in / (std::to_string(n) + ".ts"), sample(n));
  writeFile(in / "cover.jpg", "\xff\xd8 not a stream");
  writeFile(in / "index.m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.6,\n2.ts\n#EXTINF:1.6,\n1.ts\n"
            "#EXT-X-DISCONTINUITY\n#EXTINF:1.6,\n3.ts\n#EXTINF:1.6,\n9.ts\n#EXT-X-ENDLIST\n");
  const ShellRun r = shell("$T --report-json r.json -o o.ts in");
  ASSERT_EQ(r.exitCode, 3) << r.err;
  const json doc = report();
  EXPECT_EQ(doc["exit_status"], 3);
  std::vector<std::string> order;
  for (const json& input : doc["inputs"]) order.push_back(input["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"2.ts", "1.ts", "3.ts"}));
  const json& playlist = doc["playlist"];
  EXPECT_EQ(playlist["name"], "index.m3u8");
  EXPECT_EQ(playlist["segments"], 3);
  EXPECT_EQ(playlist["not_joined"], json({"cover.jpg"}));
  EXPECT_EQ(playlist["missing"], json({"9.ts"}));
  ASSERT_EQ(playlist["groups"].size(), 2u) << playlist.dump(1);
  EXPECT_EQ(playlist["groups"][0]["first"], "2.ts");
  EXPECT_EQ(playlist["groups"][0]["last"], "1.ts");
  EXPECT_EQ(playlist["groups"][0]["files"], 2);
  EXPECT_NEAR(playlist["groups"][0]["duration"].get<double>(), 3.2, 1e-9);
  EXPECT_EQ(playlist["groups"][1]["files"], 1);
  EXPECT_TRUE(playlist["failure"].is_null());
  EXPECT_EQ(readFile(dir_ / "o.ts"), sample(2) + sample(1) + sample(3));

  // A folder without a playlist has none in its document; one that cannot be followed says why.
  fs::remove(in / "index.m3u8");
  ASSERT_EQ(shell("$T --report-json r.json -f -o o.ts in").exitCode, 0);
  EXPECT_TRUE(report()["playlist"].is_null());
  writeFile(in / "index.m3u8", "#EXTM3U\n#EXT-X-BYTERANGE:100@0\n#EXTINF:1,\n1.ts\n");
  ASSERT_EQ(shell("$T --report-json r.json -f -o o.ts in").exitCode, 1);
  EXPECT_EQ(report()["outcome"], "playlist refused");
  EXPECT_TRUE(report()["playlist"]["failure"].is_string()) << report().dump(1);
}

// ---- The README's table of keys against the documents.

// A row of the table, "| `inputs[].sha256` | string or null | ...": its key path and the words
// of its type column; nothing for another line.
std::optional<std::pair<std::string, std::string>> tableRow(const std::string& line) {
  if (line.rfind("| `", 0) != 0) return std::nullopt;
  const std::size_t keyEnd = line.find("` | ", 3);
  if (keyEnd == std::string::npos) return std::nullopt;
  const std::size_t typeStart = keyEnd + 4;
  const std::size_t typeEnd = line.find(" |", typeStart);
  if (typeEnd == std::string::npos) return std::nullopt;
  std::string key = line.substr(3, keyEnd - 3);
  std::string type = line.substr(typeStart, typeEnd - typeStart);
  const auto isKeyChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '[' ||
           c == ']';
  };
  const auto isTypeChar = [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; };
  if (key.empty() || type.empty() || !std::all_of(key.begin(), key.end(), isKeyChar) ||
      !std::all_of(type.begin(), type.end(), isTypeChar)) {
    return std::nullopt;
  }
  return std::pair{std::move(key), std::move(type)};
}

// Each key path the README names ("inputs[].sha256") and the types it allows.
std::map<std::string, std::set<std::string>> readmeKeys() {
  std::istringstream readme(readFile(TSMERGE_README));
  std::map<std::string, std::set<std::string>> keys;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("### Keys of the JSON report", 0) == 0) {
      inTable = true;
    } else if (inTable && line.rfind("#", 0) == 0) {
      break;
    } else if (const auto row = inTable ? tableRow(line) : std::nullopt) {
      std::set<std::string>& types = keys[row->first];
      std::istringstream words(row->second);
      for (std::string word; words >> word;) {
        if (word != "or") types.insert(word);
      }
    }
  }
  return keys;
}

std::string typeOf(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return value.is_array() ? "array" : "object";
}

// Checks every object of the document against the README: each key of the object named there
// with one of its types, each key named there under the object present. Notes each path seen.
void checkAgainstReadme(const json& value, const std::string& path,
                        const std::map<std::string, std::set<std::string>>& keys,
                        std::set<std::string>& seen) {
  if (value.is_array()) {
    for (const json& element : value) checkAgainstReadme(element, path + "[]", keys, seen);
    return;
  }
  if (!value.is_object()) return;
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const auto& [key, types] : keys) {
    const bool under = key.rfind(prefix, 0) == 0 &&
                       key.find_first_of(".[", prefix.size()) == std::string::npos;
    if (under) {
      EXPECT_TRUE(value.contains(key.substr(prefix.size()))) << key << " missing";
    }
  }
  for (const auto& [name, member] : value.items()) {
    const std::string key = prefix + name;
    seen.insert(key);
    const auto named = keys.find(key);
    if (named == keys.end()) {
      ADD_FAILURE() << key << " is not in the README";
      continue;
    }
    std::string type = typeOf(member);
    // An integer is a number too.
    if (type == "integer" && !named->second.count("integer")) type = "number";
    EXPECT_TRUE(named->second.count(type)) << key << " is " << type;
    checkAgainstReadme(member, key, keys, seen);
  }
}

TEST_F(CliJsonReportTest, EveryKeyIsTheReadmesAndTheReadmesKeysAreAllThere) {
  const std::map<std::string, std::set<std::string>> keys = readmeKeys();
  ASSERT_GT(keys.size(), 40u) << "the table of keys was not found in " << TSMERGE_README;
  // Documents between them holding every kind of entry: files left out and flawed, jumps at file
  // starts and inside a file, a program change, a failure.
  const fs::path in = folder("in");
  writeFile(in / "1.ts", sample(1));
  writeFile(in / "2.ts", sample(2) + sample(3));
  writeFile(in / "3.ts", "not a stream");
  writeFile(in / "4.ts", sample(4).substr(0, 188 * 50 + 7));
  ASSERT_EQ(::mkfifo((in / "5.ts").c_str(), 0644), 0);  // never opened
  testing::SegmentShape ad;
  ad.program = testing::ProgramTables{};
  ad.program->programNumber = 2;
  ad.program->pmtPid = 0x1100;
  const fs::path programs = folder("programs");
  testing::SegmentShape show;
  show.program = testing::ProgramTables{};
  for (const auto& [name, shape] : {std::pair{"1.ts", show}, {"2.ts", ad}, {"3.ts", show}}) {
    const testing::Bytes bytes = testing::segment(shape);
    writeFile(programs / name, std::string(bytes.begin(), bytes.end()));
  }
  const fs::path hls = folder("hls");
  writeFile(hls / "1.ts", sample(1));
  writeFile(hls / "2.ts", sample(2));
  writeFile(hls / "index.m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.6,\n1.ts\n#EXT-X-DISCONTINUITY\n"
            "#EXTINF:1.6,\n2.ts\n#EXTINF:1.6,\n3.ts\n#EXT-X-ENDLIST\n");
  std::vector<json> documents;
  for (const std::string line : {"$T --continuous-timeline --report-json r.json -f -o o.ts in",
                                 "$T --continuous-timeline --report-json r.json -f -o o.ts hls",
                                 "$T --report-json r.json -f -o o.ts in",
                                 "$T --continuous-timeline --report-json r.json -f -o o.ts "
                                 "programs",
                                 "$T --report-json r.json -f -o no/o.ts in"}) {
    SCOPED_TRACE(line);
    shell(line);
    documents.push_back(report());
  }
  ASSERT_FALSE(documents[3]["timeline"]["program_changes"].empty()) << documents[3].dump(1);
  std::set<std::string> seen;
  for (const json& doc : documents) {
    SCOPED_TRACE(doc["outcome"].get<std::string>());
    checkAgainstReadme(doc, "", keys, seen);
  }
  // Every key of the table has been met in one of them: none is checked by its absence only.
  for (const auto& [key, types] : keys) EXPECT_TRUE(seen.count(key)) << key << " never met";
}

}  // namespace
}  // namespace tsmerge
