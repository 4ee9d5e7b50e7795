/*
 * Builds the tail of a message that names the sources left out of a merge: their count, at most
 * kLeftOutNamedInMessage names each with its reason, then how many more.
 */
#include "merge/messages.h"

#include <algorithm>

#include "merge/merge_job.h"

namespace tsmerge::messages {

std::string leftOutList(const std::vector<LeftOutFile>& leftOut) {
  if (leftOut.empty()) return {};
  std::string text = "\n\n" + std::to_string(leftOut.size()) + " 个文件无法读取，未合并：";
  const std::size_t named = std::min(leftOut.size(), kLeftOutNamedInMessage);
  for (std::size_t i = 0; i < named; ++i) {
    text += "\n" + leftOut[i].name + "（" + fileErrorReason(leftOut[i].error) + "）";
  }
  // Were the limit 10 and 12 sources left out, 10 are named and the last line counts the other 2.
  if (named < leftOut.size()) {
    text += "\n……另有 " + std::to_string(leftOut.size() - named) + " 个";
  }
  return text;
}

}  // namespace tsmerge::messages
