#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tsmerge {

// Names held in one block of text, each found by where it ends: no allocation of its own per
// name, so a folder of a million files costs little more than its names' bytes.
class NameList {
 public:
  NameList() = default;
  NameList(std::initializer_list<std::string_view> names);

  void add(std::string_view name);
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  void clear();
  // Gives back the room that growing left unused.
  void shrinkToFit();

  // The names as strings, for tests and messages.
  std::vector<std::string> toVector() const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // where each name ends in text_
};

}  // namespace tsmerge
