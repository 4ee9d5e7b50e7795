#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
    std::optional<std::size_t> resizedTo;     // cut or grown to this size once opened
    // Rewritten in place, to the same size but other bytes, once this many bytes were read.
    std::optional<std::size_t> rewrittenAfter;
    std::int64_t modified = 0;                // its modification time, in ticks
    bool heldByARun = false;                  // a temporary output whose writer still lives
    std::optional<std::errc> removeError;     // removing it fails with this code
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
  std::optional<std::errc> flushError;
  std::optional<std::errc> standardOutputError;  // the standard output cannot be had

  // Each write of an output takes this long, as a slow disk or pipe would.
  std::chrono::microseconds writeTime{0};

  // The standard output's bytes, when the join streams there.
  std::vector<std::uint8_t> standardOutput;

  // Writes of outputs begun, and of them not ended yet (the writer may be another thread).
  std::atomic<int> writes{0};
  std::atomic<int> writesUnderWay{0};

  // What happened.
  std::vector<std::string> listed;  // patterns handed to openFolder
  std::vector<std::string> opened;  // paths handed to openSource
  int openSources = 0;
  int mostOpenSources = 0;
  std::vector<std::string> leftoversAsked;  // paths handed to removeLeftover
  int flushes = 0;                          // of outputs, before they were published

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

  FileResult<std::unique_ptr<OutputFile>> openStandardOutput() override {
    if (standardOutputError) {
      return FileError{FileOperation::CreateOutput, "-", make_error_code(*standardOutputError)};
    }
    return std::unique_ptr<OutputFile>(std::make_unique<Stream>(*this));
  }

 private:
  FileResult<NameList> listNames(const std::string& pattern) const {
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
    NameList listing;
    for (auto name = names.rbegin(); name != names.rend(); ++name) listing.add(*name);
    return listing;
  }

  FileResult<LeftoverFate> removeLeftover(const std::string& path) {
    leftoversAsked.push_back(path);
    const auto it = files_.find(normalise(path));
    if (it == files_.end() || it->second.heldByARun) return LeftoverFate::InUse;
    if (it->second.removeError) {
      return FileError{FileOperation::RemoveTemporary, path, make_error_code(*it->second.removeError)};
    }
    files_.erase(it);
    return LeftoverFate::Removed;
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
    if (it->second.resizedTo) it->second.bytes.resize(*it->second.resizedTo, 0x47);
    return std::unique_ptr<SourceFile>(std::move(source));
  }

  class Folder final : public SourceFolder {
   public:
    Folder(FakeFileAccess& fs, std::string pattern) : fs_(fs), pattern_(std::move(pattern)) {}
    FileResult<NameList> list() override { return fs_.listNames(pattern_); }
    bool isRoot() const override { return fs_.folderIsRoot; }
    FileResult<std::unique_ptr<SourceFile>> openSource(const std::string&,
                                                       const std::string& path) override {
      return fs_.openPath(path);
    }
    FileResult<LeftoverFate> removeLeftover(const std::string&, const std::string& path) override {
      return fs_.removeLeftover(path);
    }

   private:
    FakeFileAccess& fs_;
    std::string pattern_;
  };

  class Source final : public SourceFile {
   public:
    Source(FakeFileAccess& fs, File& file, std::string path)
        : fs_(fs),
          file_(file),
          version_{file.bytes.size(), file.modified, 0},
          path_(std::move(path)) {
      fs_.mostOpenSources = std::max(fs_.mostOpenSources, ++fs_.openSources);
    }
    ~Source() override { --fs_.openSources; }
    FileIdentity identity() const override { return {1, file_.inode}; }
    FileVersion versionAtOpen() const override { return version_; }
    FileResult<FileVersion> currentVersion() const override {
      return FileVersion{file_.bytes.size(), file_.modified, 0};
    }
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
      if (file_.rewrittenAfter && position_ >= *file_.rewrittenAfter) {
        for (std::uint8_t& byte : file_.bytes) byte = static_cast<std::uint8_t>(~byte);
        ++file_.modified;
        file_.rewrittenAfter.reset();
      }
      return {n, {}};
    }

   private:
    static constexpr std::size_t kMostPerRead = 1000003;
    FakeFileAccess& fs_;
    File& file_;
    FileVersion version_;
    std::string path_;
    std::size_t position_ = 0;
  };

  // One write under way: counted, and as slow as told.
  class Writing {
   public:
    explicit Writing(FakeFileAccess& fs) : fs_(fs) {
      ++fs_.writes;
      ++fs_.writesUnderWay;
      if (fs_.writeTime.count() != 0) std::this_thread::sleep_for(fs_.writeTime);
    }
    ~Writing() { --fs_.writesUnderWay; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    FakeFileAccess& fs_;
  };

  class Output final : public OutputFile {
   public:
    Output(FakeFileAccess& fs, std::string path, std::uint64_t replaced)
        : fs_(fs), path_(std::move(path)), replaced_(replaced) {}
    FileIdentity identity() const override { return {1, replaced_}; }
    std::optional<FileError> write(std::span<const std::uint8_t> data) override {
      const Writing writing(fs_);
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
    std::optional<FileError> flushToDisk() override {
      if (fs_.flushError) {
        return FileError{FileOperation::WriteOutput, path_, make_error_code(*fs_.flushError)};
      }
      ++fs_.flushes;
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

  // The standard output: what it is given is gone, so it cannot take back.
  class Stream final : public OutputFile {
   public:
    explicit Stream(FakeFileAccess& fs) : fs_(fs) {}
    FileIdentity identity() const override { return {2, 0}; }
    std::optional<FileError> write(std::span<const std::uint8_t> data) override {
      const Writing writing(fs_);
      std::vector<std::uint8_t>& sent = fs_.standardOutput;
      if (fs_.writeErrorAt && sent.size() + data.size() > *fs_.writeErrorAt) {
        sent.insert(sent.end(), data.begin(),
                    data.begin() + static_cast<std::ptrdiff_t>(*fs_.writeErrorAt - sent.size()));
        return FileError{FileOperation::WriteOutput, "-", make_error_code(std::errc::broken_pipe)};
      }
      sent.insert(sent.end(), data.begin(), data.end());
      return std::nullopt;
    }
    std::optional<FileError> truncate(std::uint64_t size) override {
      if (size == fs_.standardOutput.size()) return std::nullopt;
      return FileError{FileOperation::WriteOutput, "-", SourceProblem::AlreadySent};
    }
    std::optional<FileError> flushToDisk() override { return std::nullopt; }
    std::optional<FileError> publish() override { return std::nullopt; }

   private:
    FakeFileAccess& fs_;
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
