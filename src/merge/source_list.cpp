#include "merge/source_list.h"

#include "merge/length_buckets.h"
#include "merge/path_rules.h"

namespace tsmerge {

SourceList folderSources(const LengthBuckets& buckets, const std::string& folderText,
                         const PathRules& rules) {
  SourceList list;
  for (std::size_t n = 1; n <= buckets.lastBucket(); ++n) {
    const std::size_t count = buckets.bucketCount(n);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = buckets.bucketName(n, i);
      list.sources.push_back({name, rules.sourcePath(folderText, name)});
    }
  }
  return list;
}

}  // namespace tsmerge
