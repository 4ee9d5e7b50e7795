#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/terminal_text.h"
#include "cli/timeline_report.h"
#include "merge/file_access.h"
#include "merge/group_contents.h"
#include "merge/merge_host.h"
#include "merge/merge_job.h"
#include "merge/path_rules.h"
#include "modes/merge_modes.h"
#include "platform/platform.h"
#include "report/join_report.h"
#include "report/source_recorder.h"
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
  const char* standardOutput;  // the output's name with -o -
  const char* outputIsTerminal;
  const char* streamStopped;   // bytes sent
  const char* streamCut;       // path, reason, bytes of it sent, bytes sent in all
  const char* outputComplete;  // + output, after resultUnwritten
  const char* outOfMemory;
  const char* nothingWritten;  // after outOfMemory, with a file output
  const char* removedTemporary;     // + path
  const char* temporaryInUse;       // + path
  const char* temporaryNotRemoved;  // + path and reason
  const char* reportUnwritten;      // + the report's name and reason
  const char* following;       // playlist, segments
  const char* notJoined;       // after following, + names
  const char* missing;         // count, playlist; + names
  const char* skipped;         // group, files, first, last
  const char* refused;         // after the reason
  const char* several;         // + names
  const char* chooseSeveral;   // after the names
  const char* chooseVariant;   // playlist; + names
  const char* notDecrypted;    // after the reason
  const char* streamEnds;      // after the reason, with -o -: bytes sent
  // A playlist that cannot be followed, in words.
  std::string (*playlistFailure)(const PlaylistFailure&);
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
    "standard output",
    "standard output is a terminal: send the join to a file or a program (-o - | ...)",
    "interrupted: the stream on standard output ends after %llu bytes",
    "%s: %s, after %llu bytes of it were sent: the stream on standard output ends after %llu "
    "bytes, which cannot be taken back",
    "; the output is complete: ",
    "out of memory",
    "; nothing written",
    "removed the temporary file of a join that did not finish:",
    "not joined, the temporary file of a join still running:",
    "cannot remove the temporary file of a join that did not finish",
    "cannot write the report",
    "following %s: %zu segment%s",
    "; not joined: ",
    "missing from the folder, %zu segment%s of %s: ",
    "left out as asked: group %u, %zu segment%s (%s ... %s)",
    "; nothing written",
    "several playlists could be followed: ",
    "; choose one with --playlist FILE, or join every file with --no-playlist",
    "%s is a master playlist; choose one of its variants with --playlist: ",
    "; nothing written",
    "; the stream on standard output ends after %llu bytes",
    playlistFailureText,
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
    "标准输出",
    "标准输出是终端：请把合并结果送到文件或程序（-o - | ...）",
    "已中断：标准输出上的数据流在 %llu 字节后结束",
    "%s：%s，其中 %llu 字节已发出：标准输出上的数据流在 %llu 字节后结束，已发出的无法收回",
    "；输出文件完整：",
    "内存不足",
    "；没有写出任何文件",
    "已删除未完成的合并留下的临时文件：",
    "未合并另一个正在进行的合并的临时文件：",
    "无法删除未完成的合并留下的临时文件",
    "写出报告失败：",
    "按播放列表 %s 合并：%zu 个分段%s",
    "；未合并：",
    "目录中缺少 %zu 个分段%s（播放列表 %s）：",
    "按要求未合并：第 %u 组，%zu 个分段%s（%s ... %s）",
    "；没有写出任何文件",
    "目录中有多个可用的播放列表：",
    "；请用 --playlist 文件 选择一个，或用 --no-playlist 合并所有文件",
    "%s 是主播放列表；请用 --playlist 选择其中一个：",
    "；没有写出任何文件",
    "；标准输出上的数据流在 %llu 字节后结束",
    chinesePlaylistFailure,
};

// The file --report-json names: written unnamed and given its name once the whole document is
// in it, as the output is, so that it holds either this run's document or what it held before.
class ReportFile {
 public:
  ReportFile(FileAccess& files, const CliOptions& options) : files_(files), options_(options) {}

  // Creates the file, unnamed, unless that is done; why it cannot be.
  std::optional<FileError> create() {
    if (file_) return std::nullopt;
    FileResult<std::unique_ptr<OutputFile>> created =
        files_.createOutput(options_.reportJson, options_.force);
    if (!created.ok()) {
      refused_ = true;
      return std::move(created.error);
    }
    file_ = std::move(created.value);
    return std::nullopt;
  }
  // The file could not be made before the join, which was said then.
  bool refused() const { return refused_; }

  // Writes the document and names the file.
  std::optional<FileError> write(std::string_view text) {
    if (std::optional<FileError> error = create()) return error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (std::optional<FileError> error = file_->write({bytes, text.size()})) return error;
    if (options_.sync) {
      if (std::optional<FileError> error = file_->flushToDisk()) return error;
    }
    return file_->publish();
  }

 private:
  FileAccess& files_;
  const CliOptions& options_;
  std::unique_ptr<OutputFile> file_;
  bool refused_ = false;
};

// Takes the folder and the output from the arguments and draws the progress on a terminal.
class CliHost final : public MergeHost {
 public:
  CliHost(const CliOptions& options, std::string folder, std::ostream& err, bool progressLine,
          std::function<int()> caughtSignal, ReportFile* report)
      : options_(options),
        folder_(std::move(folder)),
        err_(err),
        progressLine_(progressLine),
        caughtSignal_(std::move(caughtSignal)),
        report_(report) {}

  std::string folderText() override { return folder_; }
  // Whether OUTPUT exists is for the file access to find out when it creates the output. The
  // report file is made here, after the folder is listed (so that it is never a source), and
  // before any source is read: a report that cannot be written ends the run before the join.
  std::optional<OutputChoice> chooseOutput(const OutputRequest&) override {
    if (report_ != nullptr) {
      reportError_ = report_->create();
      if (reportError_) return std::nullopt;
    }
    return OutputChoice{options_.output, options_.force, options_.toStandardOutput(),
                        options_.sync};
  }
  // Why the report file could not be made, when that ended the merge.
  const std::optional<FileError>& reportError() const { return reportError_; }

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
  ReportFile* report_;
  std::optional<FileError> reportError_;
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

// A path with its "." elements and repeated separators dropped, for telling two spellings of one
// file name apart: "out.ts", "./out.ts" and ".//out.ts" are the same.
std::string plainSpelling(std::string_view path) {
  const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string plain(absolute ? 1 : 0, '/');
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
    const std::string_view element = path.substr(at, end - at);
    if (!element.empty() && element != ".") {
      if (!plain.empty() && plain.back() != '/') plain += '/';
      plain.append(element);
    }
    at = end + 1;
  }
  return plain;
}

// "2,4" as group numbers; nothing unless each is a number from 1.
std::optional<std::vector<std::uint32_t>> groupNumbers(const std::string& text) {
  std::vector<std::uint32_t> groups;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string number = text.substr(at, end - at);
    std::uint32_t value = 0;
    const auto [stop, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || ec != std::errc() || stop != number.data() + number.size() ||
        value == 0) {
      return std::nullopt;
    }
    groups.push_back(value);
    if (end == text.size()) return groups;
    at = end + 1;
  }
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
  bool reportJsonGiven = false;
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
    } else if (arg == "--sync") {
      options.sync = true;
    } else if (arg == "--fix-timeline" || arg == "--continuous-timeline") {
      const TimelineMode mode =
          arg == "--fix-timeline" ? TimelineMode::FixTimeline : TimelineMode::Continuous;
      if (options.timeline != TimelineMode::Plain && options.timeline != mode) {
        timelinesTogether = true;
      }
      options.timeline = mode;
    } else if (arg == "--report") {
      options.report = true;
    } else if (arg == "--report-json") {
      if (i + 1 == args.size()) {
        options.usageError = "option --report-json needs a file name (or - for standard output)";
        return options;
      }
      options.reportJson = args[++i];
      reportJsonGiven = true;
    } else if (arg.rfind("--report-json=", 0) == 0) {
      options.reportJson = arg.substr(14);
      reportJsonGiven = true;
    } else if (arg == "--no-playlist") {
      options.noPlaylist = true;
    } else if (arg == "--playlist" || arg.rfind("--playlist=", 0) == 0) {
      if (arg == "--playlist" && i + 1 == args.size()) {
        options.usageError = "option --playlist needs a file name";
        return options;
      }
      options.playlist = arg == "--playlist" ? args[++i] : arg.substr(11);
      if (options.playlist.empty()) {
        options.usageError = "option --playlist needs a file name";
        return options;
      }
    } else if (arg == "--skip-groups" || arg.rfind("--skip-groups=", 0) == 0) {
      if (arg == "--skip-groups" && i + 1 == args.size()) {
        options.usageError = "option --skip-groups needs group numbers (2,4)";
        return options;
      }
      const std::optional<std::vector<std::uint32_t>> groups =
          groupNumbers(arg == "--skip-groups" ? args[++i] : arg.substr(14));
      if (!groups) {
        options.usageError = "--skip-groups takes group numbers from 1, separated by commas (2,4)";
        return options;
      }
      options.skipGroups.insert(options.skipGroups.end(), groups->begin(), groups->end());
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
  } else if (options.noPlaylist && (!options.playlist.empty() || !options.skipGroups.empty())) {
    options.usageError = "--no-playlist cannot be used with --playlist or --skip-groups";
  } else if (options.output.empty()) {
    options.usageError = "no output file given (-o OUTPUT)";
  } else if (folders.size() > 1 || (folders.empty() && options.playlist.empty())) {
    options.usageError = folders.empty() ? "no folder given" : "more than one folder given";
  } else if (reportJsonGiven && options.reportJson.empty()) {
    options.usageError = "option --report-json needs a file name (or - for standard output)";
  } else if (options.toStandardOutput() && options.reportJsonToStandardOutput()) {
    options.usageError = "the join and the report cannot both go to standard output (-o - and "
                         "--report-json -)";
  } else if (!options.reportJson.empty() &&
             plainSpelling(options.reportJson) == plainSpelling(options.output)) {
    options.usageError = "--report-json names the output file";
  } else if (!folders.empty() && !options.playlist.empty() &&
             options.playlist.find_first_of("/\\") != std::string::npos) {
    options.usageError = "with FOLDER, --playlist takes the name of a playlist in it";
  } else if (!folders.empty()) {
    options.folder = folders.front();
  }
  return options;
}

std::string cliHelpText() {
  return R"(Usage: tsmerge [OPTIONS] -o OUTPUT FOLDER
       tsmerge [OPTIONS] -o OUTPUT --playlist FILE

Joins every file of FOLDER (not its sub-folders) into OUTPUT, byte for byte, in the natural
order of their names: shorter names first, names of equal length sorted without regard to
case, so 1.ts, 2.ts ... 9.ts, 10.ts, 11.ts ... come out in numeric order.

HLS downloads: when FOLDER holds one HLS media playlist (*.m3u8 beginning #EXTM3U) whose
segments are files of FOLDER, the playlist gives the segments and their order, in every mode.
The files it does not name (the playlist, keys, covers, stray segments) are not joined, and
are named once. A segment it names that FOLDER lacks is named as missing (exit 3); a URI
counts by its last name only, so a playlist never leads out of FOLDER. Segments encrypted
with AES-128 (#EXT-X-KEY, a 16-byte key file in FOLDER) are decrypted as they are read.
Byte-range and fragmented-MP4 playlists are refused, and so is an encryption that cannot be
undone (a missing key, SAMPLE-AES, a segment that does not decrypt): nothing is written.

FOLDER may be absolute or relative to the working folder ("/" alone, the root, is refused).
OUTPUT must not exist yet, unless --force is given. It is written under no name and named
only when the join is complete: until then an old OUTPUT stays as it was. A file that
replaces an old OUTPUT reaches the disk before it takes the name.

OUTPUT "-" is the standard output (a pipe or a file, never a terminal), for a program that
reads the joined stream, as in: tsmerge -o - FOLDER | ffmpeg -i - -c copy all.mp4
What is sent there cannot be taken back: a file that fails after part of it was sent ends
the join (exit 1, the file and the bytes sent are named). A file named "-" is ./-

The hidden temporary files of tsmerge (.tsmerge-*.tmp, .tsmerge-*.part) are never joined;
one that a run which did not finish left in FOLDER is removed, and named.

Options:
  -o, --output OUTPUT  the file to write, or - for the standard output
  -f, --force          replace OUTPUT when it exists
      --sync           have OUTPUT reach the disk before it is named, even a new one
      --fix-timeline   rewrite PCR, PTS and DTS in the transport-stream segments as they
                       pass, for when a joined file's timeline jumps back at the segment
                       boundaries (segments whose clocks each start again from zero)
      --continuous-timeline
                       make one seamless timeline for every stream: where a segment's clock
                       jumps back (or more than 10 s ahead), shift all its PCR, PTS and DTS
                       so that its video starts where the previous segment's ended; audio
                       keeps its place against the video; continuity counters run on. A
                       folder whose clock already runs on comes out as the plain join. A
                       playlist's segment after #EXT-X-DISCONTINUITY always starts where
                       the one before it ended
      --report         after the join, print each segment boundary where the clock jumped
                       (the jump found and the shift applied) and the output's duration;
                       with a timeline option or alone (then nothing is rewritten); and a
                       playlist's discontinuity groups (files, duration, program, streams,
                       video size), a group whose streams differ from the longest group's
                       marked as a likely insertion (an advertisement)
      --report-json FILE
                       after the join, write one JSON document for programs to FILE (- for
                       standard output; the result line then goes to standard error): each
                       file's size, SHA-256 and place in OUTPUT (or why it was left out),
                       the timeline's boundaries and duration, the exit status. FILE is
                       replaced only with --force, and named only once it is whole
      --playlist FILE  follow this playlist: a name in FOLDER, or without FOLDER a path
                       whose folder holds the segments (for a folder of several playlists)
      --no-playlist    join every file of FOLDER, whatever playlist it holds
      --skip-groups N,M
                       leave out the playlist's discontinuity groups N and M (numbered from
                       1, as --report lists them); with --continuous-timeline the groups
                       around them are stitched seamlessly
  -h, --help           show this text

With a timeline option, a file that is not a transport stream (no sync byte 0x47 at 0, 188
and 376, shorter than one packet, or empty) is left out, and a partial packet at the end of a
file is dropped. A plain join copies them as they are and warns of them. A file whose size or
times change while it is read (written to, rewritten in place) is left out whole.

On success, standard output says what was done: the files joined, the bytes written and
OUTPUT (then the --report lines); with -o - that goes to standard error. Everything else goes
to standard error; on a terminal a progress line (files, bytes, rate) is drawn there.

Exit status:
  0  every file was joined
  1  failure: bad folder path, a folder that cannot be read, nothing to join, out of
     memory, a playlist that cannot be followed or a segment that does not decrypt, or
     the output could not be written (nothing is written; with -o -, the stream was cut
     short)
  2  bad usage, OUTPUT exists and --force was not given, -o - on a terminal, several
     playlists to follow and no --playlist (they are named), a master playlist given to
     --playlist (its variants are named), or --skip-groups of a group there is not
  3  OUTPUT was written, but some files could not be read (or were not transport streams,
     with a timeline option, or changed while read) and were left out, or segments the
     playlist names are missing from FOLDER (they are named)
  4  OUTPUT was written with every file and named, but the result could not be printed on
     standard output (a full disk, a closed pipe)
  130, 143, 129  stopped by SIGINT, SIGTERM or SIGHUP; nothing written (with -o -, the
     stream ends there)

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

namespace {

std::string formatted(const char* format, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Names in one line, the most of them named.
std::string nameList(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 20;
  std::string line;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) {
    if (i > 0) line += ", ";
    line += printableName(names[i]);
  }
  if (names.size() > kNamed) line += " ... (" + std::to_string(names.size() - kNamed) + " more)";
  return line;
}

// The folder the merge reads and how it treats a playlist there: --playlist FILE names a
// playlist in FOLDER, or, without FOLDER, a path whose folder is read.
struct PlaylistPlace {
  std::string folder;
  PlaylistChoice choice;
};

PlaylistPlace playlistPlace(const CliOptions& options, const std::string& workingFolder) {
  PlaylistPlace place;
  place.choice.skipGroups = options.skipGroups;
  if (options.noPlaylist) place.choice.use = PlaylistChoice::Use::None;
  if (options.playlist.empty() || !options.folder.empty()) {
    place.folder = absoluteFolder(options.folder, workingFolder);
    if (!options.playlist.empty()) place.choice = {PlaylistChoice::Use::File, options.playlist,
                                                   options.skipGroups};
    return place;
  }
  const std::string file = absoluteFolder(options.playlist, workingFolder);
  std::string folder = platformPathRules().outputFolder(file);
  place.choice = {PlaylistChoice::Use::File, file.substr(folder.size()), options.skipGroups};
  // The folder without its separator; the root keeps its own, and is refused as a root.
  const bool driveRoot = folder.size() == 3 && folder[1] == ':';
  if (folder.size() > 1 && !driveRoot) folder.pop_back();
  place.folder = folder.empty() ? file : folder;
  return place;
}

// What the playlist followed left out, and the segments it names that the folder lacks.
void tellPlaylist(const MergeResult& result, const CliTexts& texts, std::ostream& err) {
  const PlaylistReport& playlist = result.playlist;
  if (!playlist.followed()) return;
  // English says "segments" but for one; Chinese needs no ending.
  const bool english = &texts == &kEnglish;
  const auto plural = [english](std::size_t n) { return english && n != 1 ? "s" : ""; };
  err << "tsmerge: "
      << formatted(texts.following, printableName(playlist.name).c_str(), playlist.segments,
                   plural(playlist.segments));
  if (!playlist.notJoined.empty()) err << texts.notJoined << nameList(playlist.notJoined);
  err << "\n";
  for (const SegmentGroup& group : playlist.groups) {
    if (!group.skipped) continue;
    err << "tsmerge: "
        << formatted(texts.skipped, group.number, group.files, plural(group.files),
                     printableName(group.first).c_str(), printableName(group.last).c_str())
        << "\n";
  }
  if (!playlist.missing.empty()) {
    err << "tsmerge: "
        << formatted(texts.missing, playlist.missing.size(), plural(playlist.missing.size()),
                     printableName(playlist.name).c_str())
        << nameList(playlist.missing) << "\n";
  }
}

// What became of other runs' temporary files found among the sources.
void tellTemporaries(const MergeResult& result, const CliTexts& texts, std::ostream& err) {
  for (const TemporaryLeftover& temporary : result.temporaries) {
    const std::string path = printableName(temporary.path);
    if (temporary.error) {
      err << "tsmerge: " << texts.temporaryNotRemoved << " " << path << ": "
          << texts.reason(*temporary.error) << "\n";
    } else if (temporary.fate == LeftoverFate::Removed) {
      err << "tsmerge: " << texts.removedTemporary << " " << path << "\n";
    } else {
      err << "tsmerge: " << texts.temporaryInUse << " " << path << "\n";
    }
  }
}

// What a run leaves for its JSON report.
struct RunFacts {
  std::string folder;
  MergeResult result;
  std::vector<SourceRecord> inputs;
  TimelineSummary timeline;
  std::vector<ProgramChange> programChanges;
};

int runMergeAndTell(const CliOptions& options, FileAccess& files, std::ostream& out,
                    std::ostream& err, const CliEnvironment& environment,
                    const CliTexts& texts, ReportFile* reportFile, RunFacts& facts) {
  const bool streaming = options.toStandardOutput();
  if (streaming && environment.outputIsTerminal) {
    err << "tsmerge: " << texts.outputIsTerminal << "\n";
    return kExitUsage;
  }
  const PlaylistPlace place = playlistPlace(options, environment.workingFolder);
  const std::string& folder = place.folder;
  facts.folder = folder;
  CliHost host(options, folder, err, environment.progressToTerminal, environment.caughtSignal,
               reportFile);
  // Each run of the command line is a fresh program, so its timeline state starts at zero.
  TimelineState timeline;
  TimelineCorrector corrector(timeline);
  const bool reporting = options.report || !options.reportJson.empty();
  MergeModes modes(reporting ? MergeModes::Use::Report : MergeModes::Use::CommandLine,
                   &corrector);
  MergeSetup setup = modes.setUp(options.timeline);
  // Each source's bytes and place, for the JSON report only: a join without it pays nothing.
  std::optional<SourceRecorder> recorder;
  if (!options.reportJson.empty()) {
    recorder.emplace(makeSha256());
    setup.watcher = &*recorder;
  }
  MergeJob job(host, files, platformPathRules());
  job.createBuckets();
  setup.playlist = place.choice;
  setup.makeDecryptor = makeAes128CbcDecryptor;
  GroupContents groups;
  if (reporting) setup.contentWatcher = &groups;
  facts.result = job.runMerge(setup);
  const MergeResult& result = facts.result;
  if (recorder) facts.inputs = recorder->finish();
  if (reporting) {
    facts.timeline = modes.summary();
    facts.programChanges = modes.programChanges();
  }
  host.endProgressLine();
  tellTemporaries(result, texts, err);
  tellPlaylist(result, texts, err);
  const std::string outputName =
      streaming ? texts.standardOutput : printableName(result.outputPath);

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
    case Outcome::PlaylistRefused:
      err << "tsmerge: " << printableName(folder) << ": "
          << printableName(texts.playlistFailure(*result.playlist.failure)) << texts.refused
          << "\n";
      // A group to skip that is not there is a mistake in the arguments.
      return result.playlist.failure->fault == PlaylistFault::NoSuchGroup ? kExitUsage
                                                                          : kExitFailed;
    case Outcome::PlaylistChoiceNeeded: {
      const PlaylistFailure& failure = *result.playlist.failure;
      err << "tsmerge: " << printableName(folder) << ": ";
      if (failure.fault == PlaylistFault::Master) {
        err << formatted(texts.chooseVariant, printableName(failure.playlist).c_str())
            << nameList(result.playlist.choices) << "\n";
      } else {
        err << texts.several << nameList(result.playlist.choices) << texts.chooseSeveral << "\n";
      }
      return kExitUsage;
    }
    case Outcome::Cancelled:
      // Only the report file can refuse the output's question.
      if (host.reportError() && !host.reportError()->nameTaken()) {
        err << "tsmerge: " << texts.reportUnwritten << " " << printableName(options.reportJson)
            << ": " << texts.reason(*host.reportError()) << "\n";
        return kExitFailed;
      }
      err << "tsmerge: " << printableName(options.reportJson) << " " << texts.exists << "\n";
      return kExitUsage;
    case Outcome::OutputExists:
      err << "tsmerge: " << printableName(options.output) << " " << texts.exists << "\n";
      return kExitUsage;
    default:
      break;
  }
  for (const LeftOutFile& file : result.leftOut) {
    if (file.bytesSent != 0) continue;  // told below: the stream ends in it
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
  const auto bytesWritten = static_cast<unsigned long long>(result.bytesWritten);
  if (result.outcome == Outcome::Stopped) {
    if (streaming) {
      err << "tsmerge: " << formatted(texts.streamStopped, bytesWritten) << "\n";
    } else {
      err << "tsmerge: " << texts.stopped << "\n";
    }
    const int signal = environment.caughtSignal ? environment.caughtSignal() : 0;
    return signal != 0 ? 128 + signal : kExitFailed;
  }
  if (!result.succeeded()) {
    if (!result.failure) {
      err << "tsmerge: " << printableName(folder) << ": " << texts.nothingToJoin << "\n";
    } else if (isDecryptionProblem(result.failure->code)) {
      err << "tsmerge: " << printableName(result.failure->path) << ": "
          << texts.leftOutReason(*result.failure)
          << (streaming ? formatted(texts.streamEnds, bytesWritten) : texts.notDecrypted)
          << "\n";
    } else if (result.failure->code == SourceProblem::AlreadySent && !result.leftOut.empty()) {
      const LeftOutFile& cut = result.leftOut.back();
      err << "tsmerge: "
          << formatted(texts.streamCut, printableName(cut.error.path).c_str(),
                       texts.leftOutReason(cut.error).c_str(),
                       static_cast<unsigned long long>(cut.bytesSent), bytesWritten)
          << "\n";
    } else {
      err << "tsmerge: " << texts.cannotWrite << " " << outputName << ": "
          << texts.reason(*result.failure) << "\n";
    }
    return kExitFailed;
  }
  // With -o - (or --report-json -), the standard output holds the join (or the report): the result
  // goes with the other messages.
  std::ostream& told = streaming || options.reportJsonToStandardOutput() ? err : out;
  errno = 0;
  told << formatted(result.filesJoined == 1 ? texts.joinedOne : texts.joined, result.filesJoined,
                    bytesWritten)
       << outputName << "\n";
  if (options.report) {
    if (options.timeline != TimelineMode::Plain) told << formatDroppedTails(result.flawed);
    told << formatTimelineReport(modes.summary());
    told << formatGroupReport(result.playlist, groups.groups());
  }
  const int status = result.outcome == Outcome::Joined ? kExitJoined : kExitPartial;
  if (&told == &err) return status;
  // The output is complete and named, and stays; a result that could not be told (a full disk or
  // a closed pipe on standard output) is said, with its own exit status, unless files were left
  // out, which exit 3 already says.
  out.flush();
  if (!out) {
    const int error = errno;
    err << "tsmerge: " << texts.resultUnwritten;
    if (error != 0) err << ": " << std::strerror(error);
    err << texts.outputComplete << outputName << "\n";
    return status == kExitJoined ? kExitUntold : status;
  }
  return status;
}

// Writes the run's JSON report, whose exit status is the one the process ends with: the result
// line is told first (it may fail: exit 4), then the document. One that cannot be written is said
// on standard error, and a status of 0 becomes 4.
int tellJsonReport(const CliOptions& options, const RunFacts& facts, int status,
                   ReportFile& reportFile, std::ostream& out, std::ostream& err,
                   const CliTexts& texts) {
  const JoinFacts joinFacts{TSMERGE_VERSION,   options.timeline, facts.folder,
                            options.output,    status,           facts.result,
                            facts.inputs,      facts.timeline,   facts.programChanges};
  const std::string text = joinReportText(joinReport(joinFacts));
  std::string why;
  if (options.reportJsonToStandardOutput()) {
    errno = 0;
    out << text;
    out.flush();
    if (out) return status;
    why = errno != 0 ? std::strerror(errno) : "write error";
  } else {
    std::optional<FileError> error = reportFile.write(text);
    if (!error) return status;
    why = texts.reason(*error);
  }
  err << "tsmerge: " << texts.reportUnwritten << " "
      << (options.reportJsonToStandardOutput() ? texts.standardOutput
                                               : printableName(options.reportJson))
      << ": " << why;
  if (status == kExitJoined) {
    err << texts.outputComplete
        << (options.toStandardOutput() ? texts.standardOutput : printableName(options.output));
  }
  err << "\n";
  return status == kExitJoined ? kExitUntold : status;
}

}  // namespace

int runCli(const CliOptions& options, FileAccess& files, std::ostream& out, std::ostream& err,
           const CliEnvironment& environment) {
  const CliTexts& texts =
      environment.language == CliLanguage::Chinese ? kChinese : kEnglish;
  try {
    const bool reportsJson = !options.reportJson.empty();
    ReportFile reportFile(files, options);
    RunFacts facts;
    const int status = runMergeAndTell(options, files, out, err, environment, texts,
                                       reportsJson && !options.reportJsonToStandardOutput()
                                           ? &reportFile
                                           : nullptr,
                                       facts);
    // Bad usage writes no report, nor does a report file that could not be made before the
    // join; every other end of a run does.
    if (!reportsJson || status == kExitUsage || reportFile.refused()) return status;
    return tellJsonReport(options, facts, status, reportFile, out, err, texts);
  } catch (const std::bad_alloc&) {
    // Thrown out of the merge, the unnamed output is gone with it; the stream, if any, ends.
    if (environment.progressToTerminal) err << "\n";
    err << "tsmerge: " << texts.outOfMemory
        << (options.toStandardOutput() ? "" : texts.nothingWritten) << "\n";
    return kExitFailed;
  }
}

}  // namespace tsmerge
