/*
 * Builds the text that --report prints from the timeline summary, the sources with dropped tails
 * and the playlist's groups. Each function returns an empty string when there is nothing to say.
 * File names pass through printableName, and numbers are written with snprintf into fixed buffers,
 * with ticks converted to seconds by tickSeconds.
 */
#include "cli/timeline_report.h"

#include <cstdint>
#include <cstdio>

#include "cli/terminal_text.h"
#include "ts/clock.h"

namespace tsmerge {

std::string formatTimelineReport(const TimelineSummary& summary) {
  std::string text;
  for (const TimelineBoundary& b : summary.boundaries) {
    // A gap counts only when it is wider than a frame. A file boundary whose clock ran on, with no
    // shift and no such gap, prints nothing.
    const bool gapped = b.gap > b.frame;
    // A stretch inside a file begins only where the clock jumped: each one is told.
    if (!b.insideFile() && !b.jumped() && b.shift == 0 && !gapped) continue;
    char numbers[160];
    text += "timeline: " + printableName(b.file);
    if (b.insideFile()) {
      std::snprintf(numbers, sizeof numbers, " at byte %llu (PID 0x%04X%s)",
                    static_cast<unsigned long long>(b.byteOffset), static_cast<unsigned>(b.pid),
                    b.discontinuityIndicator ? ", discontinuity indicator" : "");
      text += numbers;
    }
    // A boundary inside a file always prints its jump and shift, even when both are zero. A file
    // boundary reaches the else branch only when its gap is wider than a frame.
    if (b.insideFile() || b.jumped() || b.shift != 0) {
      std::snprintf(numbers, sizeof numbers, ": clock jumped %+.3f s, shifted %+.3f s",
                    tickSeconds(b.jump), tickSeconds(b.shift));
    } else {
      std::snprintf(numbers, sizeof numbers, ": clock ran on");
    }
    text += numbers;
    if (b.gap > 0) {
      std::snprintf(numbers, sizeof numbers, ", gap left %.3f s on PID 0x%04X", tickSeconds(b.gap),
                    static_cast<unsigned>(b.gapPid));
      text += numbers;
    }
    text += "\n";
  }
  char line[64];
  // The total duration line is printed even when no boundary line comes before it.
  std::snprintf(line, sizeof line, "timeline: total duration %.3f s\n",
                tickSeconds(summary.duration()));
  text += line;
  return text;
}

std::string formatDroppedTails(const std::vector<FlawedSource>& flawed) {
  std::string text;
  for (const FlawedSource& file : flawed) {
    // Only sources that lost bytes at their end are listed.
    if (file.droppedBytes == 0) continue;
    text += "timeline: " + printableName(file.name) + ": partial packet of " +
            std::to_string(file.droppedBytes) + " bytes at its end dropped\n";
  }
  return text;
}

namespace {

// stream_type (ISO/IEC 13818-1, Table 2-34, and the values in common use for AC-3 and E-AC-3).
std::string streamTypeName(std::uint8_t type) {
  switch (type) {
    case 0x01:
      return "MPEG-1 video";
    case 0x02:
      return "MPEG-2 video";
    case 0x03:
      return "MPEG-1 audio";
    case 0x04:
      return "MPEG-2 audio";
    case 0x0F:
      return "AAC audio";
    case 0x11:
      return "LATM AAC audio";
    case 0x15:
      return "metadata";
    case 0x1B:
      return "H.264 video";
    case 0x24:
      return "HEVC video";
    case 0x81:
      return "AC-3 audio";
    case 0x87:
      return "E-AC-3 audio";
    default:
      break;
  }
  // Any other value is shown by its number, in two hex digits.
  char name[24];
  std::snprintf(name, sizeof name, "type 0x%02X", static_cast<unsigned>(type));
  return name;
}

std::string contentsText(const SourceContents& c) {
  char line[80];
  std::snprintf(line, sizeof line, "program %u (PMT PID 0x%04X):", static_cast<unsigned>(c.programNumber),
                static_cast<unsigned>(c.pmtPid));
  std::string text = line;
  // The size is the first video stream's, the one it was read from.
  bool sized = false;
  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    std::snprintf(line, sizeof line, "%s PID 0x%04X ", i == 0 ? "" : ",",
                  static_cast<unsigned>(c.streams[i].pid));
    text += line + streamTypeName(c.streams[i].streamType);
    const std::uint8_t type = c.streams[i].streamType;
    // Only the MPEG-1, MPEG-2 and H.264 types take the size, and only the first such stream does,
    // so an HEVC stream prints without one.
    if (c.videoSize && !sized && (type == 0x01 || type == 0x02 || type == 0x1B)) {
      sized = true;
      std::snprintf(line, sizeof line, " %ux%u", static_cast<unsigned>(c.videoSize->width),
                    static_cast<unsigned>(c.videoSize->height));
      text += line;
    }
  }
  return text;
}

}  // namespace

std::string formatGroupReport(const PlaylistReport& playlist,
                              const std::vector<std::optional<SourceContents>>& contents) {
  // With fewer than two groups there is nothing to compare, so nothing is printed.
  if (playlist.groups.size() < 2) return {};
  const auto contentsOf = [&](const SegmentGroup& g) -> const SourceContents* {
    // Groups are numbered from 1, so group n's contents are at index n - 1. A skipped group, one
    // beyond the end of contents, or one without a program gives null.
    const std::size_t i = g.number - 1;
    return !g.skipped && i < contents.size() && contents[i] ? &*contents[i] : nullptr;
  };
  // The longest group joined is taken for the recording; the first of equal ones.
  const SegmentGroup* longest = nullptr;
  for (const SegmentGroup& g : playlist.groups) {
    // The strict comparison keeps the first of equal durations. A group without contents is never
    // chosen, so longest stays null when no group has any.
    if (contentsOf(g) != nullptr && (longest == nullptr || g.seconds > longest->seconds)) longest = &g;
  }
  std::string text = "groups: " + printableName(playlist.name) + " has " +
                     std::to_string(playlist.groups.size()) + " discontinuity groups\n";
  char line[160];
  for (const SegmentGroup& g : playlist.groups) {
    std::snprintf(line, sizeof line, "group %u: %zu files", static_cast<unsigned>(g.number), g.files);
    text += line;
    if (g.files != 0) text += " (" + printableName(g.first) + " ... " + printableName(g.last) + ")";
    std::snprintf(line, sizeof line, ", %.3f s", g.seconds);
    text += line;
    const SourceContents* c = contentsOf(g);
    if (g.skipped) {
      text += ", left out (--skip-groups)";
    } else if (c != nullptr) {
      text += ", " + contentsText(*c);
      // A group is flagged when its contents differ from the longest group's. The longest group is
      // never flagged, and when there is no longest group, no group is.
      if (longest != nullptr && g.number != longest->number && !(*c == *contentsOf(*longest))) {
        std::snprintf(line, sizeof line,
                      "; likely an insertion: its streams differ from group %u's",
                      static_cast<unsigned>(longest->number));
        text += line;
      }
    } else if (g.files != 0) {
      text += ", no program found";
    }
    text += "\n";
  }
  return text;
}

}  // namespace tsmerge
