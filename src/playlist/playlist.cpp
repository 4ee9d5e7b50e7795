/*
 * Parses HLS playlist text in one pass: Lines cuts the text into trimmed, counted lines, and
 * Parser checks the #EXTM3U header, then sends each URI line to uriLine and each tag to tag, which
 * hands #EXT-X-KEY and #EXT-X-STREAM-INF on to key and variant. Tags set pending state (duration,
 * discontinuity, byte range, a variant waiting for its URI) that the next URI line takes and
 * clears, while currentKey_, group_ and firstSequence_ carry across segments. The first problem
 * ends the parse with its line number and an empty playlist. The free functions after the parser
 * turn a URI into a bare file name and derive a segment's IV.
 */
#include "playlist/playlist.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tsmerge {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is lowered, so prefix must be written in lower case; bytes outside A to Z, such as those
// of UTF-8, compare as they are.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && startsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a whole decimal-integer (RFC 8216, 4.2): digits only, at most 2^64 - 1.
std::optional<std::uint64_t> decimalInteger(std::string_view s) {
  std::uint64_t value = 0;
  // from_chars for an unsigned type takes no sign, blank or "0x", and reports overflow past 2^64 -
  // 1 as an error; end must reach the end of s, so "12a" fails.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Reads the seconds of #EXTINF: a non-negative decimal number.
std::optional<double> seconds(std::string_view s) {
  double value = 0;
  // from_chars also reads forms such as "1e3", "inf" and "nan"; the finiteness test refuses the
  // last two, and value < 0 refuses negative numbers.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value) ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

// IV=0x... : up to 32 hex digits, a 128-bit big-endian number.
std::optional<PlaylistIv> hexIv(std::string_view s) {
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  const std::string_view digits = s.substr(2);
  if (digits.size() > 32) return std::nullopt;
  PlaylistIv iv{};
  // Fill from the last digit backwards, so that fewer than 32 digits mean leading zeros.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int value = hexValue(digits[digits.size() - 1 - i]);
    if (value < 0) return std::nullopt;
    iv[15 - i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? value : value << 4);
  }
  return iv;
}

struct Attribute {
  std::string_view name;
  std::string_view value;  // without the quotes of a quoted-string
};

// An attribute list (RFC 8216, 4.2): NAME=value pairs separated by commas, where a
// quoted-string may hold commas. Blanks around the pairs are tolerated.
std::optional<std::vector<Attribute>> attributeList(std::string_view s) {
  std::vector<Attribute> attributes;
  std::size_t at = 0;
  while (true) {
    while (at < s.size() && isBlank(s[at])) ++at;
    if (at == s.size()) break;
    // Whichever of "=" and "," comes first decides: a comma first, or neither, means a pair
    // without "=", and the whole list fails.
    const std::size_t equals = s.find_first_of("=,", at);
    if (equals == std::string_view::npos || s[equals] != '=') return std::nullopt;
    Attribute a;
    a.name = trimmed(s.substr(at, equals - at));
    if (a.name.empty()) return std::nullopt;
    at = equals + 1;
    while (at < s.size() && isBlank(s[at])) ++at;
    // A quoted value runs to the next quote, commas included, and only blanks may stand between it
    // and the next comma; so URI="k,1.key" gives the value k,1.key.
    if (at < s.size() && s[at] == '"') {
      const std::size_t close = s.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      a.value = s.substr(at + 1, close - at - 1);
      at = close + 1;
      while (at < s.size() && isBlank(s[at])) ++at;
      if (at < s.size() && s[at] != ',') return std::nullopt;
    } else {
      const std::size_t comma = std::min(s.find(',', at), s.size());
      a.value = trimmed(s.substr(at, comma - at));
      at = comma;
    }
    attributes.push_back(a);
    // After a trailing comma at reaches the end and the loop stops, so "A=1," is accepted.
    if (at < s.size()) ++at;  // the comma
  }
  return attributes;
}

// Names compare case-sensitively, and when a name is given twice the first pair wins.
std::optional<std::string_view> attribute(const std::vector<Attribute>& list,
                                          std::string_view name) {
  for (const Attribute& a : list) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

// Exact, case-sensitive comparison; any other text is Other.
KeyMethod keyMethod(std::string_view text) {
  if (text == "NONE") return KeyMethod::None;
  if (text == "AES-128") return KeyMethod::Aes128;
  if (text == "SAMPLE-AES") return KeyMethod::SampleAes;
  return KeyMethod::Other;
}

bool isIdentityFormat(const SegmentKey& key) {
  return key.keyFormat.empty() || key.keyFormat == "identity";
}

// Tags that only a media playlist holds, and those that only a master playlist holds.
bool isMediaTag(std::string_view tag) {
  for (std::string_view t : {"#EXTINF", "#EXT-X-TARGETDURATION", "#EXT-X-MEDIA-SEQUENCE",
                             "#EXT-X-DISCONTINUITY", "#EXT-X-DISCONTINUITY-SEQUENCE",
                             "#EXT-X-KEY", "#EXT-X-BYTERANGE", "#EXT-X-MAP", "#EXT-X-ENDLIST",
                             "#EXT-X-PLAYLIST-TYPE", "#EXT-X-I-FRAMES-ONLY"}) {
    if (tag == t) return true;
  }
  return false;
}

bool isMasterTag(std::string_view tag) {
  for (std::string_view t : {"#EXT-X-STREAM-INF", "#EXT-X-I-FRAME-STREAM-INF", "#EXT-X-MEDIA",
                             "#EXT-X-SESSION-DATA", "#EXT-X-SESSION-KEY"}) {
    if (tag == t) return true;
  }
  return false;
}

// The text cut into lines: LF or CRLF ends, blanks around each line dropped.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // The next line, or nothing at the end of the text.
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    // Without a newline find gives npos, so the last line runs to the end of the text, and
    // remove_prefix never takes more than is left.
    const std::size_t end = std::min(rest_.find('\n'), rest_.size());
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(std::min(end + 1, rest_.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Every line is counted, blank ones too, so error numbers match the lines of the file; a text
    // ending in a newline yields no empty extra line.
    ++number_;
    return trimmed(line);
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

class Parser {
 public:
  PlaylistResult run(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text.remove_prefix(kByteOrderMark.size());
    }
    Lines lines(text);
    if (!readHeader(lines)) return fail(std::max<std::size_t>(lines.number(), 1),
                                        PlaylistProblem::NotAPlaylist);
    // keys[0] is the implicit METHOD=NONE, so currentKey_ 0 is valid for segments before any
    // #EXT-X-KEY.
    playlist_.keys.push_back(SegmentKey{});
    while (const std::optional<std::string_view> line = lines.next()) {
      if (line->empty()) continue;
      const std::size_t number = lines.number();
      std::optional<PlaylistProblem> problem;
      if (line->front() != '#') {
        problem = uriLine(*line, number);
      } else if (line->substr(0, 4) == "#EXT") {
        problem = tag(*line, number);
      }  // else a comment
      if (problem) return fail(number, *problem);
    }
    if (pendingVariant_) return fail(pendingVariantLine_, PlaylistProblem::VariantWithoutUri);
    playlist_.kind = sawMaster_ ? PlaylistKind::Master : PlaylistKind::Media;
    return {std::move(playlist_), std::nullopt};
  }

 private:
  // The first line that is not blank must be #EXTM3U (RFC 8216, 4.3.1.1).
  static bool readHeader(Lines& lines) {
    while (const std::optional<std::string_view> line = lines.next()) {
      if (line->empty()) continue;
      const std::string_view header = "#EXTM3U";
      // #EXTM3U must stand alone or be followed by a blank, so "#EXTM3Ux" fails; only the first
      // non-blank line is looked at.
      return line->substr(0, header.size()) == header &&
             (line->size() == header.size() || isBlank((*line)[header.size()]));
    }
    return false;
  }

  static PlaylistResult fail(std::size_t line, PlaylistProblem problem) {
    return {Playlist{}, PlaylistError{line, problem}};
  }

  // Notes which kind of playlist a line belongs to; a line of the other kind is an error.
  std::optional<PlaylistProblem> kindOf(bool master) {
    // With master true, a media line seen before is an error, else master is noted; #EXTINF
    // followed by #EXT-X-STREAM-INF fails on the second.
    if (master ? sawMedia_ : sawMaster_) return PlaylistProblem::MixedKinds;
    (master ? sawMaster_ : sawMedia_) = true;
    return std::nullopt;
  }

  std::optional<PlaylistProblem> uriLine(std::string_view uri, std::size_t line) {
    // The URI after #EXT-X-STREAM-INF belongs to that variant and is not counted as a media line,
    // since the tag already marked the playlist master.
    if (pendingVariant_) {
      PlaylistVariant& v = *pendingVariant_;
      v.uri = std::string(uri);
      v.fileName = playlistFileName(uri);
      v.line = line;
      playlist_.variants.push_back(std::move(v));
      pendingVariant_.reset();
      return std::nullopt;
    }
    if (auto problem = kindOf(false)) return problem;
    PlaylistSegment s;
    s.uri = std::string(uri);
    s.fileName = playlistFileName(uri);
    s.duration = pendingDuration_;
    s.discontinuity = pendingDiscontinuity_;
    // A boundary before the first segment (ffmpeg's discont_start) opens no new group.
    if (pendingDiscontinuity_ && !playlist_.segments.empty()) ++group_;
    s.discontinuityGroup = group_;
    // With #EXT-X-MEDIA-SEQUENCE:7 the third segment (index 2) gets 9.
    s.mediaSequence = firstSequence_ + playlist_.segments.size();
    s.key = currentKey_;
    s.byteRange = pendingByteRange_;
    s.line = line;
    if (!playlist_.fragmentedMp4Line && s.fileName &&
        (endsWithNoCase(*s.fileName, ".m4s") || endsWithNoCase(*s.fileName, ".mp4"))) {
      playlist_.fragmentedMp4Line = line;
    }
    playlist_.segments.push_back(std::move(s));
    // The pending state belonged to this segment only; clearing keySinceSegment_ lets the next
    // #EXT-X-KEY replace the current key outright.
    pendingDuration_.reset();
    pendingDiscontinuity_ = false;
    pendingByteRange_ = false;
    keySinceSegment_ = false;
    return std::nullopt;
  }

  std::optional<PlaylistProblem> tag(std::string_view line, std::size_t number) {
    // Without a colon the whole line is the name and the value is empty, as for #EXT-X-ENDLIST.
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(colon + 1));
    if (isMediaTag(name) || isMasterTag(name)) {
      if (auto problem = kindOf(isMasterTag(name))) return problem;
    }
    if (name == "#EXTINF") {
      // #EXTINF:<duration>,[<title>]
      pendingDuration_ = seconds(trimmed(value.substr(0, value.find(','))));
      if (!pendingDuration_) return PlaylistProblem::BadDuration;
    } else if (name == "#EXT-X-MEDIA-SEQUENCE") {
      // It numbers the first segment, so it must come before it: a later one would change
      // the numbers, and with them the IVs, of segments already read.
      if (!playlist_.segments.empty()) return PlaylistProblem::LateMediaSequence;
      const std::optional<std::uint64_t> first = decimalInteger(value);
      if (!first) return PlaylistProblem::BadMediaSequence;
      firstSequence_ = *first;
    } else if (name == "#EXT-X-DISCONTINUITY") {
      pendingDiscontinuity_ = true;
    } else if (name == "#EXT-X-KEY") {
      return key(value, number);
    } else if (name == "#EXT-X-BYTERANGE") {
      pendingByteRange_ = true;
      // Only the first such line is kept.
      if (!playlist_.byteRangeLine) playlist_.byteRangeLine = number;
    } else if (name == "#EXT-X-MAP") {
      if (!playlist_.fragmentedMp4Line) playlist_.fragmentedMp4Line = number;
    } else if (name == "#EXT-X-ENDLIST") {
      playlist_.endList = true;
    } else if (name == "#EXT-X-STREAM-INF") {
      return variant(value, number);
    }
    return std::nullopt;
  }

  std::optional<PlaylistProblem> key(std::string_view value, std::size_t number) {
    const std::optional<std::vector<Attribute>> list = attributeList(value);
    if (!list) return PlaylistProblem::BadAttributes;
    const std::optional<std::string_view> method = attribute(*list, "METHOD");
    if (!method || method->empty()) return PlaylistProblem::KeyWithoutMethod;
    SegmentKey k;
    k.method = keyMethod(*method);
    k.methodText = std::string(*method);
    k.line = number;
    if (const auto uri = attribute(*list, "URI")) {
      k.uri = std::string(*uri);
      k.fileName = playlistFileName(*uri);
    }
    // Every METHOD but NONE needs a URI, an unrecognized one included.
    if (k.method != KeyMethod::None && k.uri.empty()) return PlaylistProblem::KeyWithoutUri;
    if (const auto iv = attribute(*list, "IV")) {
      k.iv = hexIv(*iv);
      if (!k.iv) return PlaylistProblem::BadIv;
    }
    if (const auto format = attribute(*list, "KEYFORMAT")) k.keyFormat = std::string(*format);
    // Several keys may stand for the same segments, one per KEYFORMAT; the plain one
    // ("identity", a key file) is the one that can be used here, so it is not replaced.
    if (keySinceSegment_ && isIdentityFormat(playlist_.keys[currentKey_]) &&
        !isIdentityFormat(k)) {
      return std::nullopt;
    }
    playlist_.keys.push_back(std::move(k));
    // Each accepted key is appended, so segments already read keep the index of the key that was
    // in force for them.
    currentKey_ = playlist_.keys.size() - 1;
    keySinceSegment_ = true;
    return std::nullopt;
  }

  std::optional<PlaylistProblem> variant(std::string_view value, std::size_t number) {
    // A second #EXT-X-STREAM-INF before the first one's URI is the same error as a variant left
    // without a URI.
    if (pendingVariant_) return PlaylistProblem::VariantWithoutUri;
    const std::optional<std::vector<Attribute>> list = attributeList(value);
    if (!list) return PlaylistProblem::BadAttributes;
    PlaylistVariant v;
    if (const auto bandwidth = attribute(*list, "BANDWIDTH")) {
      // A BANDWIDTH that does not read as a number gives 0 rather than an error.
      v.bandwidth = decimalInteger(*bandwidth).value_or(0);
    }
    if (const auto resolution = attribute(*list, "RESOLUTION")) {
      v.resolution = std::string(*resolution);
    }
    pendingVariant_ = std::move(v);
    pendingVariantLine_ = number;
    return std::nullopt;
  }

  Playlist playlist_;
  bool sawMedia_ = false;
  bool sawMaster_ = false;
  std::uint64_t firstSequence_ = 0;
  std::uint32_t group_ = 0;
  std::size_t currentKey_ = 0;
  bool keySinceSegment_ = false;  // an #EXT-X-KEY since the last segment
  std::optional<double> pendingDuration_;
  bool pendingDiscontinuity_ = false;
  bool pendingByteRange_ = false;
  std::optional<PlaylistVariant> pendingVariant_;
  std::size_t pendingVariantLine_ = 0;
};

}  // namespace

std::string playlistProblemReason(PlaylistProblem problem) {
  switch (problem) {
    case PlaylistProblem::NotAPlaylist:
      return "not a playlist: it does not begin with #EXTM3U";
    case PlaylistProblem::MixedKinds:
      return "master and media playlist lines together";
    case PlaylistProblem::BadDuration:
      return "#EXTINF has no duration in seconds";
    case PlaylistProblem::BadMediaSequence:
      return "#EXT-X-MEDIA-SEQUENCE is not a number";
    case PlaylistProblem::LateMediaSequence:
      return "#EXT-X-MEDIA-SEQUENCE comes after the first segment";
    case PlaylistProblem::BadAttributes:
      return "attribute list cannot be read";
    case PlaylistProblem::KeyWithoutMethod:
      return "#EXT-X-KEY has no METHOD";
    case PlaylistProblem::KeyWithoutUri:
      return "#EXT-X-KEY has no URI";
    case PlaylistProblem::BadIv:
      return "IV is not a hexadecimal number of at most 128 bits";
    case PlaylistProblem::VariantWithoutUri:
      return "#EXT-X-STREAM-INF is not followed by a URI";
  }
  return "unknown problem";
}

PlaylistResult parsePlaylist(std::string_view text) { return Parser().run(text); }

std::optional<std::string> playlistFileName(std::string_view uri) {
  // A data: URI carries its content inline and names no file.
  if (startsWithNoCase(uri, "data:")) return std::nullopt;
  // Windows' long-path prefixes hold a "?" that is no query.
  if (uri.substr(0, 4) == "\\\\?\\" || uri.substr(0, 4) == "\\\\.\\") uri.remove_prefix(4);
  uri = uri.substr(0, std::min(uri.find_first_of("?#"), uri.size()));
  const std::size_t separator = uri.find_last_of("/\\");
  if (separator != std::string_view::npos) uri.remove_prefix(separator + 1);

  std::string name;
  name.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // A "%" is decoded only when two characters follow it and both are hex digits; high is -1
    // otherwise, which also keeps low from being read.
    const int high = i + 2 < uri.size() && uri[i] == '%' ? hexValue(uri[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(uri[i + 2]) : -1;
    if (low >= 0) {
      name.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else {
      name.push_back(uri[i]);  // a "%" without two hex digits stands for itself
    }
  }
  // Only dots and blanks: ".", ".." and what Windows trims down to them.
  const bool dotsAndBlanks = name.find_first_not_of(". ") == std::string::npos;
  // The three-character view includes the NUL, at which a plain string literal would end.
  if (dotsAndBlanks || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

PlaylistIv segmentIv(const Playlist& playlist, const PlaylistSegment& segment) {
  const SegmentKey& key = playlist.keyOf(segment);
  if (key.iv) return *key.iv;
  PlaylistIv iv{};
  // The media sequence fills the last 8 bytes big-endian: 258 gives iv[14] = 1 and iv[15] = 2, the
  // other bytes zero.
  for (int i = 0; i < 8; ++i) {
    iv[15 - i] = static_cast<std::uint8_t>(segment.mediaSequence >> (8 * i));
  }
  return iv;
}

}  // namespace tsmerge
