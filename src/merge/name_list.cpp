/*
 * Names are stored back to back in one string, and each name's end offset is pushed to ends_, so
 * reading one name slices between neighbouring ends.
 */
#include "merge/name_list.h"

namespace tsmerge {

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) add(name);
}

void NameList::add(std::string_view name) {
  // An empty name still gets an end equal to the one before it, so it reads back empty.
  text_.append(name);
  ends_.push_back(text_.size());
}

void NameList::clear() {
  text_.clear();
  ends_.clear();
}

void NameList::shrinkToFit() {
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::vector<std::string> NameList::toVector() const {
  std::vector<std::string> names;
  names.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) names.emplace_back((*this)[i]);
  return names;
}

}  // namespace tsmerge
