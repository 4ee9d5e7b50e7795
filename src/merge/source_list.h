#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/name_list.h"
#include "merge/segment_cipher.h"

namespace tsmerge {

class LengthBuckets;
class PathRules;

// The AES-128-CBC key and IV an encrypted segment is decrypted with.
struct SourceCipher {
  AesBlock key{};
  AesBlock iv{};
};

// What a playlist says of one of its segments, beyond its name.
struct SegmentFacts {
  std::optional<SourceCipher> cipher;  // encrypted with AES-128: decrypted as it is read
  // Its timestamps begin a new time base (#EXT-X-DISCONTINUITY before it, or before a segment
  // left out just before it).
  bool discontinuity = false;
  std::uint32_t group = 0;  // its discontinuity group, counted from 0
};

// One file the merge joins, in the order the source list gives.
struct Source {
  std::string name;  // as listed in the folder
  std::string path;  // the folder text and the name, for messages
  SegmentFacts segment;  // what a playlist says of it (nothing for a folder's file)
};

// The first stage of a merge's road: which files are joined, and in which order. Held compactly,
// as names in one block: a source's path is made when it is asked for.
class SourceList {
 public:
  SourceList() = default;
  // Sources listed in one folder: a path is the folder text and the name, as rules join them.
  SourceList(std::string folderText, const PathRules& rules)
      : folderText_(std::move(folderText)), rules_(&rules) {}

  // A source of the list's folder.
  void add(std::string_view name) { add(name, {}); }
  // A source with a path of its own (empty: of the list's folder).
  void add(std::string_view name, std::string_view path);
  // A playlist's segment in the list's folder.
  void addSegment(std::string_view name, const SegmentFacts& facts);

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  Source operator[](std::size_t i) const;

 private:
  std::string folderText_;
  const PathRules* rules_ = nullptr;
  NameList names_;
  NameList paths_;  // empty where the path is the folder's and the name
  // A playlist's sources only: what it says of each (keys held once, by index).
  struct Facts {
    std::uint32_t key = 0;  // 1 + index into keys_; 0: not encrypted
    bool discontinuity = false;
    std::uint32_t group = 0;
    AesBlock iv{};
  };
  std::vector<Facts> facts_;
  std::vector<AesBlock> keys_;
};

// The hidden names this program's outputs are written under until they are complete, in the
// output's folder: ".tsmerge-", then letters, digits or dashes, then ".tmp" or ".part". A file of
// such a name is never a source.
inline constexpr std::string_view kTemporaryOutputPrefix = ".tsmerge-";
bool isTemporaryOutputName(std::string_view name);

// Every listed name, in length-bucket order: shorter names first, then without regard to case.
SourceList folderSources(const LengthBuckets& buckets, const std::string& folderText,
                         const PathRules& rules);

}  // namespace tsmerge
