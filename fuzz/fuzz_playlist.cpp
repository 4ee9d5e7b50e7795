// libFuzzer target over the playlist reader: any text. Besides what the sanitizers catch, it
// aborts when a resolved file name could lead out of the playlist's folder (a separator, a NUL,
// "." or ".."), when a segment's key is not one of the keys, when discontinuity groups or media
// sequence numbers do not run on in order, or when an error's line is not a line of the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "playlist/playlist.h"

namespace {

void checkName(const std::optional<std::string>& name) {
  if (!name) return;
  if (name->empty() || *name == "." || *name == ".." ||
      name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tsmerge::PlaylistResult r = tsmerge::parsePlaylist(text);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!r.ok()) {
    if (r.error->line < 1 || r.error->line > lines) std::abort();
    return 0;
  }
  const tsmerge::Playlist& p = r.playlist;
  if (p.keys.empty() || p.keys[0].method != tsmerge::KeyMethod::None) std::abort();
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const tsmerge::PlaylistSegment& s = p.segments[i];
    checkName(s.fileName);
    if (s.key >= p.keys.size()) std::abort();
    if (s.line < 1 || s.line > lines) std::abort();
    if (i > 0) {
      const tsmerge::PlaylistSegment& before = p.segments[i - 1];
      if (s.mediaSequence != before.mediaSequence + 1 || s.line <= before.line) std::abort();
      if (s.discontinuityGroup != before.discontinuityGroup + (s.discontinuity ? 1u : 0u)) {
        std::abort();
      }
    } else if (s.discontinuityGroup != 0) {
      std::abort();
    }
    (void)tsmerge::segmentIv(p, s);
  }
  for (const tsmerge::SegmentKey& k : p.keys) checkName(k.fileName);
  for (const tsmerge::PlaylistVariant& v : p.variants) checkName(v.fileName);
  if (p.kind == tsmerge::PlaylistKind::Master && !p.segments.empty()) std::abort();
  if (p.kind == tsmerge::PlaylistKind::Media && !p.variants.empty()) std::abort();
  return 0;
}
