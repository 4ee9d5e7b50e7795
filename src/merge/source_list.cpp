#include "merge/source_list.h"

#include "merge/length_buckets.h"
#include "merge/path_rules.h"

namespace tsmerge {

void SourceList::add(std::string_view name, std::string_view path) {
  names_.add(name);
  paths_.add(path);
}

Source SourceList::operator[](std::size_t i) const {
  Source source{std::string(names_[i]), std::string(paths_[i])};
  if (source.path.empty() && rules_ != nullptr) {
    source.path = rules_->sourcePath(folderText_, source.name);
  }
  return source;
}

bool isTemporaryOutputName(std::string_view name) {
  if (!name.starts_with(kTemporaryOutputPrefix)) return false;
  std::string_view rest = name.substr(kTemporaryOutputPrefix.size());
  if (rest.ends_with(".tmp")) {
    rest.remove_suffix(4);
  } else if (rest.ends_with(".part")) {
    rest.remove_suffix(5);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (const char c : rest) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

SourceList folderSources(const LengthBuckets& buckets, const std::string& folderText,
                         const PathRules& rules) {
  SourceList list(folderText, rules);
  for (std::size_t n = 1; n <= buckets.lastBucket(); ++n) {
    const std::size_t count = buckets.bucketCount(n);
    for (std::size_t i = 0; i < count; ++i) list.add(buckets.bucketName(n, i));
  }
  return list;
}

}  // namespace tsmerge
