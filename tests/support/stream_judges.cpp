/*
 * Judges a transport stream file in two ways: by walking its 188-byte packets directly, and by
 * running outside tools through the shell and reading what they print. judgeStream reads the file
 * into memory for judgePackets, then, for each tool haveProgram finds, runs ffprobe (probePackets
 * feeding judgeStreams and judgeOffsets), ffmpeg, GStreamer and mkvmerge, filling one Judgement.
 * Every tool call goes through runCommand, which merges stdout and stderr, and quoted, which
 * escapes paths for the shell. Remux and decode outputs go to folders made with mkdtemp under
 * /tmp, which are removed before the function returns. countDecodedFrames fills a DecodedFrames
 * the same way, from separate tool runs.
 */
#include "stream_judges.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tsmerge::testing {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the program did not run to an exit
  std::string output;
};

// Runs a shell command, stdout and stderr together.
CommandResult runCommand(const std::string& command) {
  // The defaults (status -1, empty output) are what a failed popen returns.
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  // Output is read in 4 KiB chunks until end of file.
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) r.output.append(chunk.data(), n);
  // pclose gives a wait status; a command ended by a signal reports -1.
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Wraps the path in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string quoted(const fs::path& p) {
  std::string q = "'";
  for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Counts lines holding needle at least once; a line with two matches counts once.
int countLines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos;
  return n;
}

}  // namespace

// Both arrays are indexed by the 13-bit PID; lastCc -1 means the PID has not been seen yet.
void judgePackets(std::string_view bytes, Judgement& j) {
  std::array<int, 8192> lastCc;
  lastCc.fill(-1);
  std::array<bool, 8192> repeated{};
  std::map<int, std::int64_t> lastPcr;
  // Trailing bytes too few for a whole packet are ignored.
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // A packet without the sync byte is neither counted nor used to resync; the walk keeps its
    // 188-byte steps.
    if (p[0] != 0x47) continue;
    ++j.packets;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    // Null packets are counted, but their counters and PCRs are not checked.
    if (pid == 0x1FFF) continue;
    const int control = (p[3] >> 4) & 3;
    const int cc = p[3] & 0x0F;
    const bool payload = (control & 1) != 0;
    const bool adaptation = (control & 2) != 0;
    const int adaptationLength = adaptation ? p[4] : 0;
    // discontinuity_indicator is the top bit of the flags byte, which exists only when the
    // adaptation field length is above 0.
    const bool discontinuity = adaptation && adaptationLength > 0 && (p[5] & 0x80) != 0;
    // A PID's first packet, or one flagged as a discontinuity, only sets the counter baseline.
    if (lastCc[pid] >= 0 && !discontinuity) {
      const int last = lastCc[pid];
      const bool next = cc == ((last + 1) & 0xF);
      // A packet without payload repeats the count; one duplicate of a payload packet may too.
      const bool repeat = cc == last && (!payload || !repeated[pid]);
      // A payload packet must be last+1 modulo 16 (15 then 0 is fine) or an allowed repeat; a
      // packet without payload must keep the same count.
      if (payload ? !(next || repeat) : cc != last) ++j.counterBreaks;
      // Remembers a payload duplicate so that a second one in a row breaks: counters 5, 5, 5 count
      // one break, at the third packet.
      repeated[pid] = payload && cc == last;
    }
    lastCc[pid] = cc;
    // A PCR needs PCR_flag and at least 7 adaptation bytes (the flags byte plus six PCR bytes).
    if (adaptation && adaptationLength >= 7 && (p[5] & 0x10) != 0) {
      const std::int64_t base = (std::int64_t{p[6]} << 25) | (p[7] << 17) | (p[8] << 9) |
                                (p[9] << 1) | (p[10] >> 7);
      // 33-bit base times 300 plus the 9-bit extension gives 27 MHz units.
      const std::int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
      const auto previous = lastPcr.find(pid);
      if (previous != lastPcr.end()) {
        // Read the step the shorter way round the 2^33 × 300 wrap.
        constexpr std::int64_t kModulus = (std::int64_t{1} << 33) * 300;
        std::int64_t step = ((pcr - previous->second) % kModulus + kModulus) % kModulus;
        // With previous = kModulus − 300 and pcr = 600, the step is 900 forward. Any step of half
        // the modulus or more is taken as going back.
        if (step >= kModulus / 2) step -= kModulus;
        if (step < 0) ++j.pcrStepsBack;
      }
      lastPcr[pid] = pcr;
    }
  }
}

namespace {

// One line of ffprobe's packet list; pos stays -1 where ffprobe prints N/A, and decode() falls
// back to PTS when there is no DTS.
struct ProbedPacket {
  int stream = 0;
  std::int64_t pts = 0, dts = 0, duration = 0, pos = -1;
  bool hasPts = false, hasDts = false;
  std::int64_t decode() const { return hasDts ? dts : pts; }
};

// Runs ffprobe twice: once to map each stream index to its codec_type in types, once to list every
// packet.
std::vector<ProbedPacket> probePackets(const fs::path& file, std::map<int, std::string>& types) {
  std::istringstream streams(
      runCommand("ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 " +
                 quoted(file))
          .output);
  for (std::string line; std::getline(streams, line);) {
    const auto comma = line.find(',');
    // Lines with no comma or with an empty index are skipped.
    if (comma == std::string::npos || comma == 0) continue;
    std::string type = line.substr(comma + 1);
    // Only the second field is kept when more follow it.
    if (auto c = type.find(','); c != std::string::npos) type.resize(c);
    types[std::atoi(line.c_str())] = type;
  }
  std::vector<ProbedPacket> packets;
  std::istringstream lines(runCommand("ffprobe -v error -show_entries "
                                      "packet=stream_index,pts,dts,duration,pos -of csv=p=0 " +
                                      quoted(file))
                               .output);
  // Empty or N/A leaves v unchanged and returns false, so the has-flags record which timestamps
  // were present.
  const auto number = [](const std::string& s, std::int64_t& v) {
    if (s.empty() || s == "N/A") return false;
    v = std::stoll(s);
    return true;
  };
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    // Needs five fields and an all-digit stream index; anything else ffprobe prints is skipped.
    if (f.size() < 5 || f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    ProbedPacket k;
    k.stream = std::stoi(f[0]);
    k.hasPts = number(f[1], k.pts);
    k.hasDts = number(f[2], k.dts);
    number(f[3], k.duration);
    number(f[4], k.pos);
    // Packets with neither PTS nor DTS are dropped.
    if (k.hasPts || k.hasDts) packets.push_back(k);
  }
  return packets;
}

struct Extent {
  // The start sentinel INT64_MAX means no packet matched.
  std::int64_t start = INT64_MAX, end = INT64_MIN;
  bool found() const { return start != INT64_MAX; }
};

// Only packets of the stream that have a PTS and a byte position in [from, to) count; with from at
// INT64_MIN, packets with pos -1 are included too.
Extent extentOf(const std::vector<ProbedPacket>& packets, int stream, std::int64_t from,
                std::int64_t to) {
  Extent e;
  for (const ProbedPacket& k : packets) {
    if (k.stream != stream || !k.hasPts || k.pos < from || k.pos >= to) continue;
    e.start = std::min(e.start, k.pts);
    e.end = std::max(e.end, k.pts + k.duration);
  }
  return e;
}

// Goes through the streams in ascending index order, because types is a map.
void judgeStreams(const std::vector<ProbedPacket>& packets,
                  const std::map<int, std::string>& types, Judgement& j) {
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  for (const auto& [index, type] : types) {
    StreamJudgement s;
    s.index = index;
    s.type = type;
    std::map<std::int64_t, int> durations;
    for (const ProbedPacket& k : packets) {
      if (k.stream == index && k.duration > 0) ++durations[k.duration];
    }
    for (const auto& [d, n] : durations) {
      // Picks the commonest duration; ties go to the smaller one, because the map is ascending and
      // the test is strict. For example, {3600: 24, 3603: 1} gives 3600.
      if (s.frame == 0 || n > durations[s.frame]) s.frame = d;
    }
    const Extent e = extentOf(packets, index, INT64_MIN, INT64_MAX);
    if (e.found()) {
      s.start = e.start;
      s.end = e.end;
      first = std::min(first, e.start);
      last = std::max(last, e.end);
    }
    const ProbedPacket* previous = nullptr;
    for (const ProbedPacket& k : packets) {
      if (k.stream != index) continue;
      // The first packet sets decodeStart; decodeEnd is rewritten on every packet, so it ends up
      // from the last one.
      if (s.packets++ == 0) s.decodeStart = k.decode();
      s.decodeEnd = k.decode() + (k.duration > 0 ? k.duration : s.frame);
      if (previous != nullptr) {
        s.dtsStepsBack += k.decode() < previous->decode();
        // A packet without a duration is assumed to last the commonest frame.
        const std::int64_t step = previous->duration > 0 ? previous->duration : s.frame;
        // For example, previous decode 0 with duration 3600 and next decode 10800 give a gap of
        // 7200, which exceeds a 3600 frame and becomes largestGap.
        const std::int64_t gap = k.decode() - previous->decode() - step;
        // A stream with no positive duration (frame 0) never counts gaps.
        if (s.frame > 0 && gap > s.frame) {
          ++s.gapsOverFrame;
          s.largestGap = std::max(s.largestGap, gap);
        }
      }
      // Points into packets, which the loop does not change.
      previous = &k;
    }
    j.streams.push_back(s);
  }
  // span stays 0 when no stream had a PTS.
  if (first != INT64_MAX) j.span = last - first;
}

// For each source, probes the source file and compares each non-video stream's start offset from
// video, inside the source's byte range of the output, with the same offset in the source. Streams
// are matched by the same index in both files.
void judgeOffsets(const std::vector<ProbedPacket>& out,
                  const std::map<int, std::string>& outTypes, const std::vector<SourceRange>& sources,
                  Judgement& j) {
  // The video stream with the lowest index, or -1 when there is none.
  const auto videoOf = [](const std::map<int, std::string>& types) {
    for (const auto& [index, type] : types) {
      if (type == "video") return index;
    }
    return -1;
  };
  std::int64_t worst = 0;
  const int outVideo = videoOf(outTypes);
  for (const SourceRange& source : sources) {
    std::map<int, std::string> types;
    const std::vector<ProbedPacket> in = probePackets(source.file, types);
    const int video = videoOf(types);
    if (video < 0 || outVideo < 0) continue;
    const Extent v = extentOf(in, video, INT64_MIN, INT64_MAX);
    const Extent vOut = extentOf(out, outVideo, source.from, source.to);
    if (!v.found() || !vOut.found()) continue;
    for (const auto& [index, type] : types) {
      if (index == video || !outTypes.count(index)) continue;
      const Extent s = extentOf(in, index, INT64_MIN, INT64_MAX);
      const Extent sOut = extentOf(out, index, source.from, source.to);
      if (!s.found() || !sOut.found()) continue;
      // For example, audio starting 1440 ticks before video in the source but 1500 before it in
      // the output gives an error of 60.
      worst = std::max(worst, std::abs((sOut.start - vOut.start) - (s.start - v.start)));
    }
  }
  // Set whenever sources were given, as 0 when nothing could be compared.
  j.offsetError = worst;
}

// "Duration: 0:00:06.037000000" from gst-discoverer-1.0.
std::optional<double> discovererDuration(const std::string& text) {
  const auto at = text.find("Duration: ");
  if (at == std::string::npos) return std::nullopt;
  int hours = 0, minutes = 0;
  double seconds = 0;
  // Parsing starts just past the 10 characters of "Duration: ".
  if (std::sscanf(text.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
    return std::nullopt;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

void judgeWithGstreamer(const fs::path& file, Judgement& j) {
  // Warning level for three debug categories, without colour codes, so that the counted words
  // appear as plain text.
  const CommandResult demuxed = runCommand(
      "GST_DEBUG_NO_COLOR=1 GST_DEBUG=mpegtspacketizer:2,mpegtsbase:2,tsdemux:2 "
      "gst-launch-1.0 -q filesrc location=" + quoted(file) + " ! tsdemux ! fakesink sync=false");
  j.gstResets = countLines(demuxed.output, "RESET");
  // A line holding both spellings counts twice.
  j.gstDiscontinuities = countLines(demuxed.output, "discontinuity") +
                         countLines(demuxed.output, "Discontinuity");
  // Left unset when the discoverer prints no parseable duration.
  j.gstDuration = discovererDuration(runCommand("gst-discoverer-1.0 " + quoted(file)).output);
}

void judgeWithMkvmerge(const fs::path& file, Judgement& j) {
  // -J on the input itself, read below for its warnings and errors arrays.
  const CommandResult identified = runCommand("mkvmerge -J " + quoted(file));
  char pattern[] = "/tmp/tsmerge-judge-XXXXXX";
  // When no temporary folder can be made, the mkvmerge figures stay unset.
  if (::mkdtemp(pattern) == nullptr) return;
  const fs::path mkv = fs::path(pattern) / "remux.mkv";
  const CommandResult remuxed = runCommand("mkvmerge -q -o " + quoted(mkv) + " " + quoted(file));
  // -J lists warnings and errors as JSON arrays; an empty one is "[]".
  int warnings = countLines(remuxed.output, "Warning:") + countLines(remuxed.output, "Error:");
  for (const char* key : {"\"warnings\":", "\"errors\":"}) {
    const auto at = identified.output.find(key);
    if (at == std::string::npos) continue;
    const auto open = identified.output.find('[', at);
    const auto close = identified.output.find_first_not_of(" \n\r\t", open + 1);
    // Each non-empty array adds one, however many entries it holds.
    warnings += close != std::string::npos && identified.output[close] != ']';
  }
  // Exit status 2 (failure) adds one more.
  j.mkvWarnings = warnings + (remuxed.status == 2 ? 1 : 0);
  const std::string info = runCommand("mkvmerge -J " + quoted(mkv)).output;
  const auto at = info.find("\"duration\":");
  // The remuxed file's duration is read in nanoseconds, starting just past the 11 key characters,
  // and turned into seconds.
  if (at != std::string::npos) j.mkvDuration = std::atof(info.c_str() + at + 11) / 1e9;
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

}  // namespace

// The first stream of that type, or nullptr; the pointer lasts only while streams is unchanged.
const StreamJudgement* Judgement::stream(const std::string& type) const {
  for (const StreamJudgement& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

std::int64_t Judgement::referenceSpan() const {
  const StreamJudgement* s = stream("video");
  if (s == nullptr && !streams.empty()) s = &streams.front();
  // 0 when there are no streams at all.
  return s == nullptr ? 0 : s->end - s->start;
}

int Judgement::dtsStepsBack() const {
  int n = 0;
  for (const StreamJudgement& s : streams) n += s.dtsStepsBack;
  return n;
}

int Judgement::gapsOverFrame() const {
  int n = 0;
  for (const StreamJudgement& s : streams) n += s.gapsOverFrame;
  return n;
}

bool haveProgram(const std::string& name) {
  // Asks the shell's command -v; status 0 means the name was found.
  return runCommand("command -v " + name + " >/dev/null").status == 0;
}

// ffmpeg is required too, because judgeStream also runs it.
bool haveFfprobe() { return haveProgram("ffprobe") && haveProgram("ffmpeg"); }
bool haveGstreamer() { return haveProgram("gst-launch-1.0") && haveProgram("gst-discoverer-1.0"); }
bool haveMkvmerge() { return haveProgram("mkvmerge"); }

Judgement probeStreams(const fs::path& file) {
  Judgement j;
  std::map<int, std::string> types;
  const std::vector<ProbedPacket> packets = probePackets(file, types);
  judgeStreams(packets, types, j);
  return j;
}

bool haveGstreamerH264Decoder() {
  return haveGstreamer() && runCommand("gst-inspect-1.0 avdec_h264 >/dev/null").status == 0;
}

namespace {

// Frames of each codec_type: decoded frames (-count_frames) or packets (-count_packets). A
// stream is listed once by itself and once more under each program that holds it: counted once.
std::map<std::string, int> ffprobeCounts(const fs::path& file, bool decode) {
  const std::string entry = decode ? "nb_read_frames" : "nb_read_packets";
  const CommandResult r = runCommand(std::string("ffprobe -v error ") +
                                     (decode ? "-count_frames" : "-count_packets") +
                                     " -show_entries stream=index,codec_type," + entry +
                                     " -of csv=p=0 " + quoted(file));
  // Keyed by stream index, so a stream listed again under a program overwrites its first entry
  // instead of adding to it.
  std::map<int, std::pair<std::string, int>> streams;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    if (f.size() < 3 || f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // atoi reads N/A as 0.
    streams[std::stoi(f[0])] = {f[1], std::atoi(f[2].c_str())};
  }
  std::map<std::string, int> counts;
  for (const auto& [index, stream] : streams) counts[stream.first] += stream.second;
  return counts;
}

// file:// with every byte outside the unreserved set and '/' percent-encoded.
std::string fileUri(const fs::path& file) {
  std::string uri = "file://";
  for (unsigned char c : fs::absolute(file).string()) {
    // For example, a space becomes %20.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      // Four bytes hold the '%', two hex digits and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace

DecodedFrames countDecodedFrames(const fs::path& file) {
  DecodedFrames d;
  char pattern[] = "/tmp/tsmerge-frames-XXXXXX";
  // When no temporary folder can be made, every figure stays unset.
  if (::mkdtemp(pattern) == nullptr) return d;
  const fs::path dir(pattern);
  if (haveFfprobe()) {
    const std::map<std::string, int> counts = ffprobeCounts(file, true);
    d.ffprobeVideo = counts.count("video") ? counts.at("video") : 0;
    d.ffprobeAudio = counts.count("audio") ? counts.at("audio") : 0;
  }
  if (haveGstreamerH264Decoder()) {
    // Every picture scaled to 16×16 grey bytes and every sound to 48 kHz mono 16-bit, appended
    // (playsink sets its sinks up afresh where the streams change, and a sink that opened its
    // file again would empty it).
    const fs::path video = dir / "video.raw", audio = dir / "audio.raw";
    // timeout 300 bounds the run; the URI is shell-quoted like a path.
    runCommand("timeout 300 gst-launch-1.0 -q playbin uri=" + quoted(fs::path(fileUri(file))) +
               " video-sink='videoconvert ! videoscale ! "
               "video/x-raw,width=16,height=16,format=GRAY8 ! filesink append=true location=" +
               video.string() +
               "' audio-sink='audioconvert ! audioresample ! "
               "audio/x-raw,format=S16LE,channels=1,rate=48000 ! filesink append=true location=" +
               audio.string() + "'");
    std::error_code missing;
    const auto videoBytes = fs::file_size(video, missing);
    // Each 16×16 GRAY8 frame is 256 bytes; a file that was never written counts as 0.
    d.gstVideo = missing ? 0 : static_cast<int>(videoBytes / 256);
    const auto audioBytes = fs::file_size(audio, missing);
    // Two bytes per sample at 48000 samples a second, so 960000 bytes are 10 seconds.
    d.gstAudioSeconds = missing ? 0.0 : static_cast<double>(audioBytes) / (2 * 48000);
  }
  if (haveMkvmerge()) {
    const fs::path mkv = dir / "remux.mkv";
    d.mkvStatus = runCommand("mkvmerge -q -o " + quoted(mkv) + " " + quoted(file)).status;
    if (haveFfprobe() && fs::exists(mkv)) {
      // Counts packets, not decoded frames, in the Matroska file.
      const std::map<std::string, int> counts = ffprobeCounts(mkv, false);
      d.mkvVideo = counts.count("video") ? counts.at("video") : 0;
      d.mkvAudio = counts.count("audio") ? counts.at("audio") : 0;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return d;
}

Judgement judgeStream(const fs::path& file, const std::vector<SourceRange>& sources) {
  Judgement j;
  {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file into one string; a file that cannot be opened gives 0 packets.
    judgePackets(std::string{std::istreambuf_iterator<char>(in), {}}, j);
  }
  if (haveFfprobe()) {
    std::map<int, std::string> types;
    const std::vector<ProbedPacket> packets = probePackets(file, types);
    judgeStreams(packets, types, j);
    // Offsets are judged only when sources are given.
    if (!sources.empty()) judgeOffsets(packets, types, sources, j);
    // The demuxer's time base for the encoders, so that frames of a later, higher frame rate are
    // not read as a fault of the stream.
    j.ffmpegMessages = runCommand("ffmpeg -nostdin -v error -i " + quoted(file) +
                                  " -enc_time_base -1 -f null -")
                           .output;
  }
  if (haveGstreamer()) judgeWithGstreamer(file, j);
  if (haveMkvmerge()) judgeWithMkvmerge(file, j);
  return j;
}

}  // namespace tsmerge::testing
