// The POSIX side of platform/platform.h: the one place that includes the system's headers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.h"

namespace tsmerge {
namespace {

FileError systemError(FileOperation operation, const std::string& path, int code) {
  return {operation, path, std::error_code(code, std::generic_category())};
}

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Owns one descriptor: move-only, closing twice is harmless.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // 0, or -1 with errno set.
  int close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(Descriptor fd, FileIdentity identity, std::uint64_t size, std::string path)
      : fd_(std::move(fd)), identity_(identity), size_(size), path_(std::move(path)) {}
  FileIdentity identity() const override { return identity_; }
  std::uint64_t sizeAtOpen() const override { return size_; }
  ReadResult read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno != EINTR) return {0, systemError(FileOperation::ReadSource, path_, errno)};
    }
  }

 private:
  Descriptor fd_;
  FileIdentity identity_;
  std::uint64_t size_;
  std::string path_;
};

class PosixSourceFolder final : public SourceFolder {
 public:
  PosixSourceFolder(Descriptor fd, std::string path, bool root)
      : fd_(std::move(fd)), path_(std::move(path)), root_(root) {}
  bool isRoot() const override { return root_; }

  FileResult<std::vector<std::string>> list() override {
    // fdopendir owns the descriptor it is given: a copy, so the folder stays open for openat.
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return systemError(FileOperation::ListFolder, path_, errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      const int error = errno;
      ::close(copy);
      return systemError(FileOperation::ListFolder, path_, error);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        // A link counts as what it points to; a broken link is listed and fails when opened.
        struct stat info {};
        isFolder = ::fstatat(fd_.get(), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
      }
      if (!isFolder) names.push_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return systemError(FileOperation::ListFolder, path_, readError);
    return names;
  }

  // Opened relative to the open folder, so neither a long folder path nor a rename of the folder
  // matters. O_NONBLOCK keeps the open of a FIFO or device from waiting (a FIFO without a writer
  // would block the merge); such files are refused, and reads of a regular file block as usual.
  FileResult<std::unique_ptr<SourceFile>> openSource(const std::string& name,
                                                     const std::string& path) override {
    Descriptor fd(::openat(fd_.get(), name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return systemError(FileOperation::OpenSource, path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError(FileOperation::OpenSource, path, errno);
    if (!S_ISREG(info.st_mode)) {
      return FileError{FileOperation::OpenSource, path, SourceProblem::NotRegularFile};
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
      return systemError(FileOperation::OpenSource, path, errno);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<SourceFile>(std::make_unique<PosixSourceFile>(
        std::move(fd), identityOf(info), static_cast<std::uint64_t>(info.st_size), path));
  }

 private:
  Descriptor fd_;
  std::string path_;
  bool root_;
};

// The output's folder: what comes before its last "/", "/" itself, or "." for a bare name.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name in folder for this process's n-th attempt.
std::string hiddenNameIn(const std::string& folder, unsigned attempt) {
  return folder + "/.tsmerge-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
         ".part";
}

// A name in folder that no file has yet, created exclusively with a fresh file; -1 and errno set
// when none could be made. Hidden, so a file manager showing the folder does not list it.
int createHidden(const std::string& folder, std::string& name) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hiddenNameIn(folder, ++counter);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Written unnamed (O_TMPFILE) or under a hidden name in the output's folder, and given the output's
// name only by publish: by link, which fails when the name exists, or by rename, which replaces
// whatever is there (a link there is replaced, never followed), atomically.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(Descriptor fd, FileIdentity replaced, std::string path, std::string hiddenName,
                  bool replaceExisting)
      : fd_(std::move(fd)),
        replaced_(replaced),
        path_(std::move(path)),
        hiddenName_(std::move(hiddenName)),
        replaceExisting_(replaceExisting) {}
  ~PosixOutputFile() override {
    if (!published_ && !hiddenName_.empty()) ::unlink(hiddenName_.c_str());
  }
  FileIdentity identity() const override { return replaced_; }
  std::optional<FileError> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(FileOperation::WriteOutput, errno);
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<FileError> truncate(std::uint64_t size) override {
    const auto length = static_cast<off_t>(size);
    if (::ftruncate(fd_.get(), length) != 0) return failed(FileOperation::WriteOutput, errno);
    if (::lseek(fd_.get(), length, SEEK_SET) < 0) return failed(FileOperation::WriteOutput, errno);
    return std::nullopt;
  }
  std::optional<FileError> publish() override {
    if (published_) return std::nullopt;
    if (hiddenName_.empty()) {
      // An unnamed file gets a name through its descriptor; to replace, a hidden name first.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (!replaceExisting_) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          return failed(FileOperation::PublishOutput, errno);
        }
        published_ = true;
        return closeAfterNaming();
      }
      const std::string folder = folderOf(path_);
      for (unsigned attempt = 0; attempt < 100 && hiddenName_.empty(); ++attempt) {
        std::string name = hiddenNameIn(folder, 1000000 + attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          hiddenName_ = std::move(name);
        } else if (errno != EEXIST) {
          return failed(FileOperation::PublishOutput, errno);
        }
      }
      if (hiddenName_.empty()) return failed(FileOperation::PublishOutput, EEXIST);
    }
    // Deferred write errors show at close, before the file is named.
    if (fd_.close() != 0 && errno != EINTR) return failed(FileOperation::WriteOutput, errno);
    if (replaceExisting_) {
      if (::rename(hiddenName_.c_str(), path_.c_str()) != 0) {
        return failed(FileOperation::PublishOutput, errno);
      }
    } else {
      if (::link(hiddenName_.c_str(), path_.c_str()) != 0) {
        return failed(FileOperation::PublishOutput, errno);
      }
      ::unlink(hiddenName_.c_str());
    }
    published_ = true;
    return std::nullopt;
  }

 private:
  FileError failed(FileOperation operation, int code) const {
    return systemError(operation, path_, code);
  }
  std::optional<FileError> closeAfterNaming() {
    if (fd_.close() != 0 && errno != EINTR) {
      const int error = errno;
      ::unlink(path_.c_str());
      return failed(FileOperation::WriteOutput, error);
    }
    return std::nullopt;
  }

  Descriptor fd_;
  FileIdentity replaced_;
  std::string path_;
  std::string hiddenName_;  // empty while the file has no name at all
  bool replaceExisting_;
  bool published_ = false;
};

}  // namespace

FileResult<std::unique_ptr<SourceFolder>> PlatformFileAccess::openFolder(
    const std::string& pattern) {
  Descriptor fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return systemError(FileOperation::ListFolder, pattern, errno);
  // The root is recognised by what it is, not by how its path is spelt.
  struct stat folder {};
  struct stat root {};
  if (::fstat(fd.get(), &folder) != 0) {
    return systemError(FileOperation::ListFolder, pattern, errno);
  }
  const bool isRoot = ::stat("/", &root) == 0 && identityOf(folder) == identityOf(root);
  return std::unique_ptr<SourceFolder>(
      std::make_unique<PosixSourceFolder>(std::move(fd), pattern, isRoot));
}

FileResult<std::unique_ptr<OutputFile>> PlatformFileAccess::createOutput(
    const std::string& path, bool replaceExisting) {
  // What is at the name now: never followed, replaced only when allowed, never a folder. Publishing
  // checks again, atomically; this only spares a join whose output could not be named.
  struct stat existing {};
  FileIdentity replaced;
  if (::lstat(path.c_str(), &existing) == 0) {
    // A folder is never replaced, so --force is no cure for it: say what it is.
    if (S_ISDIR(existing.st_mode)) return systemError(FileOperation::CreateOutput, path, EISDIR);
    if (!replaceExisting) return systemError(FileOperation::CreateOutput, path, EEXIST);
    replaced = identityOf(existing);
  } else if (errno != ENOENT) {
    return systemError(FileOperation::CreateOutput, path, errno);
  }
  const std::string folder = folderOf(path);
  std::string hiddenName;
  // An unnamed file is named through /proc/self/fd: where /proc is not mounted (a chroot, a
  // container) it could never be named, so a hidden name is used from the start.
  const bool unnamedCanBeNamed = ::access("/proc/self/fd", X_OK) == 0;
  Descriptor fd(unnamedCanBeNamed
                    ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                    : -1);
  if (!unnamedCanBeNamed ||
      (fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
    // No /proc, or a file system that cannot make unnamed files.
    fd = Descriptor(createHidden(folder, hiddenName));
  }
  if (fd.get() < 0) return systemError(FileOperation::CreateOutput, path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    const int error = errno;
    if (!hiddenName.empty()) ::unlink(hiddenName.c_str());
    return systemError(FileOperation::CreateOutput, path, error);
  }
  if (replaced == FileIdentity{}) replaced = identityOf(info);
  return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(
      std::move(fd), replaced, path, std::move(hiddenName), replaceExisting));
}

const PathRules& platformPathRules() { return posixPathRules(); }

}  // namespace tsmerge
