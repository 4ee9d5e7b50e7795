#pragma once

// An HLS playlist (RFC 8216) read from its text: the segments of a media playlist in order, with
// their keys and discontinuity groups, or the variants of a master playlist. Every URI is also
// resolved to a bare file name in the playlist's own folder (playlistFileName), so a playlist can
// name nothing outside that folder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsmerge {

// A 16-byte AES-128 initialization vector (the same type as merge/segment_cipher.h's AesBlock).
using PlaylistIv = std::array<std::uint8_t, 16>;

// METHOD of #EXT-X-KEY (RFC 8216, 4.3.2.4).
enum class KeyMethod { None, Aes128, SampleAes, Other };

// The key that applies to segments: the last #EXT-X-KEY before them.
struct SegmentKey {
  KeyMethod method = KeyMethod::None;
  std::string methodText;               // METHOD as written ("" for the implicit NONE)
  std::string uri;                      // URI as written
  std::optional<std::string> fileName;  // the bare name URI resolves to, if any
  std::optional<PlaylistIv> iv;         // IV, when the tag has one
  std::string keyFormat;                // KEYFORMAT as written; empty means "identity"
  std::size_t line = 0;                 // the tag's line; 0 for the implicit NONE
};

struct PlaylistSegment {
  std::string uri;                      // as written
  std::optional<std::string> fileName;  // the bare name it resolves to, if any
  std::optional<double> duration;       // #EXTINF, in seconds
  bool discontinuity = false;           // an #EXT-X-DISCONTINUITY precedes it
  std::uint32_t discontinuityGroup = 0; // 0 for the segments before the first boundary
  std::uint64_t mediaSequence = 0;      // #EXT-X-MEDIA-SEQUENCE plus its index
  std::size_t key = 0;                  // index into Playlist::keys
  bool byteRange = false;               // an #EXT-X-BYTERANGE makes it part of a file
  std::size_t line = 0;                 // the URI's line
};

// One #EXT-X-STREAM-INF of a master playlist and the URI line after it.
struct PlaylistVariant {
  std::string uri;
  std::optional<std::string> fileName;
  std::uint64_t bandwidth = 0;  // BANDWIDTH, bits per second (0 when missing)
  std::string resolution;       // RESOLUTION as written ("1280x720"), or empty
  std::size_t line = 0;         // the URI's line
};

enum class PlaylistKind { Media, Master };

struct Playlist {
  PlaylistKind kind = PlaylistKind::Media;
  std::vector<PlaylistSegment> segments;  // media playlist: in playing order
  std::vector<SegmentKey> keys;           // keys[0] is the implicit METHOD=NONE
  std::vector<PlaylistVariant> variants;  // master playlist: in listed order
  bool endList = false;                   // #EXT-X-ENDLIST seen: nothing follows
  // Shapes this program does not join, for the caller to refuse: the first line of each.
  std::optional<std::size_t> byteRangeLine;      // #EXT-X-BYTERANGE: segments are parts of files
  std::optional<std::size_t> fragmentedMp4Line;  // #EXT-X-MAP, or a segment named *.m4s / *.mp4

  const SegmentKey& keyOf(const PlaylistSegment& segment) const { return keys[segment.key]; }
};

// Why a text is not a playlist this program can follow.
enum class PlaylistProblem {
  NotAPlaylist,        // it does not begin with #EXTM3U
  MixedKinds,          // master and media playlist tags together
  BadDuration,         // #EXTINF without a duration of seconds
  BadMediaSequence,    // #EXT-X-MEDIA-SEQUENCE is not a number
  LateMediaSequence,   // #EXT-X-MEDIA-SEQUENCE after the first segment
  BadAttributes,       // an attribute list that cannot be read
  KeyWithoutMethod,    // #EXT-X-KEY without METHOD
  KeyWithoutUri,       // #EXT-X-KEY with an encrypting METHOD but no URI
  BadIv,               // IV is not 0x and at most 32 hex digits
  VariantWithoutUri,   // #EXT-X-STREAM-INF not followed by a URI line
};

// A short English reason ("#EXTINF has no duration"); the hosts put the line around it.
std::string playlistProblemReason(PlaylistProblem problem);

struct PlaylistError {
  std::size_t line = 0;  // counted from 1
  PlaylistProblem problem = PlaylistProblem::NotAPlaylist;
};

struct PlaylistResult {
  Playlist playlist;
  std::optional<PlaylistError> error;
  bool ok() const { return !error.has_value(); }
};

// Reads the text of one playlist file (UTF-8, a byte order mark, LF or CRLF line ends). Blank
// lines, comments and tags it does not know are passed over. One pass; time and memory linear
// in the text.
PlaylistResult parsePlaylist(std::string_view text);

// The bare file name a URI stands for in the playlist's folder: its last path component ("/" and
// "\" both separate), without query or fragment, percent-decoded. Nothing when that is empty,
// "." or "..", made of dots and spaces only, or holds a NUL or a separator once decoded, and for
// a data: URI. The result never leads out of the folder.
std::optional<std::string> playlistFileName(std::string_view uri);

// The IV that decrypts a segment: its key's IV, or else its media sequence number as a 128-bit
// big-endian number (RFC 8216, 5.2).
PlaylistIv segmentIv(const Playlist& playlist, const PlaylistSegment& segment);

}  // namespace tsmerge
