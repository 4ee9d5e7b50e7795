#pragma once

// Runs a program through the shell, as a user would, so that limits such as `ulimit -n` and the
// locale the line sets apply to it.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace tsmerge::testing {

struct ProgramRun {
  int exitCode = -1;  // -1: it did not exit (a signal ended it)
  std::string out;
  std::string err;
};

// Runs `prefix program arguments` in the English locale (unless prefix sets another), with no
// standard input; standard output and error are caught in files of folder.
inline ProgramRun runProgram(const std::filesystem::path& folder, const std::string& program,
                             const std::string& arguments, const std::string& prefix = "") {
  const std::string command = "export LC_ALL= LC_MESSAGES= LANG=C.UTF-8; " + prefix + " " +
                              program + " " + arguments + " >" + (folder / "stdout").string() +
                              " 2>" + (folder / "stderr").string() + " </dev/null";
  const int status = std::system(command.c_str());
  ProgramRun result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(folder / "stdout");
  result.err = readFile(folder / "stderr");
  return result;
}

}  // namespace tsmerge::testing
