#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/terminal_text.h"
#include "cli/timeline_report.h"
#include "merge/file_access.h"
#include "merge/merge_host.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "modes/merge_modes.h"
#include "platform/platform.h"
#include "timeline/timeline_corrector.h"
#include "window/window_texts.h"
#include "window/wording.h"

namespace tsmerge {
namespace {

// The words of the command line in each of its languages; the Chinese ones are the window's.
struct CliTexts {
  const char* notAFolder;      // + folder
  const char* cannotList;      // folder + this + reason
  const char* root;            // + folder
  const char* nothingToJoin;   // + folder
  const char* cannotWrite;     // + output and reason
  const char* exists;          // + output
  const char* stopped;
  const char* leftOut;         // + path and reason
  const char* joined;          // files, bytes, output
  const char* joinedOne;       // the same for one file
  const char* resultUnwritten; // + reason
  const char* warning;         // + path and flaw
  const char* flawedJoined;    // after the flaw
  // The reason of a failure, and why a source was left out.
  std::string (*reason)(const FileError&);
  std::string (*leftOutReason)(const FileError&);
};

constexpr CliTexts kEnglish = {
    "not a folder path",
    "cannot read the folder",
    "the root folder is refused: it holds too many files; choose a folder",
    "nothing to join (no file could be read, or every file is empty); no output written",
    "cannot write",
    "exists; add --force to replace it",
    "interrupted: nothing written",
    "left out",
    "joined %zu files, %llu bytes, into ",
    "joined %zu file, %llu bytes, into ",
    "standard output: write error",
    "warning:",
    "; joined as it is",
    fileErrorReason,
    fileErrorReason,
};

constexpr CliTexts kChinese = {
    window_texts::kBadFolderPath,
    window_texts::kBadFolderPath,
    window_texts::kDriveRoot,
    window_texts::kWriteFailed,
    "写出文件失败：",
    "已存在；要替换它请加 --force",
    "已中断：没有写出任何文件",
    "未合并：",
    "操作成功完成！已合并 %zu 个文件，共 %llu 字节，输出到 ",
    "操作成功完成！已合并 %zu 个文件，共 %llu 字节，输出到 ",
    "标准输出：写入失败",
    "警告：",
    "；已按原样合并",
    chineseReason,
    chineseLeftOutReason,
};

// Takes the folder and the output from the arguments and draws the progress on a terminal.
class CliHost final : public MergeHost {
 public:
  CliHost(const CliOptions& options, std::string folder, std::ostream& err, bool progressLine,
          std::function<int()> caughtSignal)
      : options_(options),
        folder_(std::move(folder)),
        err_(err),
        progressLine_(progressLine),
        caughtSignal_(std::move(caughtSignal)) {}

  std::string folderText() override { return folder_; }
  // Whether OUTPUT exists is for the file access to find out when it creates the output.
  std::optional<OutputChoice> chooseOutput(const OutputRequest&) override {
    return OutputChoice{options_.output, options_.force};
  }

  ProgressAnswer mergeProgress(const MergeProgress& progress) override {
    // A signal to end stops the merge before its next piece: then nothing is published.
    if (caughtSignal_ && caughtSignal_() != 0) return ProgressAnswer::Stop;
    if (!progressLine_) return ProgressAnswer::Continue;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    if (progress.filesDone < progress.fileCount && now - lastDrawn_ < std::chrono::milliseconds(100))
      return ProgressAnswer::Continue;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(progress.bytesWritten) / seconds : 0;
    err_ << "\r" << progress.filesDone << "/" << progress.fileCount << " files, "
         << humanBytes(progress.bytesWritten) << ", "
         << humanBytes(static_cast<std::uint64_t>(rate)) << "/s   " << std::flush;
    drawn_ = true;
    return ProgressAnswer::Continue;
  }

  // Ends the progress line, so that what follows starts on a line of its own.
  void endProgressLine() {
    if (drawn_) err_ << "\n";
    drawn_ = false;
  }

 private:
  const CliOptions& options_;
  std::string folder_;
  std::ostream& err_;
  bool progressLine_;
  std::function<int()> caughtSignal_;
  bool started_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDrawn_{};
};

// FOLDER as the merge takes it: a relative one is taken relative to the working folder (and
// stays relative, so refused, when the working folder is unknown).
std::string absoluteFolder(const std::string& folder, const std::string& workingFolder) {
  if (folder.empty() || folder.front() == '/' || workingFolder.empty()) return folder;
  if (!workingFolder.empty() && workingFolder.back() == '/') return workingFolder + folder;
  return workingFolder + "/" + folder;
}

bool namesChinese(const char* locale) {
  return locale[0] == 'z' && locale[1] == 'h' &&
         (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

}  // namespace

CliOptions parseCliOptions(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> folders;
  bool optionsEnded = false;
  bool timelinesTogether = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      folders.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "--fix-timeline" || arg == "--continuous-timeline") {
      const TimelineMode mode =
          arg == "--fix-timeline" ? TimelineMode::FixTimeline : TimelineMode::Continuous;
      if (options.timeline != TimelineMode::Plain && options.timeline != mode) {
        timelinesTogether = true;
      }
      options.timeline = mode;
    } else if (arg == "--report") {
      options.report = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) {
        options.usageError = "option " + arg + " needs a file name";
        return options;
      }
      options.output = args[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      options.output = arg.substr(9);
    } else {
      options.usageError = "unknown option " + arg;
      return options;
    }
  }
  if (options.help) return options;
  if (timelinesTogether) {
    options.usageError = "--fix-timeline and --continuous-timeline cannot be used together";
  } else if (options.output.empty()) {
    options.usageError = "no output file given (-o OUTPUT)";
  } else if (folders.size() != 1) {
    options.usageError = folders.empty() ? "no folder given" : "more than one folder given";
  } else {
    options.folder = folders.front();
  }
  return options;
}

std::string cliHelpText() {
  return R"(Usage: tsmerge [OPTIONS] -o OUTPUT FOLDER

Joins every file of FOLDER (not its sub-folders) into OUTPUT, byte for byte, in the natural
order of their names: shorter names first, names of equal length sorted without regard to
case, so 1.ts, 2.ts ... 9.ts, 10.ts, 11.ts ... come out in numeric order.

FOLDER may be absolute or relative to the working folder ("/" alone, the root, is refused).
OUTPUT must not exist yet, unless --force is given. It is written under no name and named
only when the join is complete: until then an old OUTPUT stays as it was.

Options:
  -o, --output OUTPUT  the file to write
  -f, --force          replace OUTPUT when it exists
      --fix-timeline   rewrite PCR, PTS and DTS in the transport-stream segments as they
                       pass, for when a joined file's timeline jumps back at the segment
                       boundaries (segments whose clocks each start again from zero)
      --continuous-timeline
                       make one seamless timeline for every stream: where a segment's clock
                       jumps back (or more than 10 s ahead), shift all its PCR, PTS and DTS
                       so that its video starts where the previous segment's ended; audio
                       keeps its place against the video; continuity counters run on. A
                       folder whose clock already runs on comes out as the plain join
      --report         after the join, print each segment boundary where the clock jumped
                       (the jump found and the shift applied) and the output's duration;
                       with a timeline option or alone (then nothing is rewritten)
  -h, --help           show this text

With a timeline option, a file that is not a transport stream (no sync byte 0x47 at 0, 188
and 376, shorter than one packet, or empty) is left out, and a partial packet at the end of a
file is dropped. A plain join copies them as they are and warns of them.

On success, standard output says what was done: the files joined, the bytes written and
OUTPUT (then the --report lines). Everything else goes to standard error; on a terminal a
progress line (files, bytes, rate) is drawn there.

Exit status:
  0  every file was joined
  1  failure: bad folder path, a folder that cannot be read, nothing to join, or the output
     could not be written
  2  bad usage, or OUTPUT exists and --force was not given
  3  OUTPUT was written, but some files could not be read (or were not transport streams,
     with a timeline option) and were left out (they are named)
  130, 143, 129  stopped by SIGINT, SIGTERM or SIGHUP; nothing written

Messages are in English, or in Chinese when the locale's language is Chinese (the first of
LC_ALL, LC_MESSAGES and LANG that is set, as for gettext; when none is set, the language of
the system's own menus and messages on Windows).
)";
}

CliLanguage messageLanguage(const char* lcAll, const char* lcMessages, const char* lang,
                            CliLanguage unset) {
  for (const char* locale : {lcAll, lcMessages, lang}) {
    if (locale != nullptr && locale[0] != '\0') {
      return namesChinese(locale) ? CliLanguage::Chinese : CliLanguage::English;
    }
  }
  return unset;
}

int runCli(const CliOptions& options, FileAccess& files, std::ostream& out, std::ostream& err,
           const CliEnvironment& environment) {
  const CliTexts& texts =
      environment.language == CliLanguage::Chinese ? kChinese : kEnglish;
  const std::string folder = absoluteFolder(options.folder, environment.workingFolder);
  CliHost host(options, folder, err, environment.progressToTerminal, environment.caughtSignal);
  // Each run of the command line is a fresh program, so its timeline state starts at zero.
  TimelineState timeline;
  TimelineCorrector corrector(timeline);
  MergeModes modes(options.report ? MergeModes::Use::Report : MergeModes::Use::CommandLine,
                   &corrector);
  MergeJob job(host, files, platformPathRules());
  job.createBuckets();
  const MergeResult result = job.runMerge(modes.setUp(options.timeline));
  host.endProgressLine();

  using Outcome = MergeResult::Outcome;
  switch (result.outcome) {
    case Outcome::BadFolderPath:
      err << "tsmerge: '" << printableName(options.folder) << "': " << texts.notAFolder << "\n";
      return kExitFailed;
    case Outcome::DriveRoot:
      err << "tsmerge: " << printableName(folder) << ": " << texts.root << "\n";
      return kExitFailed;
    case Outcome::FolderUnreadable:
      err << "tsmerge: " << printableName(folder) << ": " << texts.cannotList << ": "
          << texts.reason(*result.failure) << "\n";
      return kExitFailed;
    case Outcome::NothingToJoin:
      err << "tsmerge: " << printableName(folder) << ": " << texts.nothingToJoin << "\n";
      return kExitFailed;
    case Outcome::Cancelled:
    case Outcome::OutputExists:
      err << "tsmerge: " << printableName(options.output) << " " << texts.exists << "\n";
      return kExitUsage;
    default:
      break;
  }
  for (const LeftOutFile& file : result.leftOut) {
    err << "tsmerge: " << texts.leftOut << " " << printableName(file.error.path) << ": "
        << texts.leftOutReason(file.error) << "\n";
  }
  // A plain join copies every byte; among transport streams, what is not a whole one is pointed
  // out (a folder of other files is joined without a word).
  const auto notStreams = static_cast<std::size_t>(std::count_if(
      result.flawed.begin(), result.flawed.end(), [](const FlawedSource& f) { return f.notAStream; }));
  if (options.timeline == TimelineMode::Plain && notStreams < result.filesJoined) {
    for (const FlawedSource& file : result.flawed) {
      err << "tsmerge: " << texts.warning << " " << printableName(file.path) << ": " << file.flaw
          << texts.flawedJoined << "\n";
    }
  }
  if (result.outcome == Outcome::Stopped) {
    err << "tsmerge: " << texts.stopped << "\n";
    const int signal = environment.caughtSignal ? environment.caughtSignal() : 0;
    return signal != 0 ? 128 + signal : kExitFailed;
  }
  if (!result.succeeded()) {
    if (!result.failure) {
      err << "tsmerge: " << printableName(folder) << ": " << texts.nothingToJoin << "\n";
    } else {
      err << "tsmerge: " << texts.cannotWrite << " " << printableName(result.outputPath) << ": "
          << texts.reason(*result.failure) << "\n";
    }
    return kExitFailed;
  }
  char line[160];
  std::snprintf(line, sizeof line, result.filesJoined == 1 ? texts.joinedOne : texts.joined,
                result.filesJoined,
                static_cast<unsigned long long>(result.bytesWritten));
  errno = 0;
  out << line << printableName(result.outputPath) << "\n";
  if (options.report) {
    if (options.timeline != TimelineMode::Plain) out << formatDroppedTails(result.flawed);
    out << formatTimelineReport(modes.summary());
  }
  // The output is complete and stays; but a result that could not be told is a failure (a full
  // disk or a closed pipe on standard output), as for any tool whose output is lost.
  out.flush();
  if (!out) {
    const int error = errno;
    err << "tsmerge: " << texts.resultUnwritten;
    if (error != 0) err << ": " << std::strerror(error);
    err << "\n";
    return kExitFailed;
  }
  return result.outcome == Outcome::Joined ? kExitJoined : kExitPartial;
}

}  // namespace tsmerge
