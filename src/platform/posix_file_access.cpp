#include "platform/posix_file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tsmerge {
namespace {

std::string reasonOf(int error) { return std::strerror(error); }

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Owns one descriptor; closing twice is harmless.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  FileIdentity identity() const override { return identity_; }
  ReadResult read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno != EINTR) return {0, reasonOf(errno)};
    }
  }

 private:
  Descriptor fd_;
  FileIdentity identity_;
};

// The output's folder: what comes before its last "/", "/" itself, or "." for a bare name.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name in folder that no file has yet, created exclusively with a fresh file; -1 and errno set
// when none could be made. Hidden, so a file manager showing the folder does not list it.
int createHidden(const std::string& folder, std::string& name, int flags) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/.tsmerge-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           ".part";
    const int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Written unnamed (O_TMPFILE) or under a hidden name in the output's folder, and given the output's
// name only by publish: by link, which fails when the name exists, or by rename, which replaces
// whatever is there (a link there is replaced, never followed), atomically.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, FileIdentity replaced, std::string path, std::string hiddenName,
                  bool replaceExisting)
      : fd_(fd),
        replaced_(replaced),
        path_(std::move(path)),
        hiddenName_(std::move(hiddenName)),
        replaceExisting_(replaceExisting) {}
  ~PosixOutputFile() override {
    if (!published_ && !hiddenName_.empty()) ::unlink(hiddenName_.c_str());
  }
  FileIdentity identity() const override { return replaced_; }
  std::string write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return reasonOf(errno);
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  std::string truncate(std::uint64_t size) override {
    const auto length = static_cast<off_t>(size);
    if (::ftruncate(fd_.get(), length) != 0) return reasonOf(errno);
    if (::lseek(fd_.get(), length, SEEK_SET) < 0) return reasonOf(errno);
    return {};
  }
  std::string publish() override {
    if (published_) return {};
    if (hiddenName_.empty()) {
      // An unnamed file gets a name through its descriptor; to replace, a hidden name first.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (!replaceExisting_) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          return reasonOf(errno);
        }
        published_ = true;
        return closeAfterNaming();
      }
      const std::string folder = folderOf(path_);
      for (int attempt = 0; attempt < 100 && hiddenName_.empty(); ++attempt) {
        std::string name = folder + "/.tsmerge-" + std::to_string(::getpid()) + "-" +
                           std::to_string(attempt) + ".part";
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          hiddenName_ = std::move(name);
        } else if (errno != EEXIST) {
          return reasonOf(errno);
        }
      }
      if (hiddenName_.empty()) return reasonOf(EEXIST);
    }
    // Deferred write errors show at close, before the file is named.
    if (fd_.close() != 0 && errno != EINTR) return reasonOf(errno);
    if (replaceExisting_) {
      if (::rename(hiddenName_.c_str(), path_.c_str()) != 0) return reasonOf(errno);
    } else {
      if (::link(hiddenName_.c_str(), path_.c_str()) != 0) return reasonOf(errno);
      ::unlink(hiddenName_.c_str());
    }
    published_ = true;
    return {};
  }

 private:
  std::string closeAfterNaming() {
    if (fd_.close() != 0 && errno != EINTR) {
      const int error = errno;
      ::unlink(path_.c_str());
      return reasonOf(error);
    }
    return {};
  }

  Descriptor fd_;
  FileIdentity replaced_;
  std::string path_;
  std::string hiddenName_;  // empty while the file has no name at all
  bool replaceExisting_;
  bool published_ = false;
};

struct RegularFile {
  int fd = -1;
  FileIdentity identity;
  std::string error;
};

// Opens a regular file, and nothing else. O_NONBLOCK keeps the open of a FIFO or device from
// waiting (a FIFO without a writer or reader would block the merge); such files are refused, and
// reads and writes of the regular file block as usual.
RegularFile openRegular(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return {-1, {}, reasonOf(errno)};
  Descriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {-1, {}, reasonOf(errno)};
  if (!S_ISREG(info.st_mode)) return {-1, {}, "not a regular file"};
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return {-1, {}, reasonOf(errno)};
  return {guard.release(), identityOf(info), {}};
}

}  // namespace

std::vector<std::string> PosixFileAccess::listFolder(const std::string& pattern) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(pattern.c_str());
  if (dir == nullptr) return names;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // A link counts as what it points to; a broken link is listed and fails when opened.
      struct stat info {};
      isFolder = ::fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    if (!isFolder) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

Opened<SourceFile> PosixFileAccess::openSource(const std::string& path) {
  RegularFile opened = openRegular(path, O_RDONLY);
  if (opened.fd < 0) return {nullptr, opened.error};
  ::posix_fadvise(opened.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return {std::make_unique<PosixSourceFile>(opened.fd, opened.identity), {}};
}

Opened<OutputFile> PosixFileAccess::createOutput(const std::string& path, bool replaceExisting) {
  // What is at the name now: never followed, replaced only when allowed, never a folder.
  struct stat existing {};
  FileIdentity replaced;
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!replaceExisting) return {nullptr, reasonOf(EEXIST), true};
    if (S_ISDIR(existing.st_mode)) return {nullptr, reasonOf(EISDIR)};
    replaced = identityOf(existing);
  } else if (errno != ENOENT) {
    return {nullptr, reasonOf(errno)};
  }
  const std::string folder = folderOf(path);
  std::string hiddenName;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // The file system cannot make unnamed files.
    fd = createHidden(folder, hiddenName, O_WRONLY);
  }
  if (fd < 0) return {nullptr, reasonOf(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    if (!hiddenName.empty()) ::unlink(hiddenName.c_str());
    return {nullptr, reasonOf(error)};
  }
  if (replaced == FileIdentity{}) replaced = identityOf(info);
  return {std::make_unique<PosixOutputFile>(fd, replaced, path, std::move(hiddenName),
                                            replaceExisting),
          {}};
}

}  // namespace tsmerge
