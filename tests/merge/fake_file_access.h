#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "merge/file_access.h"

namespace tsmerge::testing {

// An in-memory file system that fails on demand. Paths are plain keys; a folder's listing is every
// file whose path is folder + separator + name.
class FakeFileAccess final : public FileAccess {
 public:
  struct File {
    std::vector<std::uint8_t> bytes;
    std::uint64_t inode = 0;
    bool folder = false;
    std::optional<std::errc> openError;       // the open fails with this code
    bool notRegular = false;                  // a FIFO, socket or device: listed, refused
    std::optional<std::size_t> readErrorAt;   // reads fail once this many bytes were read
    std::optional<std::size_t> shrinksTo;     // cut to this size once opened (truncated meanwhile)
  };

  explicit FakeFileAccess(char separator = '/') : separator_(separator) {}

  File& addFile(const std::string& path, std::vector<std::uint8_t> bytes) {
    File& file = files_[path];
    file.bytes = std::move(bytes);
    file.inode = ++lastInode_;
    return file;
  }
  File& addFile(const std::string& path, const std::string& text) {
    return addFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void addFolder(const std::string& path) {
    File& file = files_[path];
    file.folder = true;
    file.inode = ++lastInode_;
  }
  // A second name for an existing file (a hard link).
  void link(const std::string& existing, const std::string& alias) { files_[alias] = files_.at(existing); }

  bool exists(const std::string& path) const { return files_.count(path) != 0; }
  const std::vector<std::uint8_t>& bytes(const std::string& path) const { return files_.at(path).bytes; }
  std::string text(const std::string& path) const {
    const auto& b = bytes(path);
    return {b.begin(), b.end()};
  }

  // Failures of the folder and the output.
  std::optional<std::errc> folderError;     // the folder cannot be opened
  std::optional<std::errc> listError;       // the folder opens but cannot be listed
  bool folderIsRoot = false;
  std::optional<std::errc> createError;
  std::optional<std::size_t> writeErrorAt;  // writes fail once the output holds this many bytes
  std::optional<std::errc> closeError;

  // What happened.
  std::vector<std::string> listed;  // patterns handed to openFolder
  std::vector<std::string> opened;  // paths handed to openSource
  int openSources = 0;
  int mostOpenSources = 0;

  FileResult<std::unique_ptr<SourceFolder>> openFolder(const std::string& pattern) override {
    listed.push_back(pattern);
    if (folderError) return FileError{FileOperation::ListFolder, pattern, make_error_code(*folderError)};
    return std::unique_ptr<SourceFolder>(std::make_unique<Folder>(*this, pattern));
  }

  // The output is written aside and takes its name only when published.
  FileResult<std::unique_ptr<OutputFile>> createOutput(const std::string& path,
                                                       bool replaceExisting) override {
    if (createError) return FileError{FileOperation::CreateOutput, path, make_error_code(*createError)};
    const auto existing = files_.find(path);
    if (existing != files_.end()) {
      if (!replaceExisting) {
        return FileError{FileOperation::CreateOutput, path, make_error_code(std::errc::file_exists)};
      }
      if (existing->second.folder) {
        return FileError{FileOperation::CreateOutput, path, make_error_code(std::errc::is_a_directory)};
      }
    }
    const std::uint64_t replaced = existing != files_.end() ? existing->second.inode : ++lastInode_;
    return std::unique_ptr<OutputFile>(std::make_unique<Output>(*this, path, replaced));
  }

 private:
  FileResult<std::vector<std::string>> listNames(const std::string& pattern) const {
    if (listError) return FileError{FileOperation::ListFolder, pattern, make_error_code(*listError)};
    std::string prefix = pattern;
    if (separator_ == '\\') {
      prefix = pattern.substr(0, pattern.size() - 3);  // drop "*.*"
    } else if (prefix.empty() || prefix.back() != separator_) {
      prefix += separator_;
    }
    std::vector<std::string> names;
    for (const auto& [path, file] : files_) {
      if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string name = path.substr(prefix.size());
      if (name.find(separator_) != std::string::npos || file.folder) continue;
      names.push_back(name);
    }
    // A listing order unlike the merge order.
    std::reverse(names.begin(), names.end());
    return names;
  }

  FileResult<std::unique_ptr<SourceFile>> openPath(const std::string& path) {
    opened.push_back(path);
    const std::string key = normalise(path);
    auto it = files_.find(key);
    if (it == files_.end()) {
      return FileError{FileOperation::OpenSource, path,
                       make_error_code(std::errc::no_such_file_or_directory)};
    }
    if (it->second.folder || it->second.notRegular) {
      return FileError{FileOperation::OpenSource, path, SourceProblem::NotRegularFile};
    }
    if (it->second.openError) {
      return FileError{FileOperation::OpenSource, path, make_error_code(*it->second.openError)};
    }
    auto source = std::make_unique<Source>(*this, it->second, path);
    if (it->second.shrinksTo) it->second.bytes.resize(*it->second.shrinksTo);
    return std::unique_ptr<SourceFile>(std::move(source));
  }

  class Folder final : public SourceFolder {
   public:
    Folder(FakeFileAccess& fs, std::string pattern) : fs_(fs), pattern_(std::move(pattern)) {}
    FileResult<std::vector<std::string>> list() override { return fs_.listNames(pattern_); }
    bool isRoot() const override { return fs_.folderIsRoot; }
    FileResult<std::unique_ptr<SourceFile>> openSource(const std::string&,
                                                       const std::string& path) override {
      return fs_.openPath(path);
    }

   private:
    FakeFileAccess& fs_;
    std::string pattern_;
  };

  class Source final : public SourceFile {
   public:
    Source(FakeFileAccess& fs, File& file, std::string path)
        : fs_(fs), file_(file), size_(file.bytes.size()), path_(std::move(path)) {
      fs_.mostOpenSources = std::max(fs_.mostOpenSources, ++fs_.openSources);
    }
    ~Source() override { --fs_.openSources; }
    FileIdentity identity() const override { return {1, file_.inode}; }
    std::uint64_t sizeAtOpen() const override { return size_; }
    ReadResult read(std::span<std::uint8_t> buffer) override {
      std::size_t end = file_.bytes.size();
      if (file_.readErrorAt) {
        if (position_ >= *file_.readErrorAt) {
          return {0, FileError{FileOperation::ReadSource, path_,
                               make_error_code(std::errc::io_error)}};
        }
        end = std::min(end, *file_.readErrorAt);
      }
      if (position_ >= end) return {0, {}};
      // Short reads, as a pipe or a network file system may give them.
      const std::size_t n = std::min({buffer.size(), end - position_, kMostPerRead});
      std::copy_n(file_.bytes.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
      position_ += n;
      return {n, {}};
    }

   private:
    static constexpr std::size_t kMostPerRead = 1000003;
    FakeFileAccess& fs_;
    File& file_;
    std::uint64_t size_;
    std::string path_;
    std::size_t position_ = 0;
  };

  class Output final : public OutputFile {
   public:
    Output(FakeFileAccess& fs, std::string path, std::uint64_t replaced)
        : fs_(fs), path_(std::move(path)), replaced_(replaced) {}
    FileIdentity identity() const override { return {1, replaced_}; }
    std::optional<FileError> write(std::span<const std::uint8_t> data) override {
      if (fs_.writeErrorAt) {
        const std::size_t room = *fs_.writeErrorAt - std::min(*fs_.writeErrorAt, file_.bytes.size());
        if (data.size() > room) {
          file_.bytes.insert(file_.bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(room));
          return FileError{FileOperation::WriteOutput, path_,
                           make_error_code(std::errc::no_space_on_device)};
        }
      }
      file_.bytes.insert(file_.bytes.end(), data.begin(), data.end());
      return std::nullopt;
    }
    std::optional<FileError> truncate(std::uint64_t size) override {
      file_.bytes.resize(static_cast<std::size_t>(size));
      return std::nullopt;
    }
    std::optional<FileError> publish() override {
      if (fs_.closeError) {
        return FileError{FileOperation::WriteOutput, path_, make_error_code(*fs_.closeError)};
      }
      File& named = fs_.files_[path_];
      named = file_;
      named.inode = ++fs_.lastInode_;
      return std::nullopt;
    }

   private:
    FakeFileAccess& fs_;
    std::string path_;
    std::uint64_t replaced_;
    File file_;  // the bytes written so far, under no name
  };

  // "//" and "\\" stand for one separator, as the file systems take them.
  std::string normalise(const std::string& path) const {
    std::string result;
    for (char c : path) {
      if (c == separator_ && !result.empty() && result.back() == separator_) continue;
      result += c;
    }
    return result;
  }

  char separator_;
  std::map<std::string, File> files_;
  std::uint64_t lastInode_ = 0;
};

}  // namespace tsmerge::testing
