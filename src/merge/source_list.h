#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "merge/name_list.h"

namespace tsmerge {

class LengthBuckets;
class PathRules;

// One file the merge joins, in the order the source list gives.
struct Source {
  std::string name;  // as listed in the folder
  std::string path;  // the folder text and the name, for messages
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

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  Source operator[](std::size_t i) const;

 private:
  std::string folderText_;
  const PathRules* rules_ = nullptr;
  NameList names_;
  NameList paths_;  // empty where the path is the folder's and the name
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
