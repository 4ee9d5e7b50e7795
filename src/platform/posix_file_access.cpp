// The POSIX side of platform/platform.h: the one place that includes the system's headers.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "merge/source_list.h"
#include "platform/platform.h"

namespace tsmerge {
namespace {

FileError systemError(FileOperation operation, const std::string& path, int code) {
  return {operation, path, std::error_code(code, std::generic_category())};
}

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileVersion versionOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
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

// Files from this size on are told to the system as read front to back.
constexpr off_t kSequentialHintBytes = off_t{1} << 20;

// The most one write() is given. Linux fills a large write with large page-cache folios, whose
// allocation can stall for a long time on fragmented memory; writes of this size or less go as
// fast as cat's, and twice as fast as 8 MiB ones at the median on a busy machine
// (bench/README.md).
constexpr std::size_t kMostPerWrite = std::size_t{256} << 10;

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(Descriptor fd, FileIdentity identity, FileVersion version, std::string path)
      : fd_(std::move(fd)), identity_(identity), version_(version), path_(std::move(path)) {}
  FileIdentity identity() const override { return identity_; }
  FileVersion versionAtOpen() const override { return version_; }
  FileResult<FileVersion> currentVersion() const override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return systemError(FileOperation::ReadSource, path_, errno);
    return versionOf(info);
  }
  ReadResult read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno == EINTR) continue;
      // Opened without blocking (see openSource); a file system that honours that for a regular
      // file is read blocking from then on.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const int status = ::fcntl(fd_.get(), F_GETFL);
        if (status >= 0 && (status & O_NONBLOCK) != 0 &&
            ::fcntl(fd_.get(), F_SETFL, status & ~O_NONBLOCK) == 0) {
          continue;
        }
      }
      return {0, systemError(FileOperation::ReadSource, path_, errno)};
    }
  }

 private:
  Descriptor fd_;
  FileIdentity identity_;
  FileVersion version_;
  std::string path_;
};

class PosixSourceFolder final : public SourceFolder {
 public:
  PosixSourceFolder(Descriptor fd, std::string path, bool root)
      : fd_(std::move(fd)), path_(std::move(path)), root_(root) {}
  bool isRoot() const override { return root_; }

  FileResult<NameList> list() override {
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
    NameList names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        // A link counts as what it points to; a broken link is listed and fails when opened.
        struct stat info {};
        isFolder = ::fstatat(fd_.get(), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
      }
      if (!isFolder) names.add(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return systemError(FileOperation::ListFolder, path_, readError);
    return names;
  }

  // Opened relative to the open folder, so neither a long folder path nor a rename of the folder
  // matters. O_NONBLOCK keeps the open of a FIFO or device from waiting (a FIFO without a writer
  // would block the merge); such files are refused. Reads of a regular file wait for the disk
  // whatever O_NONBLOCK says, so it is left on (two calls fewer a file, which a folder of a
  // million names feels); read() takes it off should a file system say EAGAIN.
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
    // Worth a call only where read-ahead has room to work.
    if (info.st_size >= kSequentialHintBytes) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<SourceFile>(
        std::make_unique<PosixSourceFile>(std::move(fd), identityOf(info), versionOf(info), path));
  }

  // A writer holds an exclusive flock on its temporary file as long as it lives (the system lets
  // go of it when the process dies, however it dies): a lock had at once means nobody writes it.
  FileResult<LeftoverFate> removeLeftover(const std::string& name,
                                          const std::string& path) override {
    Descriptor fd(::openat(fd_.get(), name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.get() < 0) {
      // Gone meanwhile: its run named it or removed it.
      if (errno == ENOENT) return LeftoverFate::InUse;
      if (errno == ELOOP) {
        return FileError{FileOperation::RemoveTemporary, path, SourceProblem::NotRegularFile};
      }
      return systemError(FileOperation::RemoveTemporary, path, errno);
    }
    struct stat locked {};
    if (::fstat(fd.get(), &locked) != 0) {
      return systemError(FileOperation::RemoveTemporary, path, errno);
    }
    if (!S_ISREG(locked.st_mode)) {
      return FileError{FileOperation::RemoveTemporary, path, SourceProblem::NotRegularFile};
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return LeftoverFate::InUse;
      return systemError(FileOperation::RemoveTemporary, path, errno);
    }
    // Only the file locked is removed, not one put under its name meanwhile.
    struct stat named {};
    if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        identityOf(named) != identityOf(locked)) {
      return LeftoverFate::InUse;
    }
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) {
      return systemError(FileOperation::RemoveTemporary, path, errno);
    }
    return LeftoverFate::Removed;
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

// A hidden name in folder for this process's n-th attempt, of the temporary outputs' pattern.
std::string hiddenNameIn(const std::string& folder, unsigned attempt) {
  return folder + "/" + std::string(kTemporaryOutputPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(attempt) + ".part";
}

// Takes the lock that tells other runs the temporary file is being written (see removeLeftover):
// a duplicate of fd, so that it lasts until the output is named, past the close of fd.
Descriptor lockAsWritten(int fd) {
  Descriptor lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (lock.get() < 0) return lock;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Descriptor();
  }
  return lock;
}

// A name in folder that no file has yet, created exclusively with a fresh file and locked as
// being written; an invalid descriptor and errno set when none could be made. Hidden, so a file
// manager showing the folder does not list it.
Descriptor createHidden(const std::string& folder, std::string& name, Descriptor& lock) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hiddenNameIn(folder, ++counter);
    Descriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return fd;
    }
    lock = lockAsWritten(fd.get());
    if (lock.get() < 0) {
      const int error = errno;
      ::unlink(name.c_str());
      errno = error;
      return Descriptor();
    }
    // Another run may have found the file unlocked between its creation and the lock, and
    // removed it: then a new name.
    struct stat created {};
    struct stat named {};
    if (::fstat(fd.get(), &created) == 0 && ::lstat(name.c_str(), &named) == 0 &&
        identityOf(created) == identityOf(named)) {
      return fd;
    }
  }
  errno = EEXIST;
  return Descriptor();
}

// Written unnamed (O_TMPFILE) or under a hidden name in the output's folder, and given the output's
// name only by publish: by link, which fails when the name exists, or by rename, which replaces
// whatever is there (a link there is replaced, never followed), atomically.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(Descriptor fd, Descriptor lock, FileIdentity replaced, std::string path,
                  std::string hiddenName, bool replaceExisting)
      : fd_(std::move(fd)),
        lock_(std::move(lock)),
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
      const ssize_t n = ::write(fd_.get(), data.data(), std::min(data.size(), kMostPerWrite));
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
  std::optional<FileError> flushToDisk() override {
    if (fd_.get() >= 0 && ::fdatasync(fd_.get()) != 0) return failed(FileOperation::WriteOutput, errno);
    return std::nullopt;
  }
  std::optional<FileError> publish() override {
    if (published_) return std::nullopt;
    // A file that takes the place of another reaches the disk first: after a power cut the name
    // holds the old file or the whole new one, never an empty one. A new name needs no flush.
    struct stat existing {};
    if (replaceExisting_ && ::lstat(path_.c_str(), &existing) == 0) {
      if (std::optional<FileError> error = flushToDisk()) return error;
    }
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
  Descriptor lock_;  // holds the lock of a file being written until it is named
  FileIdentity replaced_;
  std::string path_;
  std::string hiddenName_;  // empty while the file has no name at all
  bool replaceExisting_;
  bool published_ = false;
};

// The standard output as the join's output: a pipe, a file or a device that another program
// opened. What it is given is gone: it cannot take back, and it has nothing to name.
class StandardOutputStream final : public OutputFile {
 public:
  explicit StandardOutputStream(const struct stat& info)
      : identity_(identityOf(info)), regularFile_(S_ISREG(info.st_mode)) {}
  FileIdentity identity() const override { return identity_; }
  std::optional<FileError> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, data.data(), std::min(data.size(), kMostPerWrite));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A descriptor the caller left non-blocking: wait until the reader takes more.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd ready{STDOUT_FILENO, POLLOUT, 0};
          ::poll(&ready, 1, -1);
          continue;
        }
        return systemError(FileOperation::WriteOutput, "-", errno);
      }
      data = data.subspan(static_cast<std::size_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
  }
  std::optional<FileError> truncate(std::uint64_t size) override {
    if (size == sent_) return std::nullopt;
    return FileError{FileOperation::WriteOutput, "-", SourceProblem::AlreadySent};
  }
  std::optional<FileError> flushToDisk() override {
    if (regularFile_ && ::fdatasync(STDOUT_FILENO) != 0) {
      return systemError(FileOperation::WriteOutput, "-", errno);
    }
    return std::nullopt;
  }
  std::optional<FileError> publish() override { return std::nullopt; }

 private:
  FileIdentity identity_;
  bool regularFile_;
  std::uint64_t sent_ = 0;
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
  Descriptor lock;
  if (!unnamedCanBeNamed ||
      (fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
    // No /proc, or a file system that cannot make unnamed files.
    fd = createHidden(folder, hiddenName, lock);
  } else if (fd.get() >= 0) {
    // Locked before it has a name, so no other run ever finds it unlocked.
    lock = lockAsWritten(fd.get());
    if (lock.get() < 0) return systemError(FileOperation::CreateOutput, path, errno);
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
      std::move(fd), std::move(lock), replaced, path, std::move(hiddenName), replaceExisting));
}

FileResult<std::unique_ptr<OutputFile>> PlatformFileAccess::openStandardOutput() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0) {
    return systemError(FileOperation::CreateOutput, "-", errno);
  }
  return std::unique_ptr<OutputFile>(std::make_unique<StandardOutputStream>(info));
}

const PathRules& platformPathRules() { return posixPathRules(); }

}  // namespace tsmerge
