#include "cli/timeline_report.h"

#include <cstdint>
#include <cstdio>

#include "cli/terminal_text.h"
#include "ts/clock.h"

namespace tsmerge {

std::string formatTimelineReport(const TimelineSummary& summary) {
  std::string text;
  for (const TimelineBoundary& b : summary.boundaries) {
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
  std::snprintf(line, sizeof line, "timeline: total duration %.3f s\n",
                tickSeconds(summary.duration()));
  text += line;
  return text;
}

std::string formatDroppedTails(const std::vector<FlawedSource>& flawed) {
  std::string text;
  for (const FlawedSource& file : flawed) {
    if (file.droppedBytes == 0) continue;
    text += "timeline: " + printableName(file.name) + ": partial packet of " +
            std::to_string(file.droppedBytes) + " bytes at its end dropped\n";
  }
  return text;
}

}  // namespace tsmerge
