#include "merge/path_rules.h"

namespace tsmerge {
namespace {

// Splits at each separator; a final element is kept only when it is not empty. The paths are
// UTF-8, where no byte of a multi-byte character is below 0x80, so a separator byte is always one.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string element;
  for (const char c : text) {
    if (c == separator) {
      parts.push_back(std::move(element));
      element.clear();
    } else {
      element += c;
    }
  }
  if (!element.empty()) parts.push_back(std::move(element));
  return parts;
}

// The text up to and including its last separator; empty when it has none.
std::string upToLastSeparator(const std::string& text, char separator) {
  const std::size_t last = text.rfind(separator);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

class WindowsPathRules final : public PathRules {
 public:
  // Bytes 2 and 3 must be ":\"; byte 1 may be anything.
  bool isFolderPath(const std::string& text) const override {
    return text.size() >= 3 && text[1] == ':' && text[2] == '\\';
  }
  std::vector<std::string> splitPath(const std::string& text) const override {
    return splitAt(text, '\\');
  }
  std::string folderPattern(const std::string& text) const override {
    std::string pattern = text;
    if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
    return pattern + "*.*";
  }
  // The "\" is added even after a final "\": the file system reads "\\" as one separator.
  std::string sourcePath(const std::string& text, const std::string& name) const override {
    return text + "\\" + name;
  }
  std::string outputFolder(const std::string& outputPath) const override {
    return upToLastSeparator(outputPath, '\\');
  }
};

class PosixPathRules final : public PathRules {
 public:
  bool isFolderPath(const std::string& text) const override {
    return !text.empty() && text.front() == '/';
  }
  std::vector<std::string> splitPath(const std::string& text) const override {
    return splitAt(text, '/');
  }
  // The folder is listed as typed; no pattern is needed.
  std::string folderPattern(const std::string& text) const override { return text; }
  std::string sourcePath(const std::string& text, const std::string& name) const override {
    return text + "/" + name;
  }
  std::string outputFolder(const std::string& outputPath) const override {
    return upToLastSeparator(outputPath, '/');
  }
};

}  // namespace

const PathRules& windowsPathRules() {
  static const WindowsPathRules rules;
  return rules;
}

const PathRules& posixPathRules() {
  static const PosixPathRules rules;
  return rules;
}

std::string explorerCommandLine(const std::string& folder) {
  // Explorer splits its command line at commas and spaces outside quotes, and a name on Windows
  // holds no quote, so quotes around the folder are enough. Without its final "\" (but for a
  // drive's root), so that no "\" stands before the closing quote.
  std::string path = folder;
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return "explorer \"" + path + "\"";
}

}  // namespace tsmerge
