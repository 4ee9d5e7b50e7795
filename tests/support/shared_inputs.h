#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "test_files.h"

namespace tsmerge::testing {

// Test inputs that a slow program (ffmpeg) makes, made once per test run and read by every test
// process that needs them, never written to by a test. Under ctest, TSMERGE_TEST_INPUTS names the
// run's folder for them, which the run's first test (test_inputs_clean) empties: the first process
// that asks for a set makes it there while the others wait on the set's lock, then read it. A
// process run by hand makes its sets in a folder of its own, removed when it ends.
//
// The folder of the set called name, made by make (which fills the folder it is given and says
// whether it could) unless this run made it already; nothing when make failed.
inline std::optional<std::filesystem::path> sharedInputs(
    const std::string& name, const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  static std::unique_ptr<TempDir> ownFolder;
  fs::path root;
  if (const char* shared = std::getenv("TSMERGE_TEST_INPUTS"); shared != nullptr && *shared) {
    root = shared;
  } else {
    if (!ownFolder) ownFolder = std::make_unique<TempDir>("tsmerge-inputs");
    root = ownFolder->path();
  }
  std::error_code error;
  fs::create_directories(root, error);
  const fs::path folder = root / name;
  const fs::path done = root / (name + ".done");
  // One maker at a time; the lock goes with the descriptor, however the process ends.
  const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return std::nullopt;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return std::nullopt;
    }
  }
  std::optional<fs::path> result;
  if (fs::exists(done)) {
    result = folder;
  } else {
    const fs::path part = root / (name + ".part");
    fs::remove_all(part, error);
    fs::remove_all(folder, error);
    fs::create_directories(part, error);
    if (!error && make(part)) {
      fs::rename(part, folder, error);
      if (!error) {
        writeFile(done, "");
        result = folder;
      }
    }
    if (!result) fs::remove_all(part, error);
  }
  ::close(lock);
  return result;
}

}  // namespace tsmerge::testing
