#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

void noteSignal(int signal) { caughtSignal = signal; }

// SIGINT, SIGTERM and SIGHUP no longer end the program at once: the merge stops before its next
// piece, what it wrote goes with its unnamed output, and the exit code is 128 + the signal's.
void stopOnSignalsToEnd() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tsmerge::CliOptions options = tsmerge::parseCliOptions(args);
  if (options.help) {
    std::cout << tsmerge::cliHelpText();
    return tsmerge::kExitJoined;
  }
  if (!options.usageError.empty()) {
    std::cerr << "tsmerge: " << options.usageError << "\n"
              << "Try 'tsmerge --help' for more information.\n";
    return tsmerge::kExitUsage;
  }
  tsmerge::CliEnvironment environment;
  environment.language = tsmerge::messageLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                                  std::getenv("LANG"));
  std::error_code ignored;
  environment.workingFolder = std::filesystem::current_path(ignored).string();
  environment.progressToTerminal = ::isatty(STDERR_FILENO) == 1;
  environment.outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  environment.caughtSignal = [] { return static_cast<int>(caughtSignal); };
  stopOnSignalsToEnd();
  tsmerge::PlatformFileAccess files;
  return tsmerge::runCli(options, files, std::cout, std::cerr, environment);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away makes writing fail with EPIPE, reported as a failure, instead of
  // ending the program silently; a file-size limit (ulimit -f) makes the write fail with EFBIG,
  // so the output is dropped and the user told, instead of a kill that leaves no word.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Before the merge (the merge's own are told by runCli): nothing was written.
    std::fputs("tsmerge: out of memory; nothing written\n", stderr);
    return tsmerge::kExitFailed;
  }
}
