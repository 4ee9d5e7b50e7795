#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "merge/timeline_mode.h"

namespace tsmerge {

class FileAccess;

struct CliOptions {
  std::string folder;
  std::string output;  // "-": the standard output
  bool force = false;
  bool sync = false;  // the output reaches the disk before it is named, even under a new name
  TimelineMode timeline = TimelineMode::Plain;
  bool report = false;  // print the timeline's boundaries and duration after the join
  std::string reportJson;  // where the JSON report goes ("-": the standard output); empty: none
  // The playlist to follow: a path, or with a folder a name in it; empty: the folder's own.
  std::string playlist;
  bool noPlaylist = false;  // join every file of the folder, whatever playlist it holds
  std::vector<std::uint32_t> skipGroups;  // the playlist's discontinuity groups left out, from 1
  bool help = false;
  std::string usageError;  // set when the arguments do not parse
  // The join streams to the standard output (-o -).
  bool toStandardOutput() const { return output == "-"; }
  // The JSON report goes to the standard output (--report-json -).
  bool reportJsonToStandardOutput() const { return reportJson == "-"; }
};

// The language the command line speaks.
enum class CliLanguage { English, Chinese };

// What the command line takes from where it runs.
struct CliEnvironment {
  CliLanguage language = CliLanguage::English;
  std::string workingFolder;  // a relative FOLDER is taken relative to it
  bool progressToTerminal = false;  // draw a progress line on the error stream
  bool outputIsTerminal = false;    // the standard output is a terminal: no stream is sent there
  // The number of a signal asking the program to end (SIGINT, SIGTERM, SIGHUP) once one has
  // arrived, else 0; the merge then stops, publishes nothing, and the exit code is 128 + it.
  std::function<int()> caughtSignal;
};

// Exit codes of the command line.
inline constexpr int kExitJoined = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPartial = 3;
// Every file joined and OUTPUT named, but the result could not be printed on the standard output.
inline constexpr int kExitUntold = 4;

CliOptions parseCliOptions(const std::vector<std::string>& args);

// The language of messages as gettext picks it: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty decides; Chinese when it names the language zh, else English. Null: unset.
// When none is set, unset: on Windows, whose users set none of them, the user's UI language.
CliLanguage messageLanguage(const char* lcAll, const char* lcMessages, const char* lang,
                            CliLanguage unset = CliLanguage::English);

// Runs one merge as the command line does: the result goes to out, everything else to err.
int runCli(const CliOptions& options, FileAccess& files, std::ostream& out, std::ostream& err,
           const CliEnvironment& environment);

// The text of --help.
std::string cliHelpText();

}  // namespace tsmerge
