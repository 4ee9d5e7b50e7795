#pragma once

#include <string>
#include <vector>

namespace tsmerge {

class LengthBuckets;
class PathRules;

// One file the merge joins, in the order the source list gives.
struct Source {
  std::string name;  // as listed in the folder
  std::string path;  // the folder text and the name, for messages
};

// The first stage of a merge's road: which files are joined, and in which order.
struct SourceList {
  std::vector<Source> sources;
};

// Every listed name, in length-bucket order: shorter names first, then without regard to case.
SourceList folderSources(const LengthBuckets& buckets, const std::string& folderText,
                         const PathRules& rules);

}  // namespace tsmerge
