/*
 * Builds the merge's source list and reads it back. Names and own paths sit in two name lists.
 * Once a playlist segment is added, each source also has a Facts entry, whose key indexes keys_,
 * where each distinct key is stored once. operator[] rebuilds a Source and makes a folder path
 * through the rules where none was stored.
 */
#include "merge/source_list.h"

#include <algorithm>

#include "merge/length_buckets.h"
#include "merge/path_rules.h"

namespace tsmerge {

void SourceList::add(std::string_view name, std::string_view path) {
  names_.add(name);
  paths_.add(path);
  // After the first segment, facts_ keeps one entry per source, so a plain source gets empty facts
  // to keep indexes aligned.
  if (!facts_.empty()) facts_.emplace_back();
}

void SourceList::addSegment(std::string_view name, const SegmentFacts& segment) {
  // Sources added before the first segment have no facts: plain files of the folder.
  facts_.resize(names_.size());
  names_.add(name);
  paths_.add({});
  Facts facts;
  facts.discontinuity = segment.discontinuity;
  facts.group = segment.group;
  if (segment.cipher) {
    // A playlist's keys are few: consecutive segments share one, so the last is looked at first.
    const auto known = std::find(keys_.rbegin(), keys_.rend(), segment.cipher->key);
    if (known == keys_.rend()) {
      keys_.push_back(segment.cipher->key);
      facts.key = static_cast<std::uint32_t>(keys_.size());
    } else {
      // This gives the 1-based index from the front: with keys A, B and a match on B, rend() -
      // known is 2.
      facts.key = static_cast<std::uint32_t>(keys_.rend() - known);
    }
    facts.iv = segment.cipher->iv;
  }
  facts_.push_back(facts);
}

Source SourceList::operator[](std::size_t i) const {
  Source source{std::string(names_[i]), std::string(paths_[i]), {}};
  if (source.path.empty() && rules_ != nullptr) {
    source.path = rules_->sourcePath(folderText_, source.name);
  }
  // A list with no segments has empty facts_; key 0 means no cipher.
  if (i < facts_.size()) {
    const Facts& facts = facts_[i];
    source.segment.discontinuity = facts.discontinuity;
    source.segment.group = facts.group;
    if (facts.key != 0) source.segment.cipher = SourceCipher{keys_[facts.key - 1], facts.iv};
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
  // A bare ".tsmerge-.tmp" is not such a name.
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
