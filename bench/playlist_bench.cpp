// Reads a generated playlist of many segments (absolute URLs with query strings, a key change
// every 1,000 segments, a discontinuity every 10,000) and prints the time of parsePlaylist
// against one pass that only counts the text's lines, in the same run.
//
//   playlist_bench [SEGMENTS]        (default 100000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "playlist/playlist.h"

int main(int argc, char** argv) {
  const std::size_t segments = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:500\n";
  for (std::size_t i = 0; i < segments; ++i) {
    if (i % 1000 == 0) {
      text += "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example/key" + std::to_string(i / 1000) +
              "\",IV=0x" + std::string(32 - std::to_string(i).size(), '0') + std::to_string(i) +
              "\n";
    }
    if (i > 0 && i % 10000 == 0) text += "#EXT-X-DISCONTINUITY\n";
    text += "#EXTINF:4.000,\nhttps://cdn.example/v/seg%20" + std::to_string(i) + ".ts?tok=x\n";
  }
  text += "#EXT-X-ENDLIST\n";

  using Clock = std::chrono::steady_clock;
  double parseBest = 1e9, countBest = 1e9;
  std::size_t lines = 0, parsed = 0;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    countBest = std::min(countBest, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    const tsmerge::PlaylistResult r = tsmerge::parsePlaylist(text);
    parseBest = std::min(parseBest, std::chrono::duration<double>(Clock::now() - t0).count());
    if (!r.ok()) return 1;
    parsed = r.playlist.segments.size();
  }
  std::printf("playlist: %zu segments, %zu lines, %zu bytes\n", parsed, lines, text.size());
  std::printf("parsePlaylist best of 5: %.1f ms (%.0f MiB/s)\n", parseBest * 1e3,
              static_cast<double>(text.size()) / 1048576 / parseBest);
  std::printf("counting lines best of 5: %.2f ms; ratio parse / count %.0f\n", countBest * 1e3,
              parseBest / countBest);
  return 0;
}
