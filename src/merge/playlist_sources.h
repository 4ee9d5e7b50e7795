#pragma once

// The source list of a folder that an HLS download left: the playlist (RFC 8216) gives the
// segments and their order, says which are encrypted and with which key, where a discontinuity
// begins a new time base, and which discontinuity group each belongs to. Everything is read
// through the open folder, each file bounded in size, and a URI names a file of that folder or
// nothing (playlistFileName): a playlist cannot lead the merge out of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "merge/file_error.h"
#include "merge/name_list.h"
#include "merge/source_list.h"

namespace tsmerge {

class PathRules;
class SourceFolder;

// How a merge treats HLS playlists (*.m3u8) in its folder, as the host asks.
struct PlaylistChoice {
  enum class Use {
    Auto,  // the folder's one media playlist whose segments are there, if it has one
    None,  // every file of the folder, as a folder without a playlist
    File,  // the playlist of this name in the folder
  };
  Use use = Use::Auto;
  std::string file;  // Use::File: its name in the folder
  // Discontinuity groups left out, numbered from 1 in the playlist's order.
  std::vector<std::uint32_t> skipGroups;
};

// The most bytes of a playlist read, and of a key file: more is not one.
inline constexpr std::uint64_t kMaxPlaylistBytes = std::uint64_t{64} << 20;

// Why a playlist is not followed and nothing is joined.
enum class PlaylistFault {
  Unreadable,     // the playlist cannot be opened or read (error says why)
  TooLarge,       // more than kMaxPlaylistBytes
  NotAPlaylist,   // a chosen file that does not begin with #EXTM3U
  Unparsable,     // problem at line
  Several,        // more than one playlist to follow: choices names them
  Master,         // a chosen master playlist: choices names its variants in the folder
  ByteRange,      // #EXT-X-BYTERANGE at line: segments are parts of files
  FragmentedMp4,  // #EXT-X-MAP or *.m4s / *.mp4 segments at line
  KeyMethod,      // a METHOD other than AES-128 or NONE (SAMPLE-AES), or a KEYFORMAT other
                  // than identity: detail is what is written; segment is the first it applies to
  KeyUnresolved,  // the key's URI names no file (a data: URI, a name of dots)
  KeyMissing,     // the key's file is not in the folder
  KeyUnreadable,  // the key's file cannot be read (error says why)
  KeyWrongSize,   // the key's file is not 16 bytes long: detail is its size
  NoSuchGroup,    // a group to skip that the playlist does not have: detail is its number
};

struct PlaylistFailure {
  PlaylistFault fault = PlaylistFault::Unreadable;
  std::string playlist;  // the playlist's name in the folder
  std::size_t line = 0;  // in the playlist, counted from 1; 0 where no line is at fault
  std::string segment;   // the segment's URI as written, where one is at fault
  std::string key;       // the key's name, or URI when it names no file
  std::string detail;
  std::optional<FileError> error;
};

// One discontinuity group of the playlist that was followed.
struct SegmentGroup {
  std::uint32_t number = 0;  // from 1
  std::size_t files = 0;     // its segments that the folder has
  std::string first, last;   // the names of the first and the last of them
  double seconds = 0;        // their #EXTINF durations added up
  bool skipped = false;      // left out as the host asked
};

// What the playlist stage did, for the hosts to tell.
struct PlaylistReport {
  std::string name;           // the playlist followed; empty when none was
  std::size_t segments = 0;   // its segments handed to the join
  std::vector<std::string> notJoined;  // files of the folder it does not name, by name
  std::vector<std::string> missing;    // segments it names that the folder lacks (URIs)
  std::vector<SegmentGroup> groups;    // with more than one group
  std::vector<std::string> choices;    // fault Several or Master: the playlists to choose from
  std::optional<PlaylistFailure> failure;
  bool followed() const { return !name.empty() && !failure; }
};

// The English words of a failure ("index.m3u8, line 7: #EXT-X-BYTERANGE: ..."); the hosts put
// the program's name around them.
std::string playlistFailureText(const PlaylistFailure& failure);

// The source list the folder's playlist gives, when one is to be followed: its segments that
// names (the folder's files, this program's temporary files set aside) hold, in its order, with
// what it says of each. Nothing, with report untouched, when the folder has no playlist to follow
// (choice None, or no media playlist whose segments are there); nothing, with report.failure
// set, when the playlist cannot be followed, and then nothing is to be joined.
std::optional<SourceList> playlistSources(SourceFolder& folder, const NameList& names,
                                          const std::string& folderText, const PathRules& rules,
                                          const PlaylistChoice& choice, PlaylistReport& report);

}  // namespace tsmerge
