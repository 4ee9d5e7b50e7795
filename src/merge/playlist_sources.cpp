/*
 * Decides whether a playlist in the folder gives the merge's sources and, if one does, turns it
 * into a SourceList of the folder's files in playlist order. playlistSources runs a PlaylistStage,
 * which either reads the one file the host chose or scans every .m3u8 name for media playlists
 * with segments present; a master playlist or several candidates fill report.choices for the host.
 * Following a playlist refuses byte ranges, fragmented MP4, unknown groups and unsupported keys,
 * reads each AES-128 key file once, and records missing segments, group totals and the names the
 * playlist did not name. Each refusal is stored in report.failure, which playlistFailureText
 * words.
 */
#include "merge/playlist_sources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "merge/file_access.h"
#include "merge/path_rules.h"
#include "merge/source_reader.h"
#include "playlist/playlist.h"

namespace tsmerge {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kPlaylistStart = "#EXTM3U";

// Lowers only A to Z; bytes of UTF-8 multi-byte characters are never in that range, so folding
// never changes a non-ASCII character.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view name) {
  std::string f(name);
  std::transform(f.begin(), f.end(), f.begin(), foldAscii);
  return f;
}

bool isPlaylistName(std::string_view name) {
  constexpr std::string_view kExtension = ".m3u8";
  // A name that is only the extension itself needs at least one byte before ".m3u8", so it is not
  // taken.
  if (name.size() <= kExtension.size()) return false;
  const std::string_view end = name.substr(name.size() - kExtension.size());
  // Only the name's byte is folded, since kExtension is already lower case: "Show.M3U8" matches.
  return std::equal(end.begin(), end.end(), kExtension.begin(),
                    [](char a, char b) { return foldAscii(a) == b; });
}

// The folder's names, found by a playlist's spelling: the same bytes first, else the same
// letters in another case (a download saved on a file system that keeps no case).
class FolderNames {
 public:
  // Holds the NameList by reference, so that list must outlive this object and stay unchanged
  // while it is used.
  explicit FolderNames(const NameList& names) : names_(names) {}
  // The maps are made at the first look: a folder without a playlist never needs them.
  std::optional<std::size_t> find(std::string_view name) {
    if (!exactBuilt_) {
      exactBuilt_ = true;
      exact_.reserve(names_.size());
      for (std::size_t i = 0; i < names_.size(); ++i) exact_.emplace(names_[i], i);
    }
    // A duplicate key keeps its first index, so a lookup finds the earliest listed name with that
    // spelling.
    if (const auto it = exact_.find(name); it != exact_.end()) return it->second;
    if (!foldedBuilt_) {
      foldedBuilt_ = true;
      // Of two names that differ only in case, such as "A.ts" and "a.ts", the folded map keeps
      // whichever is listed first.
      for (std::size_t i = 0; i < names_.size(); ++i) folded_.emplace(folded(names_[i]), i);
    }
    // Folding the looked-for name as well lets a playlist's "SEG1.TS" find a listed "seg1.ts" when
    // no exact spelling exists.
    if (const auto it = folded_.find(folded(name)); it != folded_.end()) return it->second;
    return std::nullopt;
  }
  std::string_view operator[](std::size_t i) const { return names_[i]; }
  std::size_t size() const { return names_.size(); }

 private:
  const NameList& names_;
  bool exactBuilt_ = false;
  // Keys are views into the NameList's text, so they are valid only as long as that list is
  // unchanged.
  std::unordered_map<std::string_view, std::size_t> exact_;
  bool foldedBuilt_ = false;
  std::unordered_map<std::string, std::size_t> folded_;
};

// A whole small file of the folder, read as it is at its open; nothing past limit bytes.
struct SmallFile {
  std::string bytes;
  std::uint64_t size = 0;  // at its open; more than limit when it was not read
  // Set when the open or a read failed; bytes is then incomplete.
  std::optional<FileError> error;
};

// Takes the size at the open and reads nothing when it exceeds limit, so the caller can still
// report that size; otherwise fills a buffer of exactly that size.
SmallFile readSmallFile(SourceFolder& folder, const std::string& name, const std::string& path,
                        std::uint64_t limit) {
  SmallFile result;
  FileResult<std::unique_ptr<SourceFile>> opened = folder.openSource(name, path);
  if (!opened.ok()) {
    result.error = std::move(opened.error);
    return result;
  }
  FileReader reader(*opened.value, path);
  result.size = reader.size();
  if (result.size > limit) return result;
  // The size is at most limit here, so the cast keeps its value.
  result.bytes.resize(static_cast<std::size_t>(result.size));
  std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(result.bytes.data()),
                               result.bytes.size());
  // Each read lands just past the bytes already read, and room shrinks by what the read gave.
  while (!reader.atEnd()) {
    ReadResult piece = reader.read(room);
    if (!piece.ok()) {
      result.error = std::move(piece.error);
      return result;
    }
    room = room.subspan(piece.bytes);
  }
  return result;
}

// A leading byte order mark is skipped before the check for the playlist start tag.
bool beginsAsPlaylist(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text.starts_with(kPlaylistStart);
}

// One playlist of the folder, read.
struct FoundPlaylist {
  std::string name;
  Playlist playlist;
  std::size_t present = 0;  // media playlist: its segments the folder has
};

// Works out one playlist choice for one folder; the folder, names, folder text, rules and report
// come from the caller by reference and must outlive run.
class PlaylistStage {
 public:
  PlaylistStage(SourceFolder& folder, const NameList& names, const std::string& folderText,
                const PathRules& rules, PlaylistReport& report)
      : folder_(folder), names_(names), folderText_(folderText), rules_(rules), report_(report) {}

  // Use::File reads the named playlist; any other choice searches the folder, since
  // playlistSources has already returned for Use::None.
  std::optional<SourceList> run(const PlaylistChoice& choice) {
    std::optional<FoundPlaylist> chosen;
    if (choice.use == PlaylistChoice::Use::File) {
      chosen = chosenPlaylist(choice.file);
    } else {
      chosen = onlyPlaylist();
    }
    if (!chosen) return std::nullopt;
    return follow(*chosen, choice.skipGroups);
  }

 private:
  std::string pathOf(std::string_view name) const {
    return rules_.sourcePath(folderText_, std::string(name));
  }

  // Each failure replaces the one before it, but every caller returns straight after setting one,
  // so the first failure stands.
  void fail(PlaylistFailure failure) { report_.failure = std::move(failure); }

  // Reads a playlist; nothing when it is not one (then a failure is set only when asked to be).
  std::optional<FoundPlaylist> read(const std::string& name, bool mustBeOne) {
    // Any playlist larger than kMaxPlaylistBytes is not read; only its size is taken.
    SmallFile file = readSmallFile(folder_, name, pathOf(name), kMaxPlaylistBytes);
    if (file.error) {
      fail({PlaylistFault::Unreadable, name, 0, {}, {}, {}, std::move(file.error)});
      return std::nullopt;
    }
    // readSmallFile leaves the size above the limit only when it skipped the read, so TooLarge
    // reports the real size.
    if (file.size > kMaxPlaylistBytes) {
      fail({PlaylistFault::TooLarge, name, 0, {}, {}, std::to_string(file.size), {}});
      return std::nullopt;
    }
    // During a scan, a .m3u8 file that does not begin as a playlist is passed over silently; a
    // chosen file fails pointing at its first line.
    if (!beginsAsPlaylist(file.bytes)) {
      if (mustBeOne) fail({PlaylistFault::NotAPlaylist, name, 1, {}, {}, {}, {}});
      return std::nullopt;
    }
    PlaylistResult parsed = parsePlaylist(file.bytes);
    if (!parsed.ok()) {
      fail({PlaylistFault::Unparsable, name, parsed.error->line, {}, {},
            playlistProblemReason(parsed.error->problem), {}});
      return std::nullopt;
    }
    FoundPlaylist found{name, std::move(parsed.playlist), 0};
    for (const PlaylistSegment& segment : found.playlist.segments) {
      // Counts the segments whose file the folder has, by exact spelling or by case; onlyPlaylist
      // passes over playlists where this count is zero.
      if (segment.fileName && names_.find(*segment.fileName)) ++found.present;
    }
    return found;
  }

  std::optional<FoundPlaylist> chosenPlaylist(const std::string& file) {
    const std::optional<std::size_t> listed = names_.find(file);
    // A file found in the folder is read under the folder's own spelling, so a typed "List.M3U8"
    // reads the listed "list.m3u8".
    const std::string name = listed ? std::string(names_[*listed]) : file;
    std::optional<FoundPlaylist> found = read(name, true);
    if (!found) return std::nullopt;
    // A master playlist is not followed: each variant that has a file name goes into choices,
    // spelt as in the folder when found there, and the stage fails as Master.
    if (found->playlist.kind == PlaylistKind::Master) {
      PlaylistFailure failure{PlaylistFault::Master, name, 0, {}, {}, {}, {}};
      for (const PlaylistVariant& variant : found->playlist.variants) {
        if (!variant.fileName) continue;
        const std::optional<std::size_t> at = names_.find(*variant.fileName);
        report_.choices.emplace_back(at ? names_[*at] : *variant.fileName);
      }
      fail(std::move(failure));
      return std::nullopt;
    }
    return found;
  }

  // The folder's one media playlist whose segments are there. Several: the choice is the
  // host's. Master playlists only point at those.
  std::optional<FoundPlaylist> onlyPlaylist() {
    std::vector<FoundPlaylist> media;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!isPlaylistName(names_[i])) continue;
      std::optional<FoundPlaylist> found = read(std::string(names_[i]), false);
      // Only read failures stop the scan, since a file that is not a playlist sets none; so an
      // unreadable, too-large or unparsable .m3u8 refuses the whole folder.
      if (report_.failure) return std::nullopt;
      // Master playlists, and media playlists with no segment present, are passed over.
      if (found && found->playlist.kind == PlaylistKind::Media && found->present > 0) {
        media.push_back(std::move(*found));
      }
    }
    // Exactly one candidate is followed; with none there is no list and no failure, so the
    // folder's names are used instead.
    if (media.size() == 1) return std::move(media.front());
    if (media.size() > 1) {
      for (const FoundPlaylist& found : media) report_.choices.push_back(found.name);
      // Sorted so the choices come in name order, whatever order the listing gave.
      std::sort(report_.choices.begin(), report_.choices.end());
      fail({PlaylistFault::Several, {}, 0, {}, {}, {}, {}});
    }
    return std::nullopt;
  }

  // The key file of an AES-128 key tag, read once.
  std::optional<AesBlock> keyOf(const FoundPlaylist& found, const SegmentKey& key,
                                const PlaylistSegment& segment) {
    // Each key failure carries the key tag's line and the segment's URI; returning nullopt lets
    // the caller return at once.
    const auto failKey = [&](PlaylistFault fault, std::string keyName, std::string detail,
                             std::optional<FileError> error = {}) {
      fail({fault, found.name, key.line, segment.uri, std::move(keyName), std::move(detail),
            std::move(error)});
      return std::nullopt;
    };
    // A key URI that resolves to no file name fails as unresolved, before the folder is searched.
    if (!key.fileName) return failKey(PlaylistFault::KeyUnresolved, key.uri, {});
    const std::optional<std::size_t> listed = names_.find(*key.fileName);
    if (!listed) return failKey(PlaylistFault::KeyMissing, *key.fileName, {});
    // Cached by index in the folder list, so segments that share a key file, however they spell
    // it, read it once.
    if (const auto known = keys_.find(*listed); known != keys_.end()) return known->second;
    const std::string name(names_[*listed]);
    // The limit is one AES block: a longer file is not read and fails the size check below, and a
    // shorter one is read but is also refused; a 32-byte key reports "32".
    SmallFile file = readSmallFile(folder_, name, pathOf(name), kAesBlockBytes);
    if (file.error) return failKey(PlaylistFault::KeyUnreadable, name, {}, std::move(file.error));
    if (file.size != kAesBlockBytes) {
      return failKey(PlaylistFault::KeyWrongSize, name, std::to_string(file.size));
    }
    AesBlock bytes{};
    // The size equals kAesBlockBytes here, so the copy fills the block exactly.
    std::copy(file.bytes.begin(), file.bytes.end(), bytes.begin());
    keys_.emplace(*listed, bytes);
    return bytes;
  }

  std::optional<SourceList> follow(const FoundPlaylist& found,
                                   const std::vector<std::uint32_t>& skipGroups) {
    const Playlist& playlist = found.playlist;
    // Byte ranges and fragmented MP4 are refused before anything else, pointing at the line that
    // holds them.
    if (playlist.byteRangeLine) {
      fail({PlaylistFault::ByteRange, found.name, *playlist.byteRangeLine, {}, {}, {}, {}});
      return std::nullopt;
    }
    if (playlist.fragmentedMp4Line) {
      fail({PlaylistFault::FragmentedMp4, found.name, *playlist.fragmentedMp4Line, {}, {}, {}, {}});
      return std::nullopt;
    }
    // The count is taken from the last segment's group: if that group is 2, there are 3 groups,
    // shown to the host as 1 to 3; an empty playlist has none.
    const std::uint32_t groupCount =
        playlist.segments.empty() ? 0 : playlist.segments.back().discontinuityGroup + 1;
    for (const std::uint32_t skipped : skipGroups) {
      // Group numbers given to skip count from 1: with 3 groups, 0 or 4 fails as NoSuchGroup.
      if (skipped == 0 || skipped > groupCount) {
        fail({PlaylistFault::NoSuchGroup, found.name, 0, {}, {}, std::to_string(skipped), {}});
        return std::nullopt;
      }
    }
    std::vector<SegmentGroup> groups(groupCount);
    for (std::uint32_t g = 0; g < groupCount; ++g) {
      groups[g].number = g + 1;
      groups[g].skipped =
          std::find(skipGroups.begin(), skipGroups.end(), g + 1) != skipGroups.end();
    }
    // The playlist itself counts as used, so it is not reported among the names it does not name.
    if (const std::optional<std::size_t> self = names_.find(found.name)) used_.push_back(*self);

    SourceList list(folderText_, rules_);
    // A discontinuity before a segment that is not joined passes to the next that is.
    bool discontinuity = false;
    for (const PlaylistSegment& segment : playlist.segments) {
      discontinuity = discontinuity || segment.discontinuity;
      const std::optional<std::size_t> listed =
          segment.fileName ? names_.find(*segment.fileName) : std::nullopt;
      // A segment with no file in the folder is reported by its URI and adds nothing to its group.
      if (!listed) {
        report_.missing.push_back(segment.uri);
        continue;
      }
      const std::string_view name = names_[*listed];
      // Marked as used before the skip check, so a skipped segment is not listed as not joined.
      used_.push_back(*listed);
      SegmentGroup& group = groups[segment.discontinuityGroup];
      if (group.files++ == 0) group.first = name;
      group.last = name;
      // A segment with no duration adds 0 seconds to its group's total.
      group.seconds += segment.duration.value_or(0);
      if (group.skipped) {
        // Skipping a segment carries a discontinuity forward: skipping group 2 of 3 marks the
        // first joined segment of group 3.
        discontinuity = true;
        continue;
      }
      SegmentFacts facts;
      // Never set on the first joined segment, since no segment comes before it in the output.
      facts.discontinuity = discontinuity && list.size() > 0;
      facts.group = segment.discontinuityGroup;
      const SegmentKey& key = playlist.keyOf(segment);
      // An empty KEYFORMAT counts as identity.
      const bool identity = key.keyFormat.empty() || key.keyFormat == "identity";
      // SAMPLE-AES, an unknown method or any key format other than identity refuses the whole
      // playlist; the detail is the KEYFORMAT when that is not identity, else the method text.
      if (key.method == KeyMethod::SampleAes || key.method == KeyMethod::Other || !identity) {
        fail({PlaylistFault::KeyMethod, found.name, key.line, segment.uri, key.uri,
              identity ? key.methodText : "KEYFORMAT=" + key.keyFormat, {}});
        return std::nullopt;
      }
      // Only AES-128 segments get a cipher, with the IV segmentIv gives for this segment; other
      // segments are added with no cipher.
      if (key.method == KeyMethod::Aes128) {
        const std::optional<AesBlock> bytes = keyOf(found, key, segment);
        if (!bytes) return std::nullopt;
        facts.cipher = SourceCipher{*bytes, segmentIv(playlist, segment)};
      }
      list.addSegment(name, facts);
      // Cleared only after a segment is joined, so a discontinuity waits for the next joined
      // segment.
      discontinuity = false;
    }
    report_.name = found.name;
    // Counts joined segments only; skipped and missing ones are left out.
    report_.segments = list.size();
    // Group totals are reported only when the playlist has more than one group.
    if (groupCount > 1) report_.groups = std::move(groups);
    // What the playlist does not name, in name order.
    std::vector<bool> named(names_.size(), false);
    // Marks by index, so a file used by two segments is marked once.
    for (const std::size_t i : used_) named[i] = true;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!named[i]) report_.notJoined.emplace_back(names_[i]);
    }
    std::sort(report_.notJoined.begin(), report_.notJoined.end());
    return list;
  }

  SourceFolder& folder_;
  // Its lookup maps are built at the first look and then shared by every playlist read and key
  // lookup of this stage.
  FolderNames names_;
  const std::string& folderText_;
  const PathRules& rules_;
  PlaylistReport& report_;
  // The names the playlist followed stands for: its segments (joined or skipped) and itself. Its
  // keys are not joined, and are said to be.
  std::vector<std::size_t> used_;
  std::map<std::size_t, AesBlock> keys_;  // by name
};

}  // namespace

// Words a failure in English: where is the playlist name, followed by ", line N" when the line is
// known (not zero), and segment adds the segment's URI in brackets when one is set.
std::string playlistFailureText(const PlaylistFailure& failure) {
  std::string where = failure.playlist;
  if (failure.line != 0) where += ", line " + std::to_string(failure.line);
  const std::string segment = failure.segment.empty() ? "" : " (segment " + failure.segment + ")";
  switch (failure.fault) {
    case PlaylistFault::Unreadable:
      return where + ": cannot read the playlist: " +
             (failure.error ? fileErrorReason(*failure.error) : std::string());
    case PlaylistFault::TooLarge:
      return where + ": a playlist of " + failure.detail + " bytes is too large to follow";
    case PlaylistFault::NotAPlaylist:
      return where + ": not a playlist (it does not begin with #EXTM3U)";
    case PlaylistFault::Unparsable:
      return where + ": " + failure.detail;
    case PlaylistFault::Several:
      // Several carries no playlist name: no single playlist is at fault.
      return "the folder holds several playlists; choose one with --playlist";
    case PlaylistFault::Master:
      return where + ": a master playlist; choose one of its variants with --playlist";
    case PlaylistFault::ByteRange:
      return where + ": #EXT-X-BYTERANGE: segments that are parts of a file are not joined";
    case PlaylistFault::FragmentedMp4:
      return where +
             ": fragmented MP4 segments (#EXT-X-MAP, .m4s) are not transport streams; not joined";
    case PlaylistFault::KeyMethod:
      return where + ": encryption " + failure.detail + " cannot be decrypted" + segment +
             "; only AES-128 can";
    case PlaylistFault::KeyUnresolved:
      return where + ": the key URI " + failure.key + " names no file of the folder" + segment;
    case PlaylistFault::KeyMissing:
      return where + ": the key " + failure.key + " is not in the folder" + segment;
    case PlaylistFault::KeyUnreadable:
      return where + ": cannot read the key " + failure.key + segment + ": " +
             (failure.error ? fileErrorReason(*failure.error) : std::string());
    case PlaylistFault::KeyWrongSize:
      return where + ": the key " + failure.key + " is " + failure.detail +
             " bytes long, not 16" + segment;
    case PlaylistFault::NoSuchGroup:
      // An empty playlist name marks the failure playlistSources sets when groups were to be
      // skipped but no playlist was followed.
      if (failure.playlist.empty()) return "no playlist is followed: there is no group " + failure.detail;
      return where + ": it has no discontinuity group " + failure.detail;
  }
  // Reached only for a fault value outside the enumerators.
  return where;
}

std::optional<SourceList> playlistSources(SourceFolder& folder, const NameList& names,
                                          const std::string& folderText, const PathRules& rules,
                                          const PlaylistChoice& choice, PlaylistReport& report) {
  // Use::None returns before anything is read, and leaves the report as it was.
  if (choice.use == PlaylistChoice::Use::None) return std::nullopt;
  std::optional<SourceList> sources =
      PlaylistStage(folder, names, folderText, rules, report).run(choice);
  // Groups to leave out need a playlist that has them.
  if (!sources && !report.failure && !choice.skipGroups.empty()) {
    report.failure = PlaylistFailure{PlaylistFault::NoSuchGroup, {}, 0, {}, {},
                                     std::to_string(choice.skipGroups.front()), {}};
  }
  return sources;
}

}  // namespace tsmerge
